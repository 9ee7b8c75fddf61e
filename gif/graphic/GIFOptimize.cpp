#include "gif/graphic/GIFOptimize.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFPainter.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Arithmetic.h"
#include "platform/core/ScopeExit.h"
#include "platform/threads/RunAside.h"

namespace gif2bmp {

// Every pass below keeps what the painter shows: the same pictures for the same times. The
// painter draws the frames of a pass in list order, each over what the one before left on the
// screen (after its disposal); it ends a pass at the first empty frame and restarts at the frame
// that carries the first loop extension (frame 0 when there is none). A frame is shown for its
// control extension's delay, 10 units when it has none or a delay of 0, at least 3 units.

namespace {

bool WaitsForInput(const TGIFSubImage* frame) {
  return frame->ControlExtension != nullptr && frame->ControlExtension->WaitsForInput();
}

int ControlCount(const TGIFSubImage* frame) {
  int count = 0;
  TGIFExtensionList* extensions = frame->Extensions();
  for (int i = 0; i < extensions->ItemCount(); ++i)
    count += dynamic_cast<TGIFGraphicControlExtension*>(extensions->Extension(i)) != nullptr;
  return count;
}

// A frame whose one control extension decides everything the painter reads of it (with several,
// the painter takes the delay from the first and the disposal from the last): only such frames
// are changed in their extensions.
bool PlainControl(const TGIFSubImage* frame) { return ControlCount(frame) <= 1; }

// The frame carries nothing but, at most, its control extension.
bool OnlyControl(const TGIFSubImage* frame) {
  return frame->Extensions()->ItemCount() == ControlCount(frame) && ControlCount(frame) <= 1;
}

// A transparent index past what the frame can write (its table packed below it, the index used
// by no pixel) must not be given to the pixels a merge makes transparent.
bool WritableTransparency(const TGIFSubImage* frame) {
  return TransparentIndexOrNone(*frame) < frame->PixelEncoding().Limit;
}

// A frame without any colour table is drawn with the image's palette (that of frame 0 when there
// is no global table), which a merge cannot compare colour by colour.
bool HasColors(const TGIFSubImage* frame) { return frame->ActiveColorTable()->ColorCount() > 0; }

size_t PixelCount(const TGIFSubImage* frame) {
  if (frame->IsEmpty()) return 0;
  return std::min<size_t>(static_cast<size_t>(frame->FrameWidth()) * frame->FrameHeight(),
                          frame->PixelDataSize());
}

bool UsesIndex(const TGIFSubImage* frame, int index) {
  const uint8_t* pixels = frame->PixelData();
  const size_t n = PixelCount(frame);
  return std::find(pixels, pixels + n, static_cast<uint8_t>(index)) != pixels + n;
}

bool UsesIndexInside(const TGIFSubImage* frame, int count) {
  const uint8_t* pixels = frame->PixelData();
  const size_t n = PixelCount(frame);
  return std::any_of(pixels, pixels + n, [count](uint8_t pixel) { return pixel < count; });
}

bool FullyTransparent(const TGIFSubImage* frame) {
  const int transparent = TransparentIndexOrNone(*frame);
  if (transparent < 0 || frame->IsEmpty()) return false;
  const uint8_t* pixels = frame->PixelData();
  const size_t n = static_cast<size_t>(frame->FrameWidth()) * frame->FrameHeight();
  if (frame->PixelDataSize() < n) return false;
  return std::all_of(pixels, pixels + n,
                     [transparent](uint8_t pixel) { return pixel == transparent; });
}

bool Intersect(const TRect& a, const TRect& b, TRect& out) {
  out = TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
              std::min(a.Bottom, b.Bottom)};
  return out.Left < out.Right && out.Top < out.Bottom;
}

// The index bits the table has once sorted and packed (TGIFColorMap::SortAndPack): its entries
// that a pixel uses and the one it must keep, or all of them while a pixel lies past the table.
int PackedIndexBits(TGIFColorMap* table) {
  TColorUsage usage{};
  table->CountUsage(usage);
  const int count = table->ColorCount();
  if (std::any_of(usage.begin() + count, usage.end(), [](uint64_t uses) { return uses > 0; }))
    return table->IndexBits();
  int used = 0;
  for (int i = 0; i < count; ++i)
    used += usage[static_cast<size_t>(i)] > 0 || i == table->KeptIndex();
  return BitsForColorCount(std::max(used, 1));
}

int WrittenTableBytes(const TGIFColorMap* table) {
  return table->ColorCount() == 0 ? 0 : 3 << table->IndexBits();
}

// The part of the frame the crop pass keeps: the box around its opaque pixels, or the whole frame
// when it has no transparency or is erased to the background. Empty when nothing is opaque.
TRect KeptBox(const TGIFSubImage* frame) {
  const int width = frame->FrameWidth(), height = frame->FrameHeight();
  const int transparent = TransparentIndexOrNone(*frame);
  if (transparent < 0 || ControlDisposal(*frame) == disposeBackground)
    return TRect{0, 0, width, height};
  TRect box{width, height, 0, 0};
  const auto opaque = [transparent](uint8_t pixel) { return pixel != transparent; };
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = frame->PixelData() + static_cast<size_t>(y) * width;
    const uint8_t* first = std::find_if(row, row + width, opaque);
    if (first == row + width) continue;
    const auto last = std::find_if(std::make_reverse_iterator(row + width),
                                   std::make_reverse_iterator(first), opaque);
    box.Left = std::min(box.Left, static_cast<int>(first - row));
    box.Right = std::max(box.Right, static_cast<int>(last.base() - row));
    box.Top = std::min(box.Top, y);
    box.Bottom = y + 1;
  }
  return box;
}

// A destination that keeps only the number of bytes written, and gives up (throws TOverLimit)
// once they pass a limit: a frame's size is often wanted only up to the point where it decides
// a comparison.
struct TOverLimit {};

class TByteCounter final : public TStream {
 public:
  explicit TByteCounter(int64_t limit) : Limit_(limit) {}
  int64_t Read(void* /*buffer*/, int64_t /*count*/) override { return 0; }
  int64_t Write(const void* /*buffer*/, int64_t count) override {
    Count_ += count;
    if (Count_ > Limit_) throw TOverLimit{};
    return count;
  }
  int64_t Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) override { return Count_; }
  int64_t Count() const { return Count_; }

 private:
  int64_t Limit_;
  int64_t Count_ = 0;
};

// The rows of a frame's sample (optimizeMergeSampled): bands of kSampleBand rows, every
// kSampleEvery-th.
constexpr int kSampleBand = 16;
constexpr int kSampleEvery = 8;

// The frame's pixels as the file will hold them: the part the crop pass keeps, copied when made
// (the frame may change afterwards), encoded the way the image saves them when asked.
class TPixelWrite {
 public:
  explicit TPixelWrite(const TGIFSubImage* frame) {
    if (PixelCount(frame) < static_cast<size_t>(frame->FrameWidth()) * frame->FrameHeight() ||
        frame->IsEmpty())
      return;
    const TRect box = KeptBox(frame);
    if (box.Left >= box.Right || box.Top >= box.Bottom) return;
    const int width = box.Right - box.Left, height = box.Bottom - box.Top;
    Pixels_.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(
          &Pixels_[static_cast<size_t>(y) * width],
          frame->PixelData() + static_cast<size_t>(box.Top + y) * frame->FrameWidth() + box.Left,
          static_cast<size_t>(width));
    Encoding_ = frame->PixelEncoding();
    Encoding_.Width = width;
    Encoding_.Height = height;
    Encoding_.Pixels = Pixels_.data();
    Transparent_ = TransparentIndexOrNone(*frame);
    // The save writes the data the frame was loaded with where that is shorter.
    if (width == frame->FrameWidth() && height == frame->FrameHeight() &&
        frame->LoadedCode() != nullptr)
      if (const TGIFSubImage::TLoadedCode* code = frame->LoadedCodeLikelyWritten())
        LoadedBytes_ = static_cast<int64_t>(code->Bytes.size());
  }
  // The encoding points into the object's own pixels.
  TPixelWrite(const TPixelWrite&) = delete;
  TPixelWrite& operator=(const TPixelWrite&) = delete;

  // The kept pixels that are not the transparent colour: what the encoder's time goes to.
  size_t OpaquePixels() const {
    if (Transparent_ < 0) return Pixels_.size();
    return Pixels_.size() - static_cast<size_t>(std::count(Pixels_.begin(), Pixels_.end(),
                                                           static_cast<uint8_t>(Transparent_)));
  }

  // The bytes of a sample of the kept rows (bands of kSampleBand rows, every kSampleEvery-th)
  // encoded as one picture; 0 when the pixels cannot be written.
  int64_t SampleBytes() const {
    if (Pixels_.empty()) return 0;
    const size_t width = static_cast<size_t>(Encoding_.Width);
    std::vector<uint8_t> rows;
    for (int y = 0; y < Encoding_.Height; ++y)
      if (y / kSampleBand % kSampleEvery == 0)
        rows.insert(rows.end(), Pixels_.begin() + static_cast<ptrdiff_t>(y * width),
                    Pixels_.begin() + static_cast<ptrdiff_t>((y + 1) * width));
    TGIFSubImage::TPixelEncoding sample = Encoding_;
    sample.Height = static_cast<int>(rows.size() / width);
    sample.Pixels = rows.data();
    TByteCounter out(INT64_MAX);
    try {
      sample.EncodeTo(out);
    } catch (const std::exception&) {
      return 0;
    }
    return out.Count();
  }

  int64_t LoadedBytes() const { return LoadedBytes_; }

  // The bytes the pixels take when they are at most limit; otherwise some number above limit.
  int64_t Bytes(int64_t limit = INT64_MAX) const {
    if (LoadedBytes_ >= 0 && LoadedBytes_ <= limit)
      return std::min(EncodedBytes(LoadedBytes_ - 1), LoadedBytes_);
    return EncodedBytes(limit);
  }

 private:
  // The bytes of a new encoding when they are at most limit; otherwise some number above limit.
  int64_t EncodedBytes(int64_t limit) const {
    if (Pixels_.empty()) return 0;
    if (limit < 0) return limit + 1;
    TByteCounter out(limit);
    try {
      Encoding_.EncodeTo(out);
    } catch (const TOverLimit&) {
      return limit + 1;
    } catch (const std::exception&) {
      return 0;  // pixels the table cannot express: the image cannot be written either way
    }
    return out.Count();
  }

  std::vector<uint8_t> Pixels_;
  TGIFSubImage::TPixelEncoding Encoding_;
  int Transparent_ = -1;
  int64_t LoadedBytes_ = -1;  // the loaded data that can stand for the pixels; -1: none
};

// From this many pixels to encode on each side, a merge's two encodings run at once.
constexpr size_t kEncodeAtOncePixels = size_t{1} << 14;

// optimizeMergeSampled: frames from kSamplePixels pixels on are judged first on bands of
// kSampleBand rows, every kSampleEvery-th; the sample decides when one side's bytes are below
// the other's by more than kSampleMargin of them.
constexpr size_t kSamplePixels = size_t{1} << 16;
constexpr double kSampleMargin = 0.02;

// What a frame was before a merge, to go back to when the merge does not pay.
struct TMergeUndo {
  explicit TMergeUndo(TGIFImage& image, TGIFSubImage* frame)
      : Frame(frame),
        Pixels(frame->PixelData(), frame->PixelData() + PixelCount(frame)),
        Control(frame->ControlExtension),
        HadTransparency(frame->HasTransparency),
        TransparentIndex(frame->ControlExtension ? frame->ControlExtension->TransparentIndex() : 0),
        LocalCount(frame->LocalColorTable()->ColorCount()),
        GlobalCount(image.GIFHeader()->GlobalTable()->ColorCount()),
        IndexBits(image.IndexBits()) {}

  bool PixelsChanged() const {
    return !std::equal(Pixels.begin(), Pixels.end(), Frame->PixelData());
  }

  void Undo(TGIFImage& image) {
    std::copy(Pixels.begin(), Pixels.end(), Frame->PixelData());
    TGIFGraphicControlExtension* control = Frame->ControlExtension;
    if (Control == nullptr && control != nullptr) {
      TGIFExtensionList* extensions = Frame->Extensions();
      for (int k = 0; k < extensions->ItemCount(); ++k)
        if (extensions->Extension(k) == control) {
          extensions->DeleteAt(k);
          break;
        }
    } else if (control != nullptr && !HadTransparency) {
      control->SetTransparentFlag(false);
      control->Body[4] = TransparentIndex;
    }
    TGIFColorMap* local = Frame->LocalColorTable();
    if (local->ColorCount() > LocalCount) local->DeleteColor(local->ColorCount() - 1);
    TGIFColorMap* global = image.GIFHeader()->GlobalTable();
    if (global->ColorCount() > GlobalCount) global->DeleteColor(global->ColorCount() - 1);
  }

  TGIFSubImage* Frame;
  std::vector<uint8_t> Pixels;
  TGIFGraphicControlExtension* Control;
  bool HadTransparency;
  uint8_t TransparentIndex;
  int LocalCount, GlobalCount, IndexBits;
};

// The transparent indices in the global table that frames of the merge pass may share
// (TGIFSubImage::SharedTransparentIndex: the first frame in the list wins). The pass goes from the
// last frame down and changes only the frame it merges, so the frames before that one are as the
// pass found them and those after it are done: an answer looks at 256 indices, not at every frame.
class TSharedTransparency {
 public:
  TSharedTransparency() {
    FirstBefore_.fill(INT_MAX);
    FirstAfter_.fill(INT_MAX);
  }
  // Before the pass: frame k as it is, every frame in list order.
  void Found(int k, const TGIFSubImage& frame) {
    const int index = SharedIndexOf(frame);
    if (index >= 0 && FirstBefore_[static_cast<size_t>(index)] == INT_MAX)
      FirstBefore_[static_cast<size_t>(index)] = k;
  }
  // Frame k is merged (or left as it is) for good.
  void Done(int k, const TGIFSubImage& frame) {
    if (const int index = SharedIndexOf(frame); index >= 0)
      FirstAfter_[static_cast<size_t>(index)] = k;
  }
  // What SharedTransparentIndex answers for frame i, the one being merged.
  int Find(int i, const std::array<bool, 256>& used, int globalCount) const {
    int first = INT_MAX, found = -1;
    for (int index = 0; index < std::min(globalCount, 256); ++index) {
      const auto t = static_cast<size_t>(index);
      const int at = FirstBefore_[t] < i ? FirstBefore_[t] : FirstAfter_[t];
      if (!used[t] && at < first) {
        first = at;
        found = index;
      }
    }
    return found;
  }

 private:
  static int SharedIndexOf(const TGIFSubImage& frame) {
    return frame.LocalColorTable()->ColorCount() > 0 ? -1 : TransparentIndexOrNone(frame);
  }
  // The first frame with each transparent index: when the pass began, and among the frames done.
  std::array<int, 256> FirstBefore_{}, FirstAfter_{};
};

class TOptimizer {
 public:
  TOptimizer(TGIFImage& image, OptimizeOptions options, ReductionKind reduction)
      : Image_(image), Options_(options), Reduction_(reduction) {}

  void Run() {
    TGIFImageList* frames = Image_.Frames();
    Total_ = 6 * frames->ItemCount();
    // Found once, as the search visits every frame: no pass adds or removes a loop extension
    // before the clean-up, nor deletes frames before the crop pass, which never deletes this one.
    if (Options_ & (optimizeMerge | optimizeCrop | optimizeCleanup)) {
      LoopFrame_ = FirstLoopFrame(*frames);
      FirstLoop_ = LoopFrame_ >= 0 ? LoopExtensionOf(*Frame(LoopFrame_)) : nullptr;
    }
    if (Options_ & optimizeColorMaps) SortColorMaps(/*counted=*/true);
    if (Options_ & optimizeCleanup) {
      DropUnusedTransparency();
      DropCoveredDisposal();
    } else {
      Done_ += 2 * frames->ItemCount();
    }
    if (Options_ & optimizeMerge)
      MergeFrames();
    else
      Done_ += frames->ItemCount();
    if (Options_ & optimizeCrop)
      CropFrames();
    else
      Done_ += frames->ItemCount();
    // Merged frames use fewer entries, and new transparent entries went to the ends of tables:
    // once more, so that the tables end sorted and packed.
    if (Options_ & optimizeColorMaps) SortColorMaps(/*counted=*/false);
    Done_ += frames->ItemCount();
    if (Options_ & optimizeCleanup) CleanUp();
    KeepPixelsPastGlobalTableWritable();
    if (Options_ & optimizeCleanup) {
      Report();
    } else if ((Options_ & optimizeReduceColors) && Reduction_ == reduceCustomPalette) {
      RaiseGIFError(GIFMessage::InvalidReductionMethod);
    }
  }

 private:
  TGIFSubImage* Frame(int i) const { return Image_.Frames()->Frame(i); }
  int Count() const { return Image_.Frames()->ItemCount(); }

  void Report() {
    Image_.ReportProgress(&Image_, psRunning, Total_ > 0 ? MulDiv(Done_, 100, Total_) : 0, false,
                          TRect{}, GIFMessage::Optimizing);
  }

  // Where every pass after the first starts: the frame with the first loop extension, else 0.
  int PassStart() const { return std::max(LoopFrame_, 0); }

  void SortColorMaps(bool counted) {
    // Frames without a table of their own draw with frame 0's colours (the image's palette) and
    // write with the index bits of the widest table: renumbered or packed, the tables would change
    // those colours or take the bits away.
    if (BorrowsTables()) return;
    TGIFGlobalColorMap* global = Image_.GIFHeader()->GlobalTable();
    if (global->ColorCount() > 0 && SortPays(global, DrawsLoadedFrame(global))) global->SortByUse();
    for (int i = 0; i < Count(); ++i) {
      Done_ += counted;
      TGIFSubImage* frame = Frame(i);
      TGIFLocalColorMap* local = frame->LocalColorTable();
      if (local->ColorCount() == 0) continue;
      // A table none of whose entries is used would be packed away, and the frame would draw
      // with the global table instead.
      if (!UsesIndexInside(frame, local->ColorCount())) continue;
      if (SortPays(local, frame->LoadedCode() != nullptr)) local->SortByUse();
      Report();
    }
  }

  // Frames that draw with the global table may hold indices past it (shown black), up to what
  // the image's widest table allows; a pass that packed or dropped that table took the bits away.
  // Black entries up to the highest such index keep the frames writable and their colours.
  void KeepPixelsPastGlobalTableWritable() {
    TGIFGlobalColorMap* global = Image_.GIFHeader()->GlobalTable();
    if (global->ColorCount() == 0) return;  // frames without a table draw with frame 0's colours
    int highest = 0;
    for (int i = 0; i < Count(); ++i) {
      const TGIFSubImage* frame = Frame(i);
      const size_t n = PixelCount(frame);
      if (frame->LocalColorTable()->ColorCount() > 0 || n == 0) continue;
      highest =
          std::max<int>(highest, *std::max_element(frame->PixelData(), frame->PixelData() + n));
    }
    if (highest < 1 << Image_.IndexBits()) return;
    while (global->ColorCount() <= highest) global->AppendColor(clBlack);
  }

  // No global table, and a frame with pixels but no table of its own.
  bool BorrowsTables() const {
    if (Image_.GIFHeader()->GlobalTable()->ColorCount() > 0) return false;
    for (int i = 0; i < Count(); ++i)
      if (!Frame(i)->IsEmpty() && Frame(i)->LocalColorTable()->ColorCount() == 0) return true;
    return false;
  }

  // A sort that leaves the table its index bits only renumbers the entries, and LZW data does not
  // get shorter for colours numbered otherwise; but frames that draw with the table and still hold
  // the data they were loaded with would have to be encoded anew. Their tables are sorted only
  // when packing shrinks them.
  static bool SortPays(TGIFColorMap* table, bool drawsLoadedFrame) {
    return !drawsLoadedFrame || PackedIndexBits(table) < table->IndexBits();
  }

  bool DrawsLoadedFrame(const TGIFColorMap* table) const {
    for (int i = 0; i < Count(); ++i)
      if (Frame(i)->LoadedCode() != nullptr && Frame(i)->ActiveColorTable() == table) return true;
    return false;
  }

  void DropUnusedTransparency() {
    for (int i = 0; i < Count(); ++i) {
      ++Done_;
      TGIFSubImage* frame = Frame(i);
      const int transparent = TransparentIndexOrNone(*frame);
      if (transparent < 0 || !PlainControl(frame) || UsesIndex(frame, transparent)) continue;
      frame->ControlExtension->SetTransparentFlag(false);
      Report();
    }
  }

  // An erase after a frame that the next frame paints over completely changes nothing, unless the
  // next frame is itself undone afterwards (disposal 3): that would bring back the erased picture.
  void DropCoveredDisposal() {
    for (int i = 0; i + 1 < Count(); ++i) {
      ++Done_;
      TGIFSubImage* frame = Frame(i);
      TGIFSubImage* next = Frame(i + 1);
      if (!RestoresAfterDisplay(ControlDisposal(*frame)) || !PlainControl(frame) ||
          !PlainControl(next))
        continue;
      if (next->HasTransparency || next->IsEmpty() || ControlDisposal(*next) == disposePrevious)
        continue;
      TRect common;
      if (!Intersect(frame->FrameRect(), next->FrameRect(), common)) continue;
      const TRect own = frame->FrameRect();
      if (common.Left == own.Left && common.Top == own.Top && common.Right == own.Right &&
          common.Bottom == own.Bottom)
        frame->ControlExtension->SetDisposalMode(disposeUnspecified);
      Report();
    }
  }

  // From the last frame down, so that each frame is compared with the unchanged frames before it.
  void MergeFrames() {
    const int passStart = PassStart();
    // The frame each one is drawn over: the last one before it that is not undone after display
    // (disposal 3), else frame 0. A merge changes no frame before the one it merges.
    std::vector<int> drawnOver(static_cast<size_t>(Count()));
    TSharedTransparency shared;
    for (int k = 0, last = 0; k < Count(); ++k) {
      shared.Found(k, *Frame(k));
      if (k == 0) continue;
      drawnOver[static_cast<size_t>(k)] = last;
      // The disposal the painter composes with: a frame's last control extension decides it.
      if (FrameDisposal(*Frame(k)) != disposePrevious) last = k;
    }
    for (int i = Count() - 1; i >= 1; --i) {
      ++Done_;
      const int j = drawnOver[static_cast<size_t>(i)];
      // Later passes draw the pass start over the last frame, not over the frames before it.
      const bool crossesPassStart = passStart > j && passStart <= i;
      if (!crossesPassStart && PlainControl(Frame(i)) && PlainControl(Frame(j)) &&
          WritableTransparency(Frame(i)) && HasColors(Frame(i)) && HasColors(Frame(j)))
        MergePaying(i, j, [&](const std::array<bool, 256>& used) {
          return shared.Find(i, used, Image_.GIFHeader()->GlobalTable()->ColorCount());
        });
      shared.Done(i, *Frame(i));
      Report();
    }
  }

  // Merges frame i with frame j, and takes it back unless the frame then takes fewer bytes in the
  // file (its pixels as the crop pass will keep them, a new control extension, a larger table).
  // A merge that widens the image's index bits is always taken back: every frame would pay.
  void MergePaying(int i, int j, const TGIFSubImage::TSharedIndexSearch& sharedIndex) {
    TGIFSubImage* frame = Frame(i);
    TGIFGlobalColorMap* global = Image_.GIFHeader()->GlobalTable();
    const auto otherCost = [&] {
      return WrittenTableBytes(frame->LocalColorTable()) + WrittenTableBytes(global) +
             (frame->ControlExtension != nullptr ? 8 : 0);
    };
    const TPixelWrite before(frame);
    const int64_t beforeOther = otherCost();
    TMergeUndo undo(Image_, frame);
    frame->MakeUnchangedTransparent(Frame(j), sharedIndex);
    if (!undo.PixelsChanged()) return;
    if (Image_.IndexBits() != undo.IndexBits) return undo.Undo(Image_);
    const TPixelWrite after(frame);
    const int64_t afterOther = otherCost();
    // The merge pays when after + afterOther < before + beforeOther. When one side has far fewer
    // pixels to encode, it is encoded first and the other only until it passes the point that
    // decides; otherwise both are encoded at once, one of them on a second thread (for small
    // frames starting the thread would cost more: before first, then after).
    const size_t afterOpaque = after.OpaquePixels(), beforeOpaque = before.OpaquePixels();
    // The samples cost about a kSampleEvery-th of both sides' pixels to encode; the encodings
    // below, where one side has far fewer pixels, about twice that side's.
    const size_t sampleCost = (afterOpaque + beforeOpaque) / kSampleEvery;
    if ((Options_ & optimizeMergeSampled) && PixelCount(frame) >= kSamplePixels &&
        before.LoadedBytes() < 0 && sampleCost < 2 * std::min(afterOpaque, beforeOpaque)) {
      // Both samples at once; the other bytes count in full against a sample's share of the
      // pixels, so only a clear answer stands.
      std::future<int64_t> beforeSample = RunAside([&before] { return before.SampleBytes(); });
      const double afterBytes = static_cast<double>(after.SampleBytes());
      const double beforeBytes = static_cast<double>(beforeSample.get());
      const double difference = afterBytes - beforeBytes;
      const double other = static_cast<double>(std::abs(afterOther - beforeOther));
      if (beforeBytes > 0 && afterBytes > 0 &&
          std::abs(difference) > kSampleMargin * std::max(beforeBytes, afterBytes) + other) {
        if (difference > 0) undo.Undo(Image_);
        return;
      }
    }
    bool pays;
    if (afterOpaque <= beforeOpaque / 2) {
      const int64_t most = after.Bytes() + afterOther - beforeOther;
      pays = before.Bytes(most) > most;
    } else if (beforeOpaque <= afterOpaque / 2 || afterOpaque < kEncodeAtOncePixels) {
      const int64_t below = before.Bytes() + beforeOther - afterOther;
      pays = after.Bytes(below - 1) < below;
    } else {
      std::future<int64_t> beforeBytes = RunAside([&before] { return before.Bytes(); });
      const int64_t afterBytes = after.Bytes();
      pays = afterBytes + afterOther < beforeBytes.get() + beforeOther;
    }
    if (!pays) undo.Undo(Image_);
  }

  // Frame i shows nothing of its own: the picture stays what frame i - 1 left, so frame i can go
  // and its time be added to frame i - 1's, as long as nothing is erased or restored between them
  // and the sum is a delay the painter keeps as it is.
  bool CanFoldIntoPrevious(int i, int passStart) const {
    if (i == 0 || i == passStart) return false;
    const TGIFSubImage* frame = Frame(i);
    const TGIFSubImage* previous = Frame(i - 1);
    // Its table may be the one whose index bits the frames without a table write with.
    if (frame->LocalColorTable()->ColorCount() > 0 && BorrowsTables()) return false;
    if (!OnlyControl(frame) || !PlainControl(previous) || previous->IsEmpty()) return false;
    if (ControlDisposal(*frame) == disposeBackground ||
        RestoresAfterDisplay(ControlDisposal(*previous)))
      return false;
    if (WaitsForInput(frame) || WaitsForInput(previous)) return false;
    return ShownDelay(*previous) + ShownDelay(*frame) <= TGIFPainter::MaximumFrameDelay;
  }

  // The folded frame is emptied at once; it leaves the list at the end of the pass (DeleteWhere),
  // with the others: deleting each in turn would move every frame after it.
  void FoldIntoPrevious(int i) {
    TGIFSubImage* previous = Frame(i - 1);
    const int delay = ShownDelay(*previous) + ShownDelay(*Frame(i));
    EnsureControlExtension(*previous).SetDelayHundredths(static_cast<uint16_t>(delay));
    Frame(i)->Reset();
  }

  void CropFrames() {
    // Folds only take away frames after the one at hand, and never the frame where later passes
    // start: its place among the frames still to come stays the same.
    const int passStart = PassStart();
    std::vector<bool> folded(static_cast<size_t>(Count()));
    const auto dropFolded = [&] {
      Image_.Frames()->DeleteWhere([&folded](int i) { return folded[static_cast<size_t>(i)]; });
    };
    try {
      for (int i = Count() - 1; i >= 0; --i) {
        ++Done_;
        TGIFSubImage* frame = Frame(i);
        if (frame->IsEmpty() || !frame->HasTransparency || !PlainControl(frame)) continue;
        // Each new pass from frame 0 first erases frame 0's area (drawEraseEachLoop): cropped,
        // the frame would erase less of what the pass before left.
        if (i == 0 && LoopFrame_ == 0) continue;
        if (FullyTransparent(frame) && CanFoldIntoPrevious(i, passStart)) {
          FoldIntoPrevious(i);
          folded[static_cast<size_t>(i)] = true;
        } else if (CropPays(frame)) {
          frame->TrimTransparentEdges();
        }
        Report();
      }
    } catch (...) {
      dropFolded();
      throw;
    }
    dropFolded();
  }

  // A frame that can still write the data it was loaded with is cropped only when its cropped
  // pixels, encoded anew, take fewer bytes than that data.
  static bool CropPays(const TGIFSubImage* frame) {
    if (frame->LoadedCode() == nullptr) return true;
    const TRect box = KeptBox(frame);
    if (box.Left == 0 && box.Top == 0 && box.Right == frame->FrameWidth() &&
        box.Bottom == frame->FrameHeight())
      return false;  // nothing to cut away
    const TGIFSubImage::TLoadedCode* code = frame->LoadedCodeLikelyWritten();
    if (code == nullptr) return true;
    const auto loaded = static_cast<int64_t>(code->Bytes.size());
    return TPixelWrite(frame).Bytes(loaded - 1) < loaded;
  }

  void CleanUp() {
    // Later loop extensions are never obeyed; the first one stays where it is.
    for (int i = Count() - 1; i >= 0; --i) {
      TGIFSubImage* frame = Frame(i);
      TGIFExtensionList* extensions = frame->Extensions();
      for (int k = extensions->ItemCount() - 1; k >= 0; --k) {
        TGIFExtension* extension = extensions->Extension(k);
        const bool loop = dynamic_cast<TGIFAppExtNSLoop*>(extension) != nullptr;
        if (dynamic_cast<TGIFCommentExtension*>(extension) != nullptr ||
            dynamic_cast<TGIFTextExtension*>(extension) != nullptr ||
            dynamic_cast<TGIFUnknownAppExtension*>(extension) != nullptr ||
            (loop && (extension != FirstLoop_ || Count() == 1)))
          extensions->DeleteAt(k);
      }

      TGIFGraphicControlExtension* control = frame->ControlExtension;
      if (control != nullptr && PlainControl(frame)) {
        const bool single = Count() == 1;
        const bool keeps =
            control->DisposalMode() == disposeUnspecified || control->DisposalMode() == disposeKeep;
        if ((control->DelayHundredths() == 0 || single) && !control->TransparentFlag() &&
            !control->WaitsForInput() && (keeps || single))
          extensions->DeleteAt(IndexOf(extensions, control));
      }

      // An empty frame ends the pass; only a trailing one can go without changing that.
      if (i > 0 && i == Count() - 1 && frame->IsEmpty() && extensions->ItemCount() == 0)
        Image_.Frames()->DeleteAt(i);
    }
  }

  static int IndexOf(TGIFExtensionList* extensions, const TGIFExtension* extension) {
    for (int k = 0; k < extensions->ItemCount(); ++k)
      if (extensions->Extension(k) == extension) return k;
    return -1;
  }

  TGIFImage& Image_;
  OptimizeOptions Options_;
  ReductionKind Reduction_;
  int Done_ = 0;
  int Total_ = 0;
  // The frame with the first loop extension (-1: none), until the crop pass deletes frames, and
  // that extension.
  int LoopFrame_ = -1;
  const TGIFExtension* FirstLoop_ = nullptr;
};

}  // namespace

void OptimizeImage(TGIFImage& image, OptimizeOptions options, ReductionKind reduction,
                   DitherAlgorithm /*dither*/, int /*colorBits*/) {
  if (image.IsEmpty()) return;
  image.HaltPainters();
  TThreadList<TGIFPainter*>::TLock lock(image.PainterRegistry());
  image.ReportProgress(&image, psStarting, 0, false, TRect{}, GIFMessage::Optimizing);
  bool succeeded = false;
  auto ending = ScopeExit([&] {
    // Pixels and tables may have changed under any frame: what was rendered from them goes.
    TGIFImageList* frames = image.Frames();
    for (int i = 0; i < frames->ItemCount(); ++i) {
      frames->Frame(i)->ReleaseBitmap();
      frames->Frame(i)->ReleaseMask();
    }
    image.ReportProgress(&image, psEnding, succeeded ? 100 : 0, false, TRect{},
                         GIFMessage::Optimizing);
  });
  TOptimizer(image, options, reduction).Run();
  succeeded = true;
}

}  // namespace gif2bmp
