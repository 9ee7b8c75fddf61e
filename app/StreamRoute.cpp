// The command line's fast route: a scan of the block structure (frame count, frame areas, the
// screen they grow to), then the frames read one at a time with the library's readers and
// composed on one canvas kept in the frame files' own row order and pixel format.

#include "app/StreamRoute.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "gif/model/GIFItem.h"
#include "platform/core/Files.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"
#include "platform/graphics/BmpFormat.h"
#include "platform/threads/Process.h"
#include "platform/threads/SpinWait.h"

namespace gif2bmp {

namespace {

// What the scan found of one frame: where it lies and where its blocks end in the file.
struct TScannedFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int64_t End = 0;
  bool Empty = false;  // extensions with no image after them
};

struct TScan {
  std::vector<TScannedFrame> Frames;
  int ScreenWidth = 0, ScreenHeight = 0;  // grown to the frames, as the loaded image is
  bool Loops = false;                     // some extension may be a loop extension
};

// The route gives up on this file; the window logic takes it.
struct TNotTaken {};

uint8_t ReadByte(TStream& stream) {
  uint8_t b = 0;
  if (stream.Read(&b, 1) != 1) throw TNotTaken{};
  return b;
}

void SkipSubBlocks(TStream& stream) {
  for (uint8_t n = ReadByte(stream); n != 0; n = ReadByte(stream))
    stream.Seek(n, TSeekOrigin::soCurrent);
}

bool NextBlockByte(TStream& stream, uint8_t& b) {
  do {
    if (stream.Read(&b, 1) != 1) return false;
  } while (b == kBlockTerminator);
  return true;
}

// Walks the blocks as the frame list reads them, without decoding pixels. Anything the readers
// would take another way (or refuse) is left to them: TNotTaken.
TScan ScanBlocks(TStream& stream, const TGIFHeader& header) {
  TScan scan;
  const int width = header.Width();
  const int height = header.Height();
  scan.ScreenWidth = width;
  scan.ScreenHeight = height;
  uint8_t b = 0;
  if (!NextBlockByte(stream, b)) return scan;
  while (b != kTrailer) {
    if (b != kExtensionIntroducer && b != kImageSeparator) return scan;  // an unknown block ends it
    TScannedFrame frame;
    bool atEnd = false;
    while (b == kExtensionIntroducer) {
      const uint8_t label = ReadByte(stream);
      if (label != kGraphicControlLabel && label != kCommentLabel && label != kApplicationLabel &&
          label != kPlainTextLabel)
        throw TNotTaken{};
      scan.Loops |= label == kApplicationLabel;
      SkipSubBlocks(stream);
      if (stream.Read(&b, 1) != 1) {
        atEnd = true;
        break;
      }
    }
    if (atEnd) {
      frame.Empty = true;
    } else if (b == kImageSeparator) {
      std::array<uint8_t, 9> d{};
      // A stream may hand out fewer bytes than asked for at a time (a pipe): ask for the rest.
      if (ReadFully(stream, d.data(), 9) != 9) throw TNotTaken{};
      frame.Left = littleendian::Get16(&d[0]);
      frame.Top = littleendian::Get16(&d[2]);
      frame.Width = littleendian::Get16(&d[4]);
      frame.Height = littleendian::Get16(&d[6]);
      if (frame.Width == 0 || frame.Height == 0) {
        frame.Width = width;
        frame.Height = height;
      }
      if (d[8] & kImageLocalTable) stream.Seek(3 * TableEntries(d[8]), TSeekOrigin::soCurrent);
      ReadByte(stream);  // the LZW code size
      SkipSubBlocks(stream);
      scan.ScreenWidth = std::max(scan.ScreenWidth, std::min(frame.Left + frame.Width, 0xFFFF));
      scan.ScreenHeight = std::max(scan.ScreenHeight, std::min(frame.Top + frame.Height, 0xFFFF));
    } else if (b == kTrailer) {
      frame.Empty = true;
      stream.Seek(-1, TSeekOrigin::soCurrent);
    } else {
      throw TNotTaken{};
    }
    frame.End = stream.Position();
    scan.Frames.push_back(frame);
    if (!NextBlockByte(stream, b)) break;
  }
  return scan;
}

// The header of a 16-bit frame file: file header, info header and the three 5-6-5 masks.
constexpr int kBmpHeaderSize = kBmpFileHeaderSize + kBmpInfoHeaderSize + kBmpMasksSize;

std::array<uint8_t, kBmpHeaderSize> BmpHeader(int width, int height, size_t stride) {
  std::array<uint8_t, kBmpHeaderSize> h{};
  const auto imageBytes = static_cast<uint32_t>(stride * static_cast<size_t>(height));
  PutBmpFileHeader(h.data(), kBmpHeaderSize + imageBytes, kBmpHeaderSize);
  // A positive height: the bottom row first.
  PutBmpInfoHeader(h.data() + kBmpFileHeaderSize, {width, height, 16, kBiBitfields, imageBytes});
  PutBmpMasks(h.data() + kBmpFileHeaderSize + kBmpInfoHeaderSize, kRgb565Masks);
  return h;
}

uint16_t Pack565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// The canvas: the screen in 5-6-5, rows bottom-up as the frame files hold them.
class TCanvas565 {
 public:
  TCanvas565(int width, int height, uint16_t fill)
      : Width_(width),
        Height_(height),
        Stride_(StrideOf(width)),
        Size_(Stride_ * static_cast<size_t>(height)),
        Bytes_(Allocate(Size_), TFree{Size_}) {
    // Each row is filled once; the padding at the end of a row is zero in the files.
    for (int y = 0; y < height; ++y) {
      std::fill_n(Row(y), width, fill);
      std::memset(reinterpret_cast<uint8_t*>(Row(y) + width), 0,
                  Stride_ - static_cast<size_t>(width) * 2);
    }
  }
  // Rows of a BMP file take whole 4-byte words.
  static size_t StrideOf(int width) { return (static_cast<size_t>(width) * 2 + 3) & ~size_t{3}; }
  uint16_t* Row(int y) {
    return reinterpret_cast<uint16_t*>(Bytes_.get() +
                                       Stride_ * static_cast<size_t>(Height_ - 1 - y));
  }
  const uint16_t* Row(int y) const {
    return reinterpret_cast<const uint16_t*>(Bytes_.get() +
                                             Stride_ * static_cast<size_t>(Height_ - 1 - y));
  }
  int Width() const { return Width_; }
  int Height() const { return Height_; }
  const uint8_t* Bytes() const { return Bytes_.get(); }
  size_t Size() const { return Size_; }

 private:
  // A large canvas is mapped with its pages in place: one call instead of a fault per page
  // when it is first filled.
  static constexpr size_t kMappedFrom = size_t{1} << 20;
  struct TFree {
    size_t Size = 0;
    void operator()(uint8_t* p) const {
      if (Size >= kMappedFrom)
        UnmapPages(p, Size);
      else
        delete[] p;
    }
  };
  static uint8_t* Allocate(size_t size) {
    return size < kMappedFrom ? new uint8_t[size] : MapZeroedPages(size);
  }
  int Width_, Height_;
  size_t Stride_, Size_;
  std::unique_ptr<uint8_t[], TFree> Bytes_;
};

// The part of a frame's area that lies on the screen.
struct TSpan {
  int Left, Top, Right, Bottom;
  bool Empty() const { return Left >= Right || Top >= Bottom; }
};

TSpan OnScreen(const TGIFSubImage& frame, const TCanvas565& canvas) {
  return TSpan{frame.FrameLeft(), frame.FrameTop(),
               std::min(frame.FrameLeft() + frame.FrameWidth(), canvas.Width()),
               std::min(frame.FrameTop() + frame.FrameHeight(), canvas.Height())};
}

// The frame's pixels over the canvas; transparent ones leave the canvas as it is.
void DrawFrame(const TGIFSubImage& frame, const std::array<uint16_t, 256>& colors,
               TCanvas565& canvas) {
  const TSpan span = OnScreen(frame, canvas);
  if (span.Empty()) return;
  const int transparent = TransparentIndexOrNone(frame);
  const int width = span.Right - span.Left;
  for (int y = span.Top; y < span.Bottom; ++y) {
    const uint8_t* source =
        frame.PixelData() + static_cast<size_t>(y - span.Top) * frame.FrameWidth();
    uint16_t* target = canvas.Row(y) + span.Left;
    if (transparent < 0) {
      for (int x = 0; x < width; ++x) target[x] = colors[source[x]];
    } else {
      for (int x = 0; x < width; ++x)
        if (source[x] != transparent) target[x] = colors[source[x]];
    }
  }
}

// Keeps the canvas under a frame whose disposal restores it afterwards.
class TSavedArea {
 public:
  void Save(const TSpan& span, TCanvas565& canvas) {
    Span_ = span;
    const size_t width = static_cast<size_t>(span.Right - span.Left);
    Pixels_.resize(width * static_cast<size_t>(span.Bottom - span.Top));
    for (int y = span.Top; y < span.Bottom; ++y)
      std::memcpy(&Pixels_[width * static_cast<size_t>(y - span.Top)], canvas.Row(y) + span.Left,
                  width * 2);
  }
  void Restore(TCanvas565& canvas) const {
    const size_t width = static_cast<size_t>(Span_.Right - Span_.Left);
    for (int y = Span_.Top; y < Span_.Bottom; ++y)
      std::memcpy(canvas.Row(y) + Span_.Left, &Pixels_[width * static_cast<size_t>(y - Span_.Top)],
                  width * 2);
  }

 private:
  TSpan Span_{0, 0, 0, 0};
  std::vector<uint16_t> Pixels_;
};

constexpr size_t kAllocateAheadFrom = size_t{256} << 10;

// The frame files written so far, removed again when the route gives the file back.
class TWrittenFiles : public TFrameSink {
 public:
  ~TWrittenFiles() override {
    if (Kept_) return;
    for (const std::string& name : Names_) RemoveFile(name);
  }
  bool Write(int number, const uint8_t* header, size_t headerSize, const uint8_t* pixels,
             size_t pixelSize) override {
    const std::string name = FrameFileName(number);
    // Only a file this route creates is written: a name already taken (an earlier run's file, a
    // link, a device) fails the write, so the route gives the file back and the window logic
    // writes it; taking back what the route wrote never removes what was there before.
    TFileHandle file = CreateExclusive(name);
    if (!file.IsOpen()) return false;
    {
      const std::lock_guard<std::mutex> lock(NamesMutex_);
      Names_.push_back(name);
    }
    // A large file's blocks in one request before the write, where the file system takes one:
    // on ext4 this spares the write reserving them a page at a time (about a tenth of the time
    // of a 1 MB file; for files of a few pages the extra call costs more). Where it fails, the
    // write alone decides.
    const size_t size = headerSize + pixelSize;
    if (size >= kAllocateAheadFrom) (void)Preallocate(file, static_cast<int64_t>(size));
    const std::array<std::span<const uint8_t>, 2> parts{std::span(header, headerSize),
                                                        std::span(pixels, pixelSize)};
    const bool complete = WriteGathered(file, parts) == static_cast<int64_t>(size);
    return file.Close() && complete;
  }
  bool ConcurrentWrites() const override { return true; }
  // Only once every write has returned.
  void Keep() { Kept_ = true; }

 private:
  std::mutex NamesMutex_;
  std::vector<std::string> Names_;
  bool Kept_ = false;
};

// Copies the areas of frames first to last (spans holds frame n's at (n - 1) % its size) from
// one canvas onto another of the same size: each area, or the rectangle around them all when
// that is less to copy.
void CopyAreas(const std::vector<TSpan>& spans, int first, int last, const TCanvas565& from,
               TCanvas565& to) {
  const auto copy = [&](const TSpan& span) {
    if (span.Empty()) return;
    const size_t bytes = static_cast<size_t>(span.Right - span.Left) * 2;
    for (int y = span.Top; y < span.Bottom; ++y)
      std::memcpy(to.Row(y) + span.Left, from.Row(y) + span.Left, bytes);
  };
  const auto area = [](const TSpan& span) {
    return span.Empty() ? 0 : int64_t{span.Right - span.Left} * (span.Bottom - span.Top);
  };
  TSpan around{to.Width(), to.Height(), 0, 0};
  int64_t separate = 0;
  for (int n = first; n <= last; ++n) {
    const TSpan& span = spans[static_cast<size_t>(n - 1) % spans.size()];
    if (span.Empty()) continue;
    around = TSpan{std::min(around.Left, span.Left), std::min(around.Top, span.Top),
                   std::max(around.Right, span.Right), std::max(around.Bottom, span.Bottom)};
    separate += area(span);
  }
  if (area(around) <= separate) {
    copy(around);
    return;
  }
  for (int n = first; n <= last; ++n) copy(spans[static_cast<size_t>(n - 1) % spans.size()]);
}

// Canvases when a writer thread takes part: one being composed, one being written by each thread.
constexpr int kWrittenCanvases = 3;

// The canvases of the frames and the writing of their files. Frame n is composed on canvas
// (n - 1) % count and written from it. With one canvas, frame n is written as soon as it is
// composed. With more, a writer thread writes the oldest finished canvas while the route
// composes the next frame on another, and when the canvas the route needs is still waiting for
// its write, the route writes the oldest waiting one itself rather than wait: a file of large
// frames that decode quickly (a screencast) has both cores creating files.
class TFrameWriter {
 public:
  TFrameWriter(TFrameSink& sink, const std::array<uint8_t, kBmpHeaderSize>& header, int count,
               int width, int height, uint16_t fill)
      : Sink_(sink), Header_(header), Width_(width), Height_(height), Fill_(fill) {
    Slots_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) Slots_.push_back(std::make_unique<TSlot>());
    if (count > 1) {
      Thread_ = std::thread([this] { Run(); });
      // The writer runs on the processors other than the one the route's thread is on at the
      // start: both threads are busy for most of the run.
      if (SpinningPays()) KeepApartFromCaller(Thread_);
    }
  }
  TFrameWriter(const TFrameWriter&) = delete;
  TFrameWriter& operator=(const TFrameWriter&) = delete;
  ~TFrameWriter() {
    // A route that gives up leaves the waiting canvases unwritten; the write under way ends first,
    // so that the files can be taken back once this returns.
    {
      const std::lock_guard<std::mutex> lock(Mutex_);
      Stopping_ = true;
      Changed();
    }
    Queued_.notify_all();
    if (Thread_.joinable()) Thread_.join();
  }

  // The canvas to compose frame number on, once no write reads it; nothing after a failed write.
  TCanvas565* Acquire(int number) {
    TSlot& slot = SlotOf(number);
    std::unique_lock<std::mutex> lock(Mutex_);
    while (!Failed_ && slot.Busy) WriteOldestOrWait(lock);
    if (Failed_) return nullptr;
    lock.unlock();
    if (!slot.Canvas) slot.Canvas = std::make_unique<TCanvas565>(Width_, Height_, Fill_);
    return slot.Canvas.get();
  }
  // The frame whose file the canvas of number holds (0: none yet, it holds the backdrop). Only
  // the route's thread changes it.
  int Held(int number) { return SlotOf(number).Frame; }
  const TCanvas565& CanvasOf(int number) { return *SlotOf(number).Canvas; }

  // Frame number is composed on its canvas, which stays untouched until its file is written.
  void Submit(int number) {
    TSlot& slot = SlotOf(number);
    if (!Thread_.joinable()) {
      // One canvas and no other thread: written at once.
      slot.Frame = Submitted_ = number;
      Failed_ |= !Write(slot);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(Mutex_);
      slot.Frame = number;
      slot.Busy = true;
      Waiting_.push_back(&slot);
      Submitted_ = number;
      Changed();
    }
    Queued_.notify_one();
  }
  // Waits for every file to be written; false when one could not be.
  bool Finish() {
    std::unique_lock<std::mutex> lock(Mutex_);
    while (!Failed_ &&
           std::any_of(Slots_.begin(), Slots_.end(), [](const auto& s) { return s->Busy; }))
      WriteOldestOrWait(lock);
    return !Failed_;
  }
  // How many files are written, from the first on without a gap.
  int Written() {
    const std::lock_guard<std::mutex> lock(Mutex_);
    int written = Submitted_;
    for (const auto& slot : Slots_)
      if (slot->Busy) written = std::min(written, slot->Frame - 1);
    return written;
  }

 private:
  struct TSlot {
    // Made when the route first composes on it, which the writer thread then overlaps.
    std::unique_ptr<TCanvas565> Canvas;
    int Frame = 0;
    bool Busy = false;  // waiting for its write, or being written
  };

  TSlot& SlotOf(int number) { return *Slots_[static_cast<size_t>(number - 1) % Slots_.size()]; }

  // With the lock held: writes the oldest waiting canvas, or waits for a write to end.
  void WriteOldestOrWait(std::unique_lock<std::mutex>& lock) {
    if (!Waiting_.empty()) {
      WriteOldest(lock);
      return;
    }
    const uint64_t seen = Changes_.load(std::memory_order_relaxed);
    SpinForChange(lock);
    if (Changes_.load(std::memory_order_relaxed) == seen) Written_.wait(lock);
  }
  // With the lock held, which is let go during the write.
  void WriteOldest(std::unique_lock<std::mutex>& lock) {
    TSlot* slot = Waiting_.front();
    Waiting_.pop_front();
    lock.unlock();
    const bool ok = Write(*slot);
    lock.lock();
    slot->Busy = false;
    Failed_ |= !ok;
    Changed();
    Written_.notify_all();
  }
  // Without the lock: the sink is called outside it.
  bool Write(const TSlot& slot) {
    try {
      return Sink_.Write(slot.Frame, Header_.data(), Header_.size(), slot.Canvas->Bytes(),
                         slot.Canvas->Size());
    } catch (...) {
      return false;
    }
  }
  void Run() {
    std::unique_lock<std::mutex> lock(Mutex_);
    const auto ready = [this] { return Stopping_ || (!Failed_ && !Waiting_.empty()); };
    for (;;) {
      if (!ready()) SpinForChange(lock);
      Queued_.wait(lock, ready);
      if (Stopping_) return;
      WriteOldest(lock);
    }
  }
  // With the lock held, which is let go meanwhile: waits a little while for the other thread to
  // change the state, keeping this processor, before the caller sleeps on a condition. The
  // waits between two writes are short (a write takes a few hundred microseconds); a thread
  // woken from sleep may wait for a processor as long again, longer on a virtual machine.
  void SpinForChange(std::unique_lock<std::mutex>& lock) {
    if (!SpinningPays()) return;
    const uint64_t seen = Changes_.load(std::memory_order_relaxed);
    lock.unlock();
    SpinUntil([&] { return Changes_.load(std::memory_order_acquire) != seen; }, kSpinFor);
    // The other thread changed the state with the lock held and lets it go at once.
    LockSpinning(lock);
  }
  // With the lock held: the other thread may stop spinning.
  void Changed() { Changes_.fetch_add(1, std::memory_order_release); }

  TFrameSink& Sink_;
  const std::array<uint8_t, kBmpHeaderSize> Header_;
  const int Width_, Height_;
  const uint16_t Fill_;
  std::vector<std::unique_ptr<TSlot>> Slots_;
  std::mutex Mutex_;
  std::condition_variable Queued_;   // a canvas waits for its write, or the writer stops
  std::condition_variable Written_;  // a write has ended
  std::deque<TSlot*> Waiting_;       // finished canvases in frame order, not yet being written
  int Submitted_ = 0;
  bool Failed_ = false;
  bool Stopping_ = false;
  // Counts the changes above, read without the lock by a spinning thread.
  std::atomic<uint64_t> Changes_{0};
  static constexpr std::chrono::microseconds kSpinFor{2000};
  std::thread Thread_;
};

std::array<uint16_t, 256> ColorsOf(const TGIFColorMap& table) {
  // Indices past the table draw black, as in the frame's rendered bitmap.
  std::array<uint16_t, 256> colors{};
  for (int i = 0; i < table.ColorCount() && i < 256; ++i) {
    const TGIFColor& c = table.Triples()[i];
    colors[static_cast<size_t>(i)] = Pack565(c.Red, c.Green, c.Blue);
  }
  return colors;
}

TStreamResult Stream(TStream& stream, const TStreamOptions& options, TFrameSink& files) {
  auto image = std::make_unique<TGIFImage>();
  image->SetDecodeBudget(options.DecodeBudget);
  if (image->WantsDither()) throw TNotTaken{};
  image->GIFHeader()->LoadFromStream(stream);
  const int64_t afterHeader = stream.Position();
  const TScan scan = ScanBlocks(stream, *image->GIFHeader());
  stream.SetPosition(afterHeader);
  const int total = static_cast<int>(scan.Frames.size());
  // Frames the window does not show (an empty one ends the pass) are left to it, except for
  // empty frames at the very end of a file that cannot loop.
  int shown = total;
  while (shown > 0 && scan.Frames[static_cast<size_t>(shown) - 1].Empty) --shown;
  if (shown == 0) throw TNotTaken{};
  for (int i = 0; i < shown; ++i)
    if (scan.Frames[static_cast<size_t>(i)].Empty) throw TNotTaken{};
  if (shown < total && scan.Loops) throw TNotTaken{};
  const TGIFColorMap& global = *image->GIFHeader()->GlobalTable();
  const int width = scan.ScreenWidth;
  const int height = scan.ScreenHeight;
  if (width <= 0 || height <= 0) throw TNotTaken{};
  // What this route holds at once is one frame and at most three 16-bit canvases (less than the
  // window's 32-bit screen bitmaps counted below); it may extract a long animation whose frames
  // together pass the budget (the whole-file model refuses those). A frame or a screen that
  // might pass it on its own is refused on both routes alike: such a file is the window's to
  // refuse or play. The estimate counts what the window makes for the largest frame (index
  // buffer, bitmap, mask) and its screen bitmaps, erring on the window's side, which then
  // decides exactly.
  const uint64_t screenBytes = uint64_t{4} * static_cast<uint64_t>(width) * height;
  uint64_t largestFrame = 0;
  for (const TScannedFrame& frame : scan.Frames)
    largestFrame = std::max(largestFrame, static_cast<uint64_t>(frame.Width) * frame.Height);
  if (6 * screenBytes + 3 * largestFrame > options.DecodeBudget) throw TNotTaken{};

  const TColor backdrop = options.Backdrop;
  const uint16_t fill = Pack565(backdrop & 0xFF, (backdrop >> 8) & 0xFF, (backdrop >> 16) & 0xFF);
  const size_t stride = TCanvas565::StrideOf(width);
  const size_t frameBytes = stride * static_cast<size_t>(height);
  const int canvases = files.ConcurrentWrites() && shown > 1 && frameBytes >= options.HandOverFrom
                           ? kWrittenCanvases
                           : 1;
  TFrameWriter writer(files, BmpHeader(width, height, stride), canvases, width, height, fill);
  // Frames without a table of their own draw with the global one; without that, with the first
  // frame's (the picture's palette is the first frame's then).
  std::array<uint16_t, 256> sharedColors = ColorsOf(global);
  TSavedArea saved;
  // The areas of the last frames (frame n's at (n - 1) % canvases): a canvas that holds an
  // earlier frame's picture differs from the latest one only there. And what the previous frame
  // leaves to the next.
  std::vector<TSpan> spans(static_cast<size_t>(canvases), TSpan{0, 0, 0, 0});
  TSpan previousSpan{0, 0, 0, 0};
  uint8_t previousDisposal = disposeKeep;
  bool previousRestores = false;
  int reported = 0;
  const auto report = [&](int written) {
    for (; reported < written; ++reported)
      if (options.OnFrameWritten) options.OnFrameWritten(reported + 1, total);
  };

  TGIFImageList& list = *image->Frames();
  uint8_t b = 0;
  for (int index = 0; index < total; ++index) {
    if (!NextBlockByte(stream, b) || b == kTrailer) throw TNotTaken{};
    stream.Seek(-1, TSeekOrigin::soCurrent);
    auto owned = std::make_unique<TGIFSubImage>(image.get());
    TGIFSubImage* frame = owned.get();
    frame->LoadFromStream(stream);
    list.Append(std::move(owned));
    const TScannedFrame& expected = scan.Frames[static_cast<size_t>(index)];
    // Frames after the last one shown are read all the same: the window refuses a file whose
    // end fails to load.
    if (frame->IsEmpty() != expected.Empty || stream.Position() != expected.End ||
        frame->FrameLeft() != expected.Left || frame->FrameTop() != expected.Top ||
        frame->FrameWidth() != expected.Width || frame->FrameHeight() != expected.Height)
      throw TNotTaken{};
    if (index >= shown) {
      list.DeleteAt(0);
      continue;
    }

    const TGIFColorMap& local = *frame->LocalColorTable();
    if (index == 0 && global.ColorCount() == 0) {
      if (local.ColorCount() == 0) throw TNotTaken{};
      sharedColors = ColorsOf(local);
    }
    const std::array<uint16_t, 256> colors =
        local.ColorCount() > 0 ? ColorsOf(local) : sharedColors;
    const int number = index + 1;
    TCanvas565* canvas = writer.Acquire(number);
    if (canvas == nullptr) throw TNotTaken{};
    const uint8_t disposal = FrameDisposal(*frame);
    const TSpan span = OnScreen(*frame, *canvas);
    const bool restoresPrevious = RestoresPrevious(disposal) && !span.Empty();
    // A frame that covers the whole screen without a transparent colour leaves nothing of the
    // canvas under it, and unless it is to be restored afterwards nothing under it is needed.
    const bool coversAll = !restoresPrevious && span.Left == 0 && span.Top == 0 &&
                           span.Right == width && span.Bottom == height &&
                           TransparentIndexOrNone(*frame) < 0;
    if (number > 1 && !coversAll) {
      // Bring the canvas to the previous frame's picture, then dispose of that frame.
      const int held = writer.Held(number);
      if (held != number - 1)
        CopyAreas(spans, std::max(held, 1), number - 1, writer.CanvasOf(number - 1), *canvas);
      if (previousRestores) {
        saved.Restore(*canvas);
      } else if (RestoresBackground(previousDisposal) && !previousSpan.Empty()) {
        for (int y = previousSpan.Top; y < previousSpan.Bottom; ++y)
          std::fill(canvas->Row(y) + previousSpan.Left, canvas->Row(y) + previousSpan.Right, fill);
      }
    }
    if (restoresPrevious) saved.Save(span, *canvas);
    DrawFrame(*frame, colors, *canvas);
    writer.Submit(number);
    spans[static_cast<size_t>(index) % spans.size()] = span;
    previousSpan = span;
    previousDisposal = disposal;
    previousRestores = restoresPrevious;
    list.DeleteAt(0);
    report(writer.Written());
  }
  if (!writer.Finish()) throw TNotTaken{};
  report(shown);
  return TStreamResult{shown, total};
}

}  // namespace

std::optional<TStreamResult> StreamFrames(TStream& stream, const TStreamOptions& options,
                                          TFrameSink& sink) {
  try {
    return Stream(stream, options, sink);
  } catch (...) {
    // Whatever went wrong (a refusal, damage, a file that cannot be written), the window logic
    // reads the file again and says what it finds.
    return std::nullopt;
  }
}

std::optional<TStreamResult> StreamFrames(const std::string& fileName,
                                          const TStreamOptions& options) {
  TWrittenFiles files;
  std::optional<TStreamResult> result;
  try {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    result = StreamFrames(stream, options, files);
  } catch (...) {
    return std::nullopt;
  }
  if (result) files.Keep();
  return result;
}

}  // namespace gif2bmp
