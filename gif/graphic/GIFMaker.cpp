#include "gif/graphic/GIFMaker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "gif/color/DIB.h"
#include "gif/color/Quantizer.h"
#include "gif/color/Reduce.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "gif/model/GIFItem.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/PngImage.h"
#include "platform/threads/RunAside.h"

namespace gif2bmp {

int ColorBitsFor(int colors) {
  int bits = 1;
  while (bits < 8 && (1 << bits) < colors) ++bits;
  return bits;
}

void WriteThroughTemporary(const std::string& fileName,
                           const std::function<void(const std::string& path)>& write,
                           TOnInterrupt onInterrupt) {
  TTemporaryFile temporary(fileName, onInterrupt);
  if (const int error = temporary.Create())
    throw EFCreateError("cannot create a file in " + temporary.Folder() + ": " +
                        std::strerror(error));
  write(temporary.Path());
  if (const int error = temporary.Replace())
    throw EWriteError(std::string("cannot replace it: ") + std::strerror(error));
}

namespace {

enum class TInputKind : uint8_t { Bitmap, Icon, Gif, Png, Jpeg };

// What the file holds, by its first bytes (the name's ending says nothing for sure).
TInputKind KindOf(const std::string& file) {
  TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
  uint8_t magic[4] = {};
  const int64_t got = stream.Read(magic, sizeof magic);
  if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') return TInputKind::Bitmap;
  if (got >= 3 && std::memcmp(magic, "GIF", 3) == 0) return TInputKind::Gif;
  // An icon directory: reserved word 0, type 1.
  if (got == 4 && magic[0] == 0 && magic[1] == 0 && magic[2] == 1 && magic[3] == 0)
    return TInputKind::Icon;
  if (got == 4 && std::memcmp(magic, "\x89PNG", 4) == 0) return TInputKind::Png;
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return TInputKind::Jpeg;
  throw EInvalidGraphic("not a BMP, ICO, GIF, PNG or JPEG file");
}

// Indexed bitmaps become frames with their own indices and colour table, whatever the reduction.
bool IsIndexed(const TGraphic& picture) {
  const auto* bitmap = dynamic_cast<const TBitmap*>(&picture);
  if (bitmap == nullptr) return false;
  const TPixelFormat format = bitmap->PixelFormat();
  return format == pf1bit || format == pf4bit || format == pf8bit;
}

// The transparent pixels of the picture (1 = transparent, rows top to bottom): an icon's AND
// mask, a transparent bitmap's mask (its transparent colour, or alpha 0). Empty when the picture
// has no transparency.
std::vector<uint8_t> TransparentPixels(TGraphic& picture) {
  TBitmap mask;
  if (auto* icon = dynamic_cast<TIcon*>(&picture)) {
    mask.Assign(icon->MaskBitmap());
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(&picture); bitmap && bitmap->Transparent()) {
    mask.AssignHandle(bitmap->MaskHandle());
  } else {
    return {};
  }
  mask.SetPixelFormat(pf8bit);  // a 1-bit mask keeps its indices: 1 = transparent
  const int width = picture.Width(), height = picture.Height();
  if (mask.Width() != width || mask.Height() != height) return {};
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = mask.ScanLine(y);
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = row[x] != 0;
  }
  return pixels;
}

// A 24-bit copy of the picture (an icon's image); the picture itself stays as it is.
std::unique_ptr<TBitmap> TrueColorCopy(TGraphic& picture) {
  auto rgb = std::make_unique<TBitmap>();
  if (auto* icon = dynamic_cast<TIcon*>(&picture))
    rgb->Assign(icon->ColorBitmap());
  else
    rgb->Assign(dynamic_cast<TBitmap&>(picture));
  rgb->SetTransparent(false);
  rgb->SetPixelFormat(pf24bit);
  return rgb;
}

// The import takes the whole colour table of the 8-bit bitmap, padded to 256 entries. Without
// the padding: the palette's entries when it is known (frames reduced to one palette keep equal
// tables, which the transparent colour then follows), else up to the highest index used.
void TrimTable(TGIFSubImage& frame, HPALETTE palette) {
  TGIFLocalColorMap* table = frame.LocalColorTable();
  int keep = 0;
  if (palette != nullptr) {
    keep = static_cast<int>(GetPaletteEntries(palette, 0, 0, nullptr));
  } else {
    const uint8_t* pixels = frame.PixelData();
    const size_t count = static_cast<size_t>(frame.FrameWidth()) * frame.FrameHeight();
    keep = pixels == nullptr || count == 0 ? 1 : *std::max_element(pixels, pixels + count) + 1;
  }
  while (table->ColorCount() > std::max(keep, 1)) table->DeleteColor(table->ColorCount() - 1);
}

void DropLoopExtensions(TGIFSubImage& frame) {
  TGIFExtensionList* extensions = frame.Extensions();
  for (int k = extensions->ItemCount() - 1; k >= 0; --k)
    if (dynamic_cast<TGIFAppExtNSLoop*>(extensions->Extension(k)) != nullptr)
      extensions->DeleteAt(k);
}

// The loop extension goes in front of the frame's other extensions, as GIF writers place it.
void PutLoopFirst(TGIFSubImage& frame, uint16_t count) {
  TGIFExtensionList* extensions = frame.Extensions();
  std::vector<std::unique_ptr<TGIFItem>> others;
  while (extensions->ItemCount() > 0) others.push_back(extensions->Take(extensions->ItemAt(0)));
  auto loop = std::make_unique<TGIFAppExtNSLoop>(&frame);
  loop->LoopCount = count;
  extensions->Append(std::move(loop));
  for (auto& item : others) extensions->Append(std::move(item));
}

// The maker's copy of a picture added from memory: a bitmap or an icon as it is, any other
// graphic as the bitmap it assigns to.
std::unique_ptr<TGraphic> CopyOf(const TGraphic& picture) {
  std::unique_ptr<TGraphic> copy;
  if (dynamic_cast<const TIcon*>(&picture) != nullptr)
    copy = std::make_unique<TIcon>();
  else
    copy = std::make_unique<TBitmap>();
  copy->AssignFrom(&picture);
  if (copy->Empty()) throw EInvalidGraphic("the picture is empty");
  return copy;
}

}  // namespace

// The pipeline behind Make: the inputs as added, the shared palette's pass, the batches of
// pictures reduced together, the frames and the finished image.
class TGIFMaker::TImpl {
 public:
  TImpl(TGIFMaker& owner, const TGIFMakeOptions& options)
      : Owner_(owner),
        Options_(options),
        Bits_(ColorBitsFor(options.Colors)),
        Dither_(options.Dither) {
    // The maker takes no palette of the caller's; the dither belongs to the reduction method.
    if (options.Reduction == reduceCustomPalette || options.Reduction > reduceQuality ||
        options.Dither > ditherStable)
      RaiseGIFError(GIFMessage::InvalidReductionMethod);
    // The stable dither belongs to the quality palette; the image's own reduction (of pictures
    // added to it later) is the octree's in its place.
    const bool quality = options.Reduction == reduceQuality;
    if (!quality && Dither_ == ditherStable) Dither_ = ditherFloydSteinberg;
    Image_.ReductionMethod = quality ? reduceQuantize : options.Reduction;
    Image_.ReductionDepth =
        static_cast<uint32_t>(options.Reduction == reduceQuantize || quality ? Bits_ : 8);
    Image_.DitherKind = Dither_ == ditherStable ? ditherFloydSteinberg : Dither_;
    Image_.SaveEncoder = options.Encoder;
    Budget_ = options.DecodeBudget.value_or(DefaultDecodeBudget);
    Image_.SetDecodeBudget(Budget_);
  }

  // One input as added: a file (read by Make), or a picture or GIF from memory (owned).
  struct TInput {
    TInputKind Kind = TInputKind::Bitmap;
    std::string File;
    uint16_t Delay = 0;
    std::unique_ptr<TGraphic> Picture;
    std::unique_ptr<TGIFImage> Gif;
  };

  void Add(TInput input) {
    if (State_ != TState::Adding)
      throw EInvalidGraphicOperation(State_ == TState::Made ? "the GIF is already made"
                                                            : "the GIF could not be made");
    Inputs_.push_back(std::move(input));
  }

  int InputCount() const { return static_cast<int>(Inputs_.size()); }

  TGIFImage& Make() {
    if (State_ == TState::Made) return Image_;
    if (State_ == TState::Spent) throw EInvalidGraphicOperation("the GIF could not be made");
    State_ = TState::Spent;  // until it is made
    if (SharesPalette()) BuildSharedPalette();
    const int total = InputCount();
    for (int i = 0; i < total; ++i) {
      Report(TGIFMakeStage::Reading, i + 1, total);
      Guard(i, [&] {
        TInput& input = Inputs_[i];
        if (input.Kind == TInputKind::Gif) {
          FlushBatch();
          AddGifFrames(input);
        } else if (static_cast<size_t>(i) < Kept_.size() && Kept_[i].Rgb != nullptr) {
          AddPending(std::move(Kept_[i]));
        } else {
          std::unique_ptr<TGraphic> loaded;
          AddPicture(i, PictureOf(input, loaded));
        }
        // What is read stays only as frames from here on.
        input.Picture.reset();
        input.Gif.reset();
      });
    }
    FlushBatch();
    Finish();
    State_ = TState::Made;
    return Image_;
  }

  void Save(const std::function<void()>& write) {
    Make();
    Report(TGIFMakeStage::Writing, 0, 0);
    write();
  }

  TGIFImage& Image() { return Image_; }

 private:
  enum class TState : uint8_t { Adding, Made, Spent };

  // Tells the owner's callback; a false answer cancels.
  void Report(TGIFMakeStage stage, int done, int total) {
    if (Owner_.OnProgress && !Owner_.OnProgress(stage, done, total))
      throw EAbort("Operation aborted");
  }

  // The frame just added is opaque although its picture has transparent pixels.
  void WarnOpaque() {
    if (Owner_.OnWarning)
      Owner_.OnWarning("no colour left for transparency; frame " +
                       std::to_string(Image_.Frames()->ItemCount()) + " is opaque");
  }

  // Runs step for input index; any exception becomes an EGIFMakerInput naming it.
  template <class Step>
  void Guard(int index, Step&& step) {
    try {
      step();
    } catch (const EGIFMakerInput&) {
      throw;
    } catch (const std::exception& error) {
      throw EGIFMakerInput(index, Inputs_[index].File, error.what(), std::current_exception());
    } catch (...) {
      throw EGIFMakerInput(index, Inputs_[index].File, "unknown error", std::current_exception());
    }
  }

  // The picture of a BMP, ICO, PNG or JPEG input: its own copy, or read from its file into holder.
  static TGraphic& PictureOf(TInput& input, std::unique_ptr<TGraphic>& holder) {
    if (input.Picture != nullptr) return *input.Picture;
    if (input.Kind == TInputKind::Icon)
      holder = std::make_unique<TIcon>();
    else if (input.Kind == TInputKind::Png)
      holder = std::make_unique<TPngImage>();
    else if (input.Kind == TInputKind::Jpeg)
      holder = std::make_unique<TJpegImage>();
    else
      holder = std::make_unique<TBitmap>();
    holder->LoadFromFile(input.File);
    if (holder->Empty()) throw EInvalidGraphic("the picture is empty");
    return *holder;
  }

  // The screen, the common table, the loop and the optimiser, once every frame is in.
  void Finish() {
    Image_.GrowScreenToFrames();
    if (ScreenWidth_ > Image_.LogicalWidth()) Image_.SetLogicalWidth(ScreenWidth_);
    if (ScreenHeight_ > Image_.LogicalHeight()) Image_.SetLogicalHeight(ScreenHeight_);
    ShareCommonTable(Image_);
    TGIFImageList* frames = Image_.Frames();
    if (frames->ItemCount() == 0) throw EInvalidGraphicOperation("no frame to write");
    const std::optional<uint16_t> loop =
        Options_.LoopFromGifInput && SawGif_ ? GifLoop_ : Options_.Loop;
    if (loop) PutLoopFirst(*frames->Frame(0), *loop);
    if (Options_.Optimize != 0) {
      Report(TGIFMakeStage::Optimizing, 0, 0);
      Optimize();
    }
  }

  void Optimize() {
    const auto run = [this](OptimizeOptions passes) {
      if (passes != 0)
        OptimizeImage(Image_, passes, Image_.ReductionMethod, Image_.DitherKind,
                      static_cast<int>(Image_.ReductionDepth));
    };
    if ((Options_.Optimize & optimizeMerge) == 0) return run(Options_.Optimize);
    // The cleanup drops a transparent colour that no pixel uses before the merge could use it:
    // tidy first, give the frames their transparent colour, merge and crop, then tidy again
    // (what the merge left unused goes, and the tables are packed).
    const OptimizeOptions tidy = Options_.Optimize & (optimizeCleanup | optimizeColorMaps);
    run(tidy);
    PrepareTransparentColor(Image_);
    // Frames of pictures reduced to a quality palette are judged on samples (their merges rarely
    // break even); GIF frames alone keep the whole encodings' answer.
    const OptimizeOptions sampled =
        QualityReduced_ ? OptimizeOptions{optimizeMergeSampled} : OptimizeOptions{0};
    run((Options_.Optimize & (optimizeMerge | optimizeCrop | optimizeMergeSampled)) | sampled);
    run(tidy);
  }

  // One palette over every picture reduced to a palette: a shared palette with reduceQuantize
  // (the octree) or reduceQuality.
  bool SharesPalette() const {
    return Options_.Palette == TPaletteScope::Shared &&
           (Options_.Reduction == reduceQuantize || Options_.Reduction == reduceQuality);
  }

  // Colours a quantised palette gets when the table must keep an entry free for a transparent
  // colour: for transparent pictures, and, from 16 colours up, for the optimiser's merge, which
  // makes the pixels a frame repeats from the picture before it transparent and can do so only
  // with a free entry. Below 16 colours one colour more is worth more than the merge.
  int PaletteColors(bool transparent, bool severalFrames) const {
    const int full = Options_.Reduction == reduceQuality
                         ? std::max(2, QualityColors(Options_.Colors, Options_.Quality))
                         : 1 << Bits_;
    const bool reserve =
        transparent || (full >= 16 && severalFrames && (Options_.Optimize & optimizeMerge) != 0);
    return reserve ? std::max(1, full - 1) : full;
  }

  int CountOf(TInputKind kind) const {
    return static_cast<int>(std::count_if(Inputs_.begin(), Inputs_.end(),
                                          [kind](const TInput& in) { return in.Kind == kind; }));
  }

  // Pixels the shared octree takes from a long sequence of pictures: enough for the proportions
  // of its colours, at a fraction of the time of every pixel of every picture.
  static constexpr int64_t kSampledPixels = int64_t{4} << 20;
  // The quality palette's histogram needs fewer: its cells keep their mean colours, and a quarter
  // of the octree's pixels give palettes within a few hundredths of a dB of every pixel's.
  static constexpr int64_t kQualitySampledPixels = int64_t{1} << 20;

  // The shared palette: the octree takes the pixels of every picture that is reduced (every row
  // of a few pictures, every few rows of many).
  void BuildSharedPalette() {
    const int total = InputCount();
    const bool severalFrames = total > 1 || CountOf(TInputKind::Gif) > 0;
    std::unique_ptr<TColorQuantizer> quantizer;
    std::unique_ptr<TQualityPaletteBuilder> builder;
    int colors = 0;
    int rowStep = 0;
    for (int i = 0; i < total; ++i) {
      TInput& input = Inputs_[i];
      if (input.Kind == TInputKind::Gif) continue;
      Report(TGIFMakeStage::Palette, i + 1, total);
      Guard(i, [&] {
        std::unique_ptr<TGraphic> loaded;
        TGraphic& picture = PictureOf(input, loaded);
        if (IsIndexed(picture)) return;
        if (quantizer == nullptr && builder == nullptr) {
          // Made at the first picture: whether it is transparent is known by then; the icons
          // among the inputs are known from the start.
          const bool icons = CountOf(TInputKind::Icon) > 0;
          colors = PaletteColors(icons || picture.Transparent(), severalFrames);
          if (Options_.Reduction == reduceQuality)
            builder = std::make_unique<TQualityPaletteBuilder>();
          else
            quantizer = std::make_unique<TColorQuantizer>(colors, 8);
        }
        std::unique_ptr<TBitmap> rgb = TrueColorCopy(picture);
        if (rowStep == 0) {
          // The palette sees about kSampledPixels pixels in all (the quality palette about
          // kQualitySampledPixels): every rowStep-th row of each
          // picture, starting one row further down in the next, so that a long sequence of
          // similar pictures still has every row counted somewhere.
          const int64_t pictures = total - CountOf(TInputKind::Gif);
          const int64_t all = int64_t{rgb->Width()} * rgb->Height() * pictures;
          const int64_t sampled = builder != nullptr ? kQualitySampledPixels : kSampledPixels;
          rowStep = static_cast<int>(std::max<int64_t>(1, (all + sampled - 1) / sampled));
        }
        if (builder != nullptr)
          builder->AddPicture(*rgb, rowStep, i % rowStep);
        else
          for (int y = i % rowStep; y < rgb->Height(); y += rowStep)
            quantizer->AddRow(rgb->ScanLine(y), rgb->Width());
        // Kept for the frames, up to a bound, so that they are not read twice.
        const int64_t bytes = int64_t{rgb->Width()} * rgb->Height() * 3;
        if (KeptBytes_ + bytes <= kKeptBytes) {
          KeptBytes_ += bytes;
          Kept_.resize(Inputs_.size());
          Kept_[i] = TPending{i, TransparentPixels(picture), std::move(rgb)};
          input.Picture.reset();
        }
      });
    }
    if (quantizer != nullptr) SharedPalette_.reset(quantizer->CreatePalette(colors));
    if (builder != nullptr) SharedPalette_.reset(CreatePaletteOf(builder->Build(colors)));
  }

  // The palette the picture is reduced to (owned by the caller), or null for the reduction's own.
  HPALETTE OwnPalette(TBitmap& rgb, bool transparent) const {
    if (Options_.Reduction == reduceQuality) {
      TQualityPaletteBuilder builder;
      builder.AddPicture(rgb);
      return CreatePaletteOf(builder.Build(PaletteColors(transparent, false)));
    }
    if (Options_.Reduction != reduceQuantize || !transparent) return nullptr;
    // Each picture quantised on its own, leaving an entry free for its transparent colour.
    TColorQuantizer quantizer(PaletteColors(true, false), 8);
    TDIBReader reader(&rgb, pf24bit);
    quantizer.AddImage(reader);
    return quantizer.CreatePalette(PaletteColors(true, false));
  }

  // Pictures that all get one palette are reduced together, one below the other: one reduction,
  // whose colour lookup learns the palette once for all of them, instead of one per picture. The
  // error a dither spreads down from the last rows of a picture goes into the first rows of the
  // next, as faint as any other row's.
  static constexpr int64_t kBatchPixels = int64_t{16} << 20;

  // A picture waiting for its reduction: its input, its 24-bit copy, its transparent pixels, and
  // the rows that differ from the picture before it in the batch (all rows for the first): only
  // those are reduced, the others take the previous frame's indices.
  struct TPending {
    int Input = 0;
    std::vector<uint8_t> Mask;
    std::unique_ptr<TBitmap> Rgb;
    int Top = 0, Bottom = 0;
  };

  // Sets the rows of pending to reduce: those from the first to the last that differ from the
  // picture before it in the batch, when neither has transparent pixels (a masked pixel's index
  // is not its colour's); else all.
  void ChangedRows(TPending& pending) const {
    const TBitmap& rgb = *pending.Rgb;
    pending.Top = 0;
    pending.Bottom = rgb.Height();
    if (Batch_.empty() || !pending.Mask.empty() || !Batch_.back().Mask.empty()) return;
    const TBitmap& before = *Batch_.back().Rgb;
    if (before.Height() != rgb.Height()) return;
    const size_t bytes = static_cast<size_t>(rgb.Width()) * 3;
    const auto same = [&](int y) {
      return std::memcmp(rgb.ScanLine(y), before.ScanLine(y), bytes) == 0;
    };
    while (pending.Top < pending.Bottom && same(pending.Top)) ++pending.Top;
    while (pending.Bottom > pending.Top && same(pending.Bottom - 1)) --pending.Bottom;
  }

  bool SamePaletteEveryPicture() const {
    return SharedPalette_ != nullptr ||
           (Options_.Reduction != reduceQuantize && Options_.Reduction != reduceQuantizeWindows &&
            Options_.Reduction != reduceQuality);
  }

  void AddPicture(int index, TGraphic& picture) {
    if (Options_.Reduction == reduceNone || IsIndexed(picture)) {
      // The import keeps indexed pictures as they are, takes the colours of unreduced ones in
      // order of appearance, and makes masks transparent.
      FlushBatch();
      const int frame = Image_.AddFrame(&picture);
      // The import drops a mask for which the frame's table has no entry left.
      if (!Image_.Frames()->Frame(frame)->HasTransparency) {
        const std::vector<uint8_t> mask = TransparentPixels(picture);
        if (std::find(mask.begin(), mask.end(), 1) != mask.end()) WarnOpaque();
      }
      FinishPicture(frame, Inputs_[index].Delay);
      return;
    }
    AddPending(TPending{index, TransparentPixels(picture), TrueColorCopy(picture)});
  }

  // A picture to reduce: into the batch, which goes first when the picture cannot join it.
  void AddPending(TPending pending) {
    const int64_t pixels = int64_t{pending.Rgb->Width()} * pending.Rgb->Height();
    if (!Batch_.empty() &&
        (!SamePaletteEveryPicture() || Batch_.front().Rgb->Width() != pending.Rgb->Width() ||
         BatchPixels_ + pixels > kBatchPixels))
      FlushBatch();
    ChangedRows(pending);
    BatchPixels_ += pixels;
    Batch_.push_back(std::move(pending));
    if (!SamePaletteEveryPicture()) FlushBatch();
  }

  void FlushBatch() {
    if (Batch_.empty()) return;
    std::vector<TPending> batch = std::move(Batch_);
    Batch_.clear();
    BatchPixels_ = 0;
    Guard(batch.back().Input, [&] { ReduceAndAdd(batch); });
  }

  // The reduced rows of a batch: the changed rows of every picture, one below the other, in
  // one or two reduced parts.
  struct TReducedRows {
    std::unique_ptr<TBitmap> Upper, Lower;
    int Split = 0;  // the rows in Upper; the others are in Lower

    const uint8_t* Row(int y) const {
      return y < Split ? Upper->ScanLine(y) : Lower->ScanLine(y - Split);
    }
  };

  // The 8-bit picture of pending: its changed rows from rows top on of the reduced batch, the
  // others from the frame before (null for the first of a batch, which has all its rows there).
  static std::unique_ptr<TBitmap> Compose(const TReducedRows& reduced, int top,
                                          const TPending& pending, const TGIFSubImage* before) {
    auto part = std::make_unique<TBitmap>();
    const int width = reduced.Upper->Width();
    part->SetPixelFormat(pf8bit);
    part->SetSize(width, pending.Rgb->Height());
    part->SetPalette(reduced.Upper->Palette());
    for (int y = 0; y < pending.Rgb->Height(); ++y) {
      const bool changed = y >= pending.Top && y < pending.Bottom;
      const uint8_t* row = changed ? reduced.Row(top + y - pending.Top)
                                   : before->PixelData() + static_cast<size_t>(y) * width;
      std::memcpy(part->ScanLine(y), row, static_cast<size_t>(width));
    }
    return part;
  }

  // Rows first to last - 1 of the batch's changed rows, one picture's below the other's.
  static std::unique_ptr<TBitmap> Stack(const std::vector<TPending>& batch, int first, int last) {
    const int width = batch.front().Rgb->Width();
    auto stacked = std::make_unique<TBitmap>();
    stacked->SetPixelFormat(pf24bit);
    stacked->SetSize(width, last - first);
    int row = 0;
    for (const TPending& pending : batch)
      for (int y = pending.Top; y < pending.Bottom; ++y, ++row)
        if (row >= first && row < last)
          std::memcpy(stacked->ScanLine(row - first), pending.Rgb->ScanLine(y),
                      static_cast<size_t>(width) * 3);
    return stacked;
  }

  // A batch reduced to one palette (given, or made by rule) is reduced in two parts at once on
  // two threads when it is large enough: split at the picture boundary nearest the middle when
  // one is near it (each picture is dithered in one piece), else at the middle row. The dither's
  // error does not cross the split.
  static constexpr int64_t kSplitPixels = int64_t{1} << 18;

  TReducedRows Reduce(const std::vector<TPending>& batch, HPALETTE palette) const {
    const ReductionKind kind = palette != nullptr ? reduceCustomPalette : Options_.Reduction;
    std::vector<TPaletteEntry> entries;
    if (Dither_ == ditherStable && palette != nullptr) {
      entries.resize(GetPaletteEntries(palette, 0, 0, nullptr));
      GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
    }
    const auto reduce = [&](const TBitmap& rows) {
      if (Dither_ == ditherStable) return DitherStable(rows, entries, Options_.Quality);
      return ReduceToPalette(rows, kind, Dither_, Bits_, palette);
    };
    int rows = 0;
    for (const TPending& pending : batch) rows += pending.Bottom - pending.Top;
    const int64_t pixels = int64_t{batch.front().Rgb->Width()} * rows;
    int split = 0;
    if (pixels >= kSplitPixels && rows >= 2 && (palette != nullptr || SamePaletteEveryPicture())) {
      const int middle = rows / 2;
      int boundary = 0, nearest = -1;
      for (size_t i = 0; i + 1 < batch.size(); ++i) {
        boundary += batch[i].Bottom - batch[i].Top;
        const int off = std::abs(boundary - middle);
        if (boundary > 0 && boundary < rows && off <= rows / 4 &&
            (nearest < 0 || off < std::abs(nearest - middle)))
          nearest = boundary;
      }
      split = nearest > 0 ? nearest : middle;
    }
    TReducedRows reduced;
    if (split == 0) {
      reduced.Upper = reduce(*Stack(batch, 0, rows));
      reduced.Split = rows;
      return reduced;
    }
    const std::unique_ptr<TBitmap> upper = Stack(batch, 0, split);
    const std::unique_ptr<TBitmap> lower = Stack(batch, split, rows);
    std::future<std::unique_ptr<TBitmap>> lowerPart = RunAside([&] { return reduce(*lower); });
    reduced.Upper = reduce(*upper);
    reduced.Lower = lowerPart.get();
    reduced.Split = split;
    return reduced;
  }

  void ReduceAndAdd(std::vector<TPending>& batch) {
    QualityReduced_ = QualityReduced_ || Options_.Reduction == reduceQuality;
    TPaletteOwner own;
    HPALETTE palette = SharedPalette_.get();
    if (palette == nullptr && !SamePaletteEveryPicture()) {
      own.reset(OwnPalette(*batch.front().Rgb, !batch.front().Mask.empty()));
      palette = own.get();
    }
    const TReducedRows reduced = Reduce(batch, palette);
    int top = 0;
    const TGIFSubImage* before = nullptr;
    for (TPending& pending : batch) {
      const std::unique_ptr<TBitmap> part = Compose(reduced, top, pending, before);
      top += pending.Bottom - pending.Top;
      const int index = Image_.AddFrame(part.get());
      TGIFSubImage& added = *Image_.Frames()->Frame(index);
      if (SamePaletteEveryPicture()) KeepUnchangedPixels(added, index, *pending.Rgb);
      TrimTable(added, palette);
      ApplyMask(added, pending.Mask);
      if (SamePaletteEveryPicture()) {
        Previous_ = std::move(pending.Rgb);
        PreviousFrame_ = index;
      }
      before = &added;
      FinishPicture(index, Inputs_[pending.Input].Delay);
    }
  }

  void FinishPicture(int index, uint16_t delay) {
    if (index != PreviousFrame_) {
      Previous_.reset();
      PreviousFrame_ = -1;
    }
    TGIFSubImage& frame = *Image_.Frames()->Frame(index);
    TGIFGraphicControlExtension& control = EnsureControlExtension(frame);
    control.SetDelayHundredths(delay);
    control.SetDisposalMode(disposeKeep);
  }

  // A picture reduced right after the previous one, to the same palette, keeps the previous
  // frame's indices where it has the same colours (see KeepUnchangedIndices), which the merge
  // then makes transparent.
  void KeepUnchangedPixels(TGIFSubImage& frame, int index, const TBitmap& rgb) {
    if (Previous_ == nullptr || PreviousFrame_ != index - 1) return;
    const TGIFSubImage& previous = *Image_.Frames()->Frame(PreviousFrame_);
    if (KeepUnchangedIndices(rgb, *Previous_, previous.PixelData(),
                             TransparentIndexOrNone(previous), frame.PixelData()))
      frame.ReleaseBitmap();
  }

  // Makes the masked pixels of the frame transparent with a new black entry at the end of its
  // table, so that frames reduced to one palette keep equal tables.
  void ApplyMask(TGIFSubImage& frame, const std::vector<uint8_t>& mask) {
    if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return;
    TGIFLocalColorMap* table = frame.LocalColorTable();
    if (table->ColorCount() >= 256) table->SortByUse();  // drops the entries no pixel uses
    if (table->ColorCount() >= 256) return WarnOpaque();
    const int transparent = table->AppendColor(0);
    uint8_t* pixels = frame.PixelData();
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i]) pixels[i] = static_cast<uint8_t>(transparent);
    TGIFGraphicControlExtension& control = EnsureControlExtension(frame);
    control.SetTransparentFlag(true);
    control.SetTransparentIndex(static_cast<uint8_t>(transparent));
    frame.ReleaseBitmap();
    frame.ReleaseMask();
  }

  // Every frame of a GIF with its position, timing, transparency and disposal. The frame copy
  // takes local tables only: a frame that drew with the file's global table gets a copy of it.
  void AddGifFrames(TInput& input) {
    std::unique_ptr<TGIFImage> loaded;
    const TGIFImage* source = input.Gif.get();
    if (source == nullptr) {
      loaded = std::make_unique<TGIFImage>();
      loaded->SetDecodeBudget(Budget_);
      // A frame that reaches the file unchanged keeps its data where that is the shorter.
      loaded->KeepLoadedCode = true;
      loaded->LoadFromFile(input.File);
      source = loaded.get();
    }
    const TGIFColorMap* global = source->GIFHeader()->GlobalTable();
    TGIFImageList* frames = source->Frames();
    for (int i = 0; i < frames->ItemCount(); ++i) {
      TGIFSubImage* frame = frames->Frame(i);
      // An empty frame (extensions after the last image) shows nothing and would end the pass.
      if (frame->IsEmpty()) continue;
      auto copy = std::make_unique<TGIFSubImage>(&Image_);
      copy->AssignFrom(frame);
      if (copy->LocalColorTable()->ColorCount() == 0 && global->ColorCount() > 0)
        copy->LocalColorTable()->AssignFrom(global);
      // A frame without any table is left to the writer's error.
      if (copy->LocalColorTable()->ColorCount() > 0) copy->PadTableToPixels();
      DropLoopExtensions(*copy);
      Image_.AddFrame(copy.release());
    }
    if (!SawGif_) {
      SawGif_ = true;
      const int loopFrame = FirstLoopFrame(*frames);
      if (loopFrame >= 0) GifLoop_ = LoopExtensionOf(*frames->Frame(loopFrame))->LoopCount;
    }
    ScreenWidth_ = std::max(ScreenWidth_, source->LogicalWidth());
    ScreenHeight_ = std::max(ScreenHeight_, source->LogicalHeight());
  }

  TGIFMaker& Owner_;
  const TGIFMakeOptions Options_;
  const int Bits_;
  DitherAlgorithm Dither_;  // the dither used: ditherStable only with reduceQuality
  uint64_t Budget_ = 0;
  TState State_ = TState::Adding;
  std::vector<TInput> Inputs_;
  TGIFImage Image_;
  TPaletteOwner SharedPalette_;
  // Pictures the shared palette's pass read, by input, for the frames (null Rgb: read again).
  static constexpr int64_t kKeptBytes = int64_t{256} << 20;
  std::vector<TPending> Kept_;
  int64_t KeptBytes_ = 0;
  std::vector<TPending> Batch_;  // pictures waiting for their reduction, in order
  int64_t BatchPixels_ = 0;
  // The last picture reduced to the palette every picture gets, in 24 bits, and its frame.
  std::unique_ptr<TBitmap> Previous_;
  int PreviousFrame_ = -1;
  int ScreenWidth_ = 0, ScreenHeight_ = 0;  // the largest logical screen of the GIF inputs
  bool SawGif_ = false;
  bool QualityReduced_ = false;      // a picture was reduced to a quality palette
  std::optional<uint16_t> GifLoop_;  // the first GIF input's loop count; none: it has none
};

TGIFMaker::TGIFMaker(const TGIFMakeOptions& options)
    : Impl_(std::make_unique<TImpl>(*this, options)) {}

TGIFMaker::~TGIFMaker() = default;

void TGIFMaker::AddPicture(const TGraphic& picture, uint16_t delay) {
  TImpl::TInput input;
  input.Picture = CopyOf(picture);
  input.Kind = dynamic_cast<const TIcon*>(input.Picture.get()) != nullptr ? TInputKind::Icon
                                                                          : TInputKind::Bitmap;
  input.Delay = delay;
  Impl_->Add(std::move(input));
}

void TGIFMaker::AddPixels(const uint8_t* pixels, int width, int height, ptrdiff_t stride,
                          TPixelOrder order, uint16_t delay) {
  if (width <= 0 || height <= 0) throw EInvalidGraphic("the picture is empty");
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(width, height);
  bool transparent = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = pixels + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* to = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      // The bitmap's pixels are blue, green, red, alpha.
      to[0] = order == TPixelOrder::Bgra ? from[0] : from[2];
      to[1] = from[1];
      to[2] = order == TPixelOrder::Bgra ? from[2] : from[0];
      to[3] = from[3] == 0 ? 0 : 0xFF;
      transparent = transparent || from[3] == 0;
    }
  }
  if (transparent) bitmap->SetAlphaTransparency(true);
  TImpl::TInput input;
  input.Picture = std::move(bitmap);
  input.Delay = delay;
  Impl_->Add(std::move(input));
}

void TGIFMaker::AddGIF(const TGIFImage& gif) {
  TImpl::TInput input;
  input.Kind = TInputKind::Gif;
  input.Gif = std::make_unique<TGIFImage>();
  input.Gif->AssignFrom(&gif);
  Impl_->Add(std::move(input));
}

void TGIFMaker::AddFile(const std::string& fileName, uint16_t delay) {
  TImpl::TInput input;
  input.Kind = KindOf(fileName);
  input.File = fileName;
  input.Delay = delay;
  Impl_->Add(std::move(input));
}

int TGIFMaker::InputCount() const { return Impl_->InputCount(); }

TGIFImage& TGIFMaker::Make() { return Impl_->Make(); }

void TGIFMaker::SaveToStream(TStream& stream) {
  Impl_->Save([&] { Impl_->Image().SaveToStream(stream); });
}

void TGIFMaker::SaveToFile(const std::string& fileName, const TGIFWriteThrough& writeThrough) {
  Impl_->Save([&] {
    const auto write = [this](const std::string& path) { Impl_->Image().SaveToFile(path); };
    if (writeThrough)
      writeThrough(fileName, write);
    else
      WriteThroughTemporary(fileName, write);
  });
}

}  // namespace gif2bmp
