#include "app/Bmp2Gif.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/CommandLine.h"
#include "gif/color/DIB.h"
#include "gif/color/Quantizer.h"
#include "gif/color/Reduce.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Files.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/threads/Process.h"
#include "platform/threads/RunAside.h"

namespace gif2bmp {

namespace fs = std::filesystem;

namespace {

enum class TInputKind { Bitmap, Icon, Gif };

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
  throw std::runtime_error("not a BMP, ICO or GIF file");
}

std::unique_ptr<TGraphic> LoadPicture(const std::string& file, TInputKind kind) {
  std::unique_ptr<TGraphic> picture;
  if (kind == TInputKind::Icon)
    picture = std::make_unique<TIcon>();
  else
    picture = std::make_unique<TBitmap>();
  picture->LoadFromFile(file);
  if (picture->Empty()) throw std::runtime_error("the picture is empty");
  return picture;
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

bool StartsWith(const TGIFColorMap& whole, const TGIFColorMap& part) {
  return part.ColorCount() > 0 && part.ColorCount() <= whole.ColorCount() &&
         std::equal(part.Triples(), part.Triples() + part.ColorCount(), whole.Triples());
}

int TableBytes(const TGIFColorMap& table) { return 3 << table.IndexBits(); }

// A frame whose local table is the start of another table can draw with that one instead (its
// indices all lie within its own entries). The table that the most bytes of local tables can go
// into becomes the global table, and the frames it serves drop theirs: with a shared palette that
// is every picture, with fixed palettes every picture of the same kind.
void ShareCommonTable(TGIFImage& image) {
  TGIFImageList* frames = image.Frames();
  std::vector<const TGIFColorMap*> candidates;
  for (int i = 0; i < frames->ItemCount(); ++i) {
    const TGIFColorMap* local = frames->Frame(i)->LocalColorTable();
    if (local->ColorCount() == 0) continue;
    const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const auto* c) {
      return c->ColorCount() == local->ColorCount() && StartsWith(*c, *local);
    });
    if (!seen) candidates.push_back(local);
  }
  const TGIFColorMap* best = nullptr;
  int64_t bestSaving = -1;
  for (const TGIFColorMap* candidate : candidates) {
    int64_t saving = -TableBytes(*candidate);
    for (int i = 0; i < frames->ItemCount(); ++i) {
      const TGIFColorMap* local = frames->Frame(i)->LocalColorTable();
      if (StartsWith(*candidate, *local)) saving += TableBytes(*local);
    }
    if (saving > bestSaving) {
      best = candidate;
      bestSaving = saving;
    }
  }
  if (best == nullptr) return;
  TGIFColorMap* global = image.GIFHeader()->GlobalTable();
  global->AssignFrom(best);
  for (int i = 0; i < frames->ItemCount(); ++i) {
    TGIFSubImage* frame = frames->Frame(i);
    if (!StartsWith(*global, *frame->LocalColorTable())) continue;
    frame->LocalColorTable()->Reset();
    frame->ReleaseBitmap();
    frame->ReleaseMask();
  }
}

// Whether a frame that draws with the global table holds the data it was loaded with.
bool DrawsLoadedFrames(TGIFImage& image) {
  TGIFImageList* frames = image.Frames();
  for (int i = 0; i < frames->ItemCount(); ++i) {
    const TGIFSubImage* frame = frames->Frame(i);
    if (frame->LoadedCode() != nullptr && frame->LocalColorTable()->ColorCount() == 0) return true;
  }
  return false;
}

// The merge pass makes a frame's unchanged pixels transparent only when the frame has a
// transparent colour or its table has room for one; a global table filled to 256 entries by the
// first frame that took one leaves every other frame without. So the frames that draw with the
// global table get their transparent colour before the merge: one entry that none of their
// pixels uses (another frame's transparent one, else a new black entry). The cleanup pass drops
// it again from frames that end up not using it.
void PrepareTransparentColor(TGIFImage& image) {
  TGIFColorMap* global = image.GIFHeader()->GlobalTable();
  TGIFImageList* frames = image.Frames();
  if (global->ColorCount() == 0 || frames->ItemCount() < 2) return;
  int transparent = -1;
  for (int i = 0; i < frames->ItemCount() && transparent < 0; ++i) {
    const TGIFSubImage* frame = frames->Frame(i);
    if (frame->LocalColorTable()->ColorCount() == 0) transparent = TransparentIndexOrNone(*frame);
  }
  if (transparent < 0 || transparent >= global->ColorCount()) {
    if (global->ColorCount() >= 256) return;
    // A GIF input's table filled to a power of two stays as it is: one entry more doubles it and
    // widens the codes of every frame that is encoded anew, more than merging its frames gains
    // where they already come merged; the frames that keep their loaded data keep them as well.
    if (BitsForColorCount(global->ColorCount() + 1) > global->IndexBits() &&
        DrawsLoadedFrames(image))
      return;
    transparent = global->AppendColor(0);
  }
  for (int i = 1; i < frames->ItemCount(); ++i) {
    TGIFSubImage* frame = frames->Frame(i);
    if (frame->IsEmpty() || frame->HasTransparency || frame->LocalColorTable()->ColorCount() > 0)
      continue;
    const uint8_t* pixels = frame->PixelData();
    const size_t count = static_cast<size_t>(frame->FrameWidth()) * frame->FrameHeight();
    if (std::find(pixels, pixels + count, transparent) != pixels + count) continue;
    TGIFGraphicControlExtension& control = EnsureControlExtension(*frame);
    control.SetTransparentFlag(true);
    control.SetTransparentIndex(static_cast<uint8_t>(transparent));
  }
}

// Replaces OUT only once the whole file is written: a temporary file beside it, renamed over it
// (which an interrupt removes). The new file takes the old one's permissions, or those a new file
// gets.
void WriteThroughTemporary(TGIFImage& image, const std::string& output) {
  TTemporaryFile temporary(output);
  if (const int error = temporary.Create())
    throw std::runtime_error("cannot create a file in " + temporary.Folder() + ": " +
                             std::strerror(error));
  image.SaveToFile(temporary.Path());
  if (const int error = temporary.Replace())
    throw std::runtime_error(std::string("cannot replace it: ") + std::strerror(error));
}

// A failure, with the file it concerns.
struct TFailure {
  std::string File;
  std::string Why;
};

class TBuilder {
 public:
  explicit TBuilder(const TBuildOptions& options)
      : Options_(options), Bits_(ColorBitsFor(options.Colors)) {
    Image_.ReductionMethod = options.Reduction;
    Image_.ReductionDepth = static_cast<uint32_t>(options.Reduction == reduceQuantize ? Bits_ : 8);
    Image_.DitherKind = options.Dither;
    Image_.SaveEncoder = options.Encoder;
    Progress_ = !options.Quiet && IsTerminal(TStandardStream::Error);
  }
  ~TBuilder() { EndProgressLine(); }

  void Run() {
    std::vector<TInputKind> kinds;
    for (const std::string& file : Options_.Inputs)
      kinds.push_back(Guard(file, [&] { return KindOf(file); }));
    if (SharesOctree()) BuildSharedPalette(kinds);
    for (size_t i = 0; i < kinds.size(); ++i) {
      const std::string& file = Options_.Inputs[i];
      ShowProgress("reading", static_cast<int>(i) + 1, static_cast<int>(kinds.size()));
      Guard(file, [&] {
        if (kinds[i] == TInputKind::Gif) {
          FlushBatch();
          AddGifFrames(file);
        } else if (i < Kept_.size() && Kept_[i].Rgb != nullptr) {
          AddPending(std::move(Kept_[i]));
        } else {
          AddPicture(file, *LoadPicture(file, kinds[i]));
        }
        return 0;
      });
    }
    FlushBatch();
    Guard(Options_.Output, [&] {
      Image_.GrowScreenToFrames();
      if (ScreenWidth_ > Image_.LogicalWidth()) Image_.SetLogicalWidth(ScreenWidth_);
      if (ScreenHeight_ > Image_.LogicalHeight()) Image_.SetLogicalHeight(ScreenHeight_);
      ShareCommonTable(Image_);
      TGIFImageList* frames = Image_.Frames();
      if (frames->ItemCount() == 0) throw std::runtime_error("no frame to write");
      const std::optional<uint16_t> loop =
          Options_.LoopFromGifInput && SawGif_ ? GifLoop_ : Options_.Loop;
      if (loop) PutLoopFirst(*frames->Frame(0), *loop);
      if (Options_.Optimize != 0) {
        ShowProgress("optimizing", 0, 0);
        Optimize();
      }
      ShowProgress("writing", 0, 0);
      WriteThroughTemporary(Image_, Options_.Output);
      return 0;
    });
    EndProgressLine();
    if (!Options_.Quiet) {
      std::error_code error;
      const auto bytes = fs::file_size(Options_.Output, error);
      const int count = Image_.Frames()->ItemCount();
      std::printf("%s: %d frame%s, %d x %d, %llu bytes\n", Options_.Output.c_str(), count,
                  count == 1 ? "" : "s", Image_.LogicalWidth(), Image_.LogicalHeight(),
                  static_cast<unsigned long long>(error ? 0 : bytes));
    }
  }

  void EndProgressLine() {
    if (!ProgressShown_) return;
    std::fputc('\n', stderr);
    ProgressShown_ = false;
  }

 private:
  // Runs step for the file; any exception becomes a TFailure naming it.
  template <class Step>
  auto Guard(const std::string& file, Step&& step) -> decltype(step()) {
    try {
      return step();
    } catch (const TFailure&) {
      throw;
    } catch (const std::exception& error) {
      throw TFailure{file, error.what()};
    } catch (...) {
      throw TFailure{file, "unknown error"};
    }
  }

  void ShowProgress(const char* stage, int done, int total) {
    if (!Progress_) return;
    if (total > 0)
      std::fprintf(stderr, "\rbmp2gif: %s %d/%d ", stage, done, total);
    else
      std::fprintf(stderr, "\rbmp2gif: %s...        ", stage);
    std::fflush(stderr);
    ProgressShown_ = true;
  }

  void Optimize() {
    const auto run = [this](OptimizeOptions passes) {
      if (passes != 0)
        OptimizeImage(Image_, passes, Image_.ReductionMethod, Options_.Dither,
                      static_cast<int>(Image_.ReductionDepth));
    };
    if ((Options_.Optimize & optimizeMerge) == 0) return run(Options_.Optimize);
    // The cleanup drops a transparent colour that no pixel uses before the merge could use it:
    // tidy first, give the frames their transparent colour, merge and crop, then tidy again
    // (what the merge left unused goes, and the tables are packed).
    const OptimizeOptions tidy = Options_.Optimize & (optimizeCleanup | optimizeColorMaps);
    run(tidy);
    PrepareTransparentColor(Image_);
    run(Options_.Optimize & (optimizeMerge | optimizeCrop));
    run(tidy);
  }

  // One octree over every picture reduced to a palette: --palette shared with --reduce quantize.
  bool SharesOctree() const {
    return Options_.Palette == TPaletteScope::Shared && Options_.Reduction == reduceQuantize;
  }

  // Colours a quantised palette gets when the table must keep an entry free for a transparent
  // colour: for transparent pictures, and, from 16 colours up, for the optimiser's merge, which
  // makes the pixels a frame repeats from the picture before it transparent and can do so only
  // with a free entry. Below 16 colours one colour more is worth more than the merge.
  int PaletteColors(bool transparent, bool severalFrames) const {
    const int full = 1 << Bits_;
    const bool reserve =
        transparent || (Bits_ >= 4 && severalFrames && (Options_.Optimize & optimizeMerge) != 0);
    return reserve ? std::max(1, full - 1) : full;
  }

  // Pixels the shared octree takes from a long sequence of pictures: enough for the proportions
  // of its colours, at a fraction of the time of every pixel of every picture.
  static constexpr int64_t kSampledPixels = int64_t{4} << 20;

  // The shared palette: the octree takes the pixels of every picture that is reduced (every row
  // of a few pictures, every few rows of many).
  void BuildSharedPalette(const std::vector<TInputKind>& kinds) {
    const bool severalFrames =
        kinds.size() > 1 || std::count(kinds.begin(), kinds.end(), TInputKind::Gif) > 0;
    std::unique_ptr<TColorQuantizer> quantizer;
    int colors = 0;
    int rowStep = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == TInputKind::Gif) continue;
      const std::string& file = Options_.Inputs[i];
      ShowProgress("palette", static_cast<int>(i) + 1, static_cast<int>(kinds.size()));
      Guard(file, [&] {
        const std::unique_ptr<TGraphic> picture = LoadPicture(file, kinds[i]);
        if (IsIndexed(*picture)) return 0;
        if (quantizer == nullptr) {
          // Made at the first picture: whether it is transparent is known by then; the icons
          // among the inputs are known from the start.
          const bool icons = std::count(kinds.begin(), kinds.end(), TInputKind::Icon) > 0;
          colors = PaletteColors(icons || picture->Transparent(), severalFrames);
          quantizer = std::make_unique<TColorQuantizer>(colors, 8);
        }
        std::unique_ptr<TBitmap> rgb = TrueColorCopy(*picture);
        if (rowStep == 0) {
          // The octree sees about kSampledPixels pixels in all: every rowStep-th row of each
          // picture, starting one row further down in the next, so that a long sequence of
          // similar pictures still has every row counted somewhere.
          const int64_t pictures = static_cast<int64_t>(kinds.size()) -
                                   std::count(kinds.begin(), kinds.end(), TInputKind::Gif);
          const int64_t total = int64_t{rgb->Width()} * rgb->Height() * pictures;
          rowStep =
              static_cast<int>(std::max<int64_t>(1, (total + kSampledPixels - 1) / kSampledPixels));
        }
        for (int y = static_cast<int>(i % rowStep); y < rgb->Height(); y += rowStep)
          quantizer->AddRow(rgb->ScanLine(y), rgb->Width());
        // Kept for the frames, up to a bound, so that they are not read twice.
        const int64_t bytes = int64_t{rgb->Width()} * rgb->Height() * 3;
        if (KeptBytes_ + bytes <= kKeptBytes) {
          KeptBytes_ += bytes;
          Kept_.resize(kinds.size());
          Kept_[i] = TPending{file, TransparentPixels(*picture), std::move(rgb)};
        }
        return 0;
      });
    }
    if (quantizer != nullptr) SharedPalette_.reset(quantizer->CreatePalette(colors));
  }

  // The palette the picture is reduced to (owned by the caller), or null for the reduction's own.
  HPALETTE OwnPalette(TBitmap& rgb, bool transparent) const {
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

  // A picture waiting for its reduction: its 24-bit copy, its transparent pixels, and the rows
  // that differ from the picture before it in the batch (all rows for the first): only those are
  // reduced, the others take the previous frame's indices.
  struct TPending {
    std::string File;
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
           (Options_.Reduction != reduceQuantize && Options_.Reduction != reduceQuantizeWindows);
  }

  void AddPicture(const std::string& file, TGraphic& picture) {
    if (Options_.Reduction == reduceNone || IsIndexed(picture)) {
      // The import keeps indexed pictures as they are, takes the colours of unreduced ones in
      // order of appearance, and makes masks transparent.
      FlushBatch();
      FinishPicture(Image_.AddFrame(&picture));
      return;
    }
    AddPending(TPending{file, TransparentPixels(picture), TrueColorCopy(picture)});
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
    Guard(batch.back().File, [&] {
      ReduceAndAdd(batch);
      return 0;
    });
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
    const auto reduce = [&](const TBitmap& rows) {
      return ReduceToPalette(rows, kind, Options_.Dither, Bits_, palette);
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
      FinishPicture(index);
    }
  }

  void FinishPicture(int index) {
    if (index != PreviousFrame_) {
      Previous_.reset();
      PreviousFrame_ = -1;
    }
    TGIFSubImage& frame = *Image_.Frames()->Frame(index);
    TGIFGraphicControlExtension& control = EnsureControlExtension(frame);
    control.SetDelayHundredths(Options_.Delay);
    control.SetDisposalMode(disposeKeep);
  }

  // Error diffusion carries a change on along the row and down the picture, so a picture that
  // differs from the one before in a small part is dithered differently far beyond it, and the
  // optimiser's merge finds little left unchanged. Where the picture has the colours of the
  // previous one (reduced to the same palette, just before it), the frame takes the previous
  // frame's indices: the same dithered colours, which the merge then makes transparent.
  void KeepUnchangedPixels(TGIFSubImage& frame, int index, const TBitmap& rgb) {
    if (Previous_ == nullptr || PreviousFrame_ != index - 1) return;
    const int width = rgb.Width(), height = rgb.Height();
    if (Previous_->Width() != width || Previous_->Height() != height) return;
    const TGIFSubImage& previous = *Image_.Frames()->Frame(PreviousFrame_);
    const int transparent = TransparentIndexOrNone(previous);
    for (int y = 0; y < height; ++y) {
      const uint8_t* now = rgb.ScanLine(y);
      const uint8_t* before = Previous_->ScanLine(y);
      const uint8_t* kept = previous.PixelData() + static_cast<size_t>(y) * width;
      uint8_t* pixels = frame.PixelData() + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x)
        if (std::memcmp(now + 3 * x, before + 3 * x, 3) == 0 && kept[x] != transparent)
          pixels[x] = kept[x];
    }
    frame.ReleaseBitmap();
  }

  // Makes the masked pixels of the frame transparent with a new black entry at the end of its
  // table, so that frames reduced to one palette keep equal tables.
  void ApplyMask(TGIFSubImage& frame, const std::vector<uint8_t>& mask) {
    if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return;
    TGIFLocalColorMap* table = frame.LocalColorTable();
    if (table->ColorCount() >= 256) table->SortByUse();  // drops the entries no pixel uses
    if (table->ColorCount() >= 256) {
      std::fprintf(stderr,
                   "bmp2gif: warning: no colour left for transparency; frame %d is opaque\n",
                   Image_.Frames()->ItemCount());
      return;
    }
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
  void AddGifFrames(const std::string& file) {
    TGIFImage source;
    // A frame that reaches the file unchanged keeps its data where that is the shorter.
    source.KeepLoadedCode = true;
    source.LoadFromFile(file);
    const TGIFColorMap* global = source.GIFHeader()->GlobalTable();
    TGIFImageList* frames = source.Frames();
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
    ScreenWidth_ = std::max(ScreenWidth_, source.LogicalWidth());
    ScreenHeight_ = std::max(ScreenHeight_, source.LogicalHeight());
  }

  const TBuildOptions& Options_;
  const int Bits_;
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
  std::optional<uint16_t> GifLoop_;  // the first GIF input's loop count; none: it has none
  bool Progress_ = false;
  bool ProgressShown_ = false;
};

}  // namespace

int ColorBitsFor(int colors) {
  int bits = 1;
  while (bits < 8 && (1 << bits) < colors) ++bits;
  return bits;
}

int BuildGif(const TBuildOptions& options) {
  // The images made here (inputs, output, scratch imports) take the budget asked for; the
  // process-wide default is put back afterwards.
  const uint64_t defaultBudget = DefaultDecodeBudget;
  const auto restoreBudget = ScopeExit([defaultBudget] { DefaultDecodeBudget = defaultBudget; });
  if (options.MaxMemoryMiB) DefaultDecodeBudget = *options.MaxMemoryMiB << 20;
  TBuilder builder(options);
  try {
    builder.Run();
  } catch (const TFailure& failure) {
    builder.EndProgressLine();
    const std::string where =
        failure.Why.find(failure.File) == std::string::npos ? failure.File + ": " : "";
    const char* hint = "";
    if (failure.Why.find(GIFMessage::DecodeLimit) != std::string::npos)
      hint = " (raise it with --max-memory MIB)";
    else if (failure.Why.find(GIFMessage::ColorTableOverflow) != std::string::npos)
      hint = " (more than 256 colours: choose a --reduce other than none)";
    std::fprintf(stderr, "bmp2gif: %s%s%s\n", where.c_str(), failure.Why.c_str(), hint);
    return kExitFailed;
  }
  return kExitDone;
}

namespace {

// An option whose value is one of the names given, stored as the value the name stands for.
template <class T>
CLI::Option* AddChoice(CLI::App& cli, const std::string& name, T& target,
                       const std::map<std::string, T>& choices, const std::string& help) {
  std::vector<std::string> names;
  for (const auto& choice : choices) names.push_back(choice.first);
  return cli
      .add_option_function<std::string>(
          name, [&target, choices](const std::string& value) { target = choices.at(value); }, help)
      ->check(CLI::IsMember(names));
}

}  // namespace

int Bmp2GifMain(int argc, char** argv) {
  CLI::App cli{
      "Makes one animated GIF of the inputs, in order: BMP and ICO pictures (each one frame at "
      "the top left, kept under the next) and GIF files (all their frames as they are). "
      "Pictures are reduced to a palette, the animation is optimised and written to OUT.",
      "bmp2gif"};
  TBuildOptions options;
  cli.add_option("inputs", options.Inputs, "BMP, ICO and GIF files")
      ->type_name("INPUT")
      ->required();
  cli.add_option("-o,--output", options.Output, "the GIF to write")
      ->type_name("OUT.gif")
      ->required();
  cli.add_option("--delay", options.Delay,
                 "display time of each picture, hundredths of a second (GIF frames keep theirs)")
      ->type_name("CS")
      ->capture_default_str();
  uint16_t loop = 0;
  CLI::Option* loopOption =
      cli.add_option("--loop", loop,
                     "the loop extension's count (0: for ever; default: the first GIF input's "
                     "looping, else 0)")
          ->type_name("N");
  bool noLoop = false;
  cli.add_flag("--no-loop", noLoop, "no loop extension: the animation plays once")
      ->excludes(loopOption);
  AddChoice(cli, "--reduce", options.Reduction,
            std::map<std::string, ReductionKind>{{"web", reduceNetscape},
                                                 {"windows20", reduceWindows20},
                                                 {"halftone", reduceWindowsHalftone},
                                                 {"windows-gray", reduceWindowsGray},
                                                 {"mono", reduceMonochrome},
                                                 {"gray", reduceGrayScale},
                                                 {"quantize", reduceQuantize},
                                                 {"quantize-windows", reduceQuantizeWindows},
                                                 {"none", reduceNone}},
            "colour reduction of true-colour pictures")
      ->type_name("KIND")
      ->default_str("quantize");
  CLI::Option* colorsOption =
      cli.add_option("--colors", options.Colors,
                     "colours for --reduce quantize, rounded up to a power of two")
          ->type_name("N")
          ->check(CLI::Range(2, 256))
          ->capture_default_str();
  AddChoice(cli, "--palette", options.Palette,
            std::map<std::string, TPaletteScope>{{"shared", TPaletteScope::Shared},
                                                 {"per-frame", TPaletteScope::PerFrame}},
            "shared: one palette for every picture, written once; per-frame: each picture "
            "quantised on its own")
      ->type_name("SCOPE")
      ->default_str("shared");
  AddChoice(cli, "--dither", options.Dither,
            std::map<std::string, DitherAlgorithm>{{"nearest", ditherNearest},
                                                   {"floyd-steinberg", ditherFloydSteinberg},
                                                   {"stucki", ditherStucki},
                                                   {"sierra", ditherSierra},
                                                   {"jajuni", ditherJaJuNi},
                                                   {"steve-arche", ditherSteveArche},
                                                   {"burkes", ditherBurkes}},
            "dithering of reduced pictures")
      ->type_name("KIND")
      ->default_str("floyd-steinberg");
  cli.add_option("--max-memory", options.MaxMemoryMiB,
                 "decode budget: MIB of decoded pixels an image may hold at once; larger GIF "
                 "inputs are refused (default: " +
                     std::to_string(kStandardDecodeBudget >> 20) + ")")
      ->type_name("MIB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 24));
  std::vector<std::string> passes;
  CLI::Option* optimizeOption =
      cli.add_option("-O,--optimize", passes,
                     "the optimiser's passes, separated by commas (default: all four)")
          ->type_name("LIST")
          ->delimiter(',')
          ->allow_extra_args(false)
          ->check(CLI::IsMember({"crop", "merge", "cleanup", "colormaps"}));
  bool noOptimize = false;
  cli.add_flag("--no-optimize", noOptimize, "write the frames as they are made")
      ->excludes(optimizeOption);
  AddChoice(cli, "--encoder", options.Encoder,
            std::map<std::string, GIFCompression>{{"lzw", compressLZW}, {"rle", compressRLE}},
            "how the pixels are compressed")
      ->type_name("ENCODER")
      ->default_str("lzw");
  cli.add_flag("-q,--quiet", options.Quiet, "no progress line and no summary");
  cli.set_version_flag("--version", "bmp2gif " GIF2BMP_VERSION);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? kExitDone : kExitUsage;
  }
  options.LoopFromGifInput = !noLoop && loopOption->count() == 0;
  if (noLoop)
    options.Loop.reset();
  else
    options.Loop = loop;
  if (noOptimize) {
    options.Optimize = 0;
  } else if (optimizeOption->count() > 0) {
    const std::map<std::string, OptimizeOption> bits{{"crop", optimizeCrop},
                                                     {"merge", optimizeMerge},
                                                     {"cleanup", optimizeCleanup},
                                                     {"colormaps", optimizeColorMaps}};
    options.Optimize = 0;
    for (const std::string& pass : passes) options.Optimize |= bits.at(pass);
  }
  if (colorsOption->count() > 0 && options.Reduction != reduceQuantize)
    std::fprintf(stderr, "bmp2gif: warning: --colors applies to --reduce quantize only; ignored\n");
  return BuildGif(options);
}

}  // namespace gif2bmp
