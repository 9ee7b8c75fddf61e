// The command line's fast route: the library's frame reader gives the layout of the file (frame
// count, frame areas, the screen they grow to) and then its frames one at a time, which the
// library's compositor composes on canvases kept in the frame files' own row order and pixel
// format; this file writes the frame files.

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
#include "gif/frames/GIFFrameReader.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "platform/graphics/BmpFormat.h"
#include "platform/threads/Process.h"
#include "platform/threads/SpinWait.h"

namespace gif2bmp {

namespace {

// The route gives up on this file; the window logic takes it.
struct TNotTaken {};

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

// The memory of one canvas: the screen in the frame files' row order and pixel format.
class TCanvasMemory {
 public:
  explicit TCanvasMemory(size_t size) : Size_(size), Bytes_(Allocate(size), TFree{size}) {}
  uint8_t* Bytes() const { return Bytes_.get(); }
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
  size_t Size_;
  std::unique_ptr<uint8_t[], TFree> Bytes_;
};

constexpr size_t kAllocateAheadFrom = size_t{256} << 10;

// The frame files written so far, removed again when the route gives the file back.
class TWrittenFiles : public TFrameSink {
 public:
  explicit TWrittenFiles(TFrameFormat format) : Format_(format) {}
  ~TWrittenFiles() override {
    if (Kept_) return;
    for (const std::string& name : Names_) RemoveFile(name);
  }
  bool Write(int number, const uint8_t* header, size_t headerSize, const uint8_t* pixels,
             size_t pixelSize) override {
    const std::string name = FrameFileName(number, Format_);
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
  const TFrameFormat Format_;
  std::mutex NamesMutex_;
  std::vector<std::string> Names_;
  bool Kept_ = false;
};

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
  // header: of the BMP files; PNG files (compositor in TCanvasFormat::Rgba8) are compressed at
  // pngLevel as they are written.
  TFrameWriter(TFrameSink& sink, const std::array<uint8_t, kBmpHeaderSize>& header, int count,
               const TGIFCompositor& compositor, int pngLevel)
      : Sink_(sink),
        Header_(header),
        Compositor_(compositor),
        Png_(compositor.Format() == TCanvasFormat::Rgba8),
        RoutePng_(pngLevel),
        ThreadPng_(pngLevel) {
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
  const TGIFCanvas* Acquire(int number) {
    TSlot& slot = SlotOf(number);
    std::unique_lock<std::mutex> lock(Mutex_);
    while (!Failed_ && slot.Busy) WriteOldestOrWait(lock);
    if (Failed_) return nullptr;
    lock.unlock();
    if (!slot.Memory) {
      const size_t stride = Compositor_.CanvasStride(Png_ ? 1 : 4);
      slot.Memory =
          std::make_unique<TCanvasMemory>(stride * static_cast<size_t>(Compositor_.Height()));
      // In the frame files' row order: a BMP file's bottom-up, a PNG file's top-down.
      slot.Canvas = Compositor_.CanvasOver(slot.Memory->Bytes(), stride, /*bottomUp=*/!Png_);
      Compositor_.Clear(slot.Canvas);
    }
    return &slot.Canvas;
  }
  // The frame whose file the canvas of number holds (0: none yet, it holds the backdrop). Only
  // the route's thread changes it.
  int Held(int number) { return SlotOf(number).Frame; }
  const TGIFCanvas& CanvasOf(int number) { return SlotOf(number).Canvas; }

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
    std::unique_ptr<TCanvasMemory> Memory;
    TGIFCanvas Canvas;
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
      if (Png_) {
        // Each thread compresses with a writer of its own.
        TPngWriter& png = std::this_thread::get_id() == Thread_.get_id() ? ThreadPng_ : RoutePng_;
        const TGIFCanvas& canvas = slot.Canvas;
        const std::span<const uint8_t> file = png.Encode(
            TRgbaPicture{canvas.Pixels, canvas.Width, canvas.Height, canvas.Stride, false});
        return Sink_.Write(slot.Frame, nullptr, 0, file.data(), file.size());
      }
      return Sink_.Write(slot.Frame, Header_.data(), Header_.size(), slot.Memory->Bytes(),
                         slot.Memory->Size());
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
  const TGIFCompositor& Compositor_;
  const bool Png_;
  TPngWriter RoutePng_;   // the route's thread's
  TPngWriter ThreadPng_;  // the writer thread's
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

TStreamResult Stream(TStream& stream, const TStreamOptions& options, TFrameSink& files) {
  auto image = std::make_unique<TGIFImage>();
  image->SetDecodeBudget(options.DecodeBudget);
  if (image->WantsDither()) throw TNotTaken{};
  image->GIFHeader()->LoadFromStream(stream);
  TGIFFrameReader reader(stream, *image);
  const TGIFLayout layout = reader.Layout();
  if (!layout.Regular) throw TNotTaken{};
  const int total = static_cast<int>(layout.Frames.size());
  // Frames the window does not show (an empty one ends the pass) are left to it, except for
  // empty frames at the very end of a file that cannot loop.
  int shown = total;
  while (shown > 0 && layout.Frames[static_cast<size_t>(shown) - 1].Empty) --shown;
  if (shown == 0) throw TNotTaken{};
  for (int i = 0; i < shown; ++i)
    if (layout.Frames[static_cast<size_t>(i)].Empty) throw TNotTaken{};
  if (shown < total && layout.Loops) throw TNotTaken{};
  const int width = layout.ScreenWidth;
  const int height = layout.ScreenHeight;
  if (width <= 0 || height <= 0) throw TNotTaken{};
  const bool png = options.Format == TFrameFormat::Png;
  const TCanvasFormat format = png ? TCanvasFormat::Rgba8 : TCanvasFormat::Rgb565;
  const size_t frameBytes =
      CanvasStride(width, format, /*rowAlignment=*/png ? 1 : 4) * static_cast<size_t>(height);
  const int canvases = files.ConcurrentWrites() && shown > 1 &&
                               frameBytes >= (png ? options.HandOverPngFrom : options.HandOverFrom)
                           ? kWrittenCanvases
                           : 1;
  // What this route holds at once is one frame, its canvases and the area under a frame of
  // disposal 3 (at most a canvas), charged to the budget as they are made: it may extract a long
  // animation whose frames together pass the budget (the whole-file model refuses those). A file
  // whose frame or screen size might pass the budget is left to the window, to refuse or play:
  // the route takes a file only when the budget holds what the window holds to draw it one
  // frame at a time (its screen bitmap, painter buffers and target screen beside the largest
  // frame) and the route's own canvases besides.
  const uint64_t windowBytes =
      image->LayoutDrawBytes(layout, /*targetScreens=*/1, TGIFImage::TLayoutHold::OneFrameAtATime);
  // A PNG file is made in memory before it is written, by each thread that writes: at most
  // about a canvas each.
  const int encoders = png ? std::min(canvases, 2) : 0;
  const uint64_t routeBytes = static_cast<uint64_t>(canvases + 1 + encoders) * frameBytes;
  if (windowBytes > image->DecodeBudget() || routeBytes > image->DecodeBudget() - windowBytes)
    throw TNotTaken{};
  TGIFCompositor compositor(width, height, format, options.Backdrop,
                            image->GIFHeader()->GlobalTable(), canvases, image.get());
  TFrameWriter writer(files, BmpHeader(width, height, compositor.CanvasStride(4)), canvases,
                      compositor, options.PngLevel);
  int reported = 0;
  const auto report = [&](int written) {
    for (; reported < written; ++reported)
      if (options.OnFrameWritten) options.OnFrameWritten(reported + 1, total);
  };

  for (int index = 0; index < total; ++index) {
    const std::unique_ptr<TGIFSubImage> frame = reader.ReadFrame();
    if (frame == nullptr) throw TNotTaken{};
    const TGIFFrameLayout& expected = layout.Frames[static_cast<size_t>(index)];
    // Frames after the last one shown are read all the same: the window refuses a file whose
    // end fails to load.
    if (frame->IsEmpty() != expected.Empty || stream.Position() != expected.End ||
        frame->FrameLeft() != expected.Left || frame->FrameTop() != expected.Top ||
        frame->FrameWidth() != expected.Width || frame->FrameHeight() != expected.Height ||
        frame->HasTransparency != expected.Transparent)
      throw TNotTaken{};
    if (index >= shown) continue;
    const int number = index + 1;
    const TGIFCanvas* canvas = writer.Acquire(number);
    if (canvas == nullptr) throw TNotTaken{};
    compositor.Compose(*frame, *canvas, writer.Held(number),
                       number > 1 ? writer.CanvasOf(number - 1) : *canvas);
    writer.Submit(number);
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

std::string FrameFileName(int number, TFrameFormat format) {
  return FrameFileName(number, format == TFrameFormat::Png ? ".png" : ".BMP");
}

std::optional<TStreamResult> StreamFrames(const std::string& fileName,
                                          const TStreamOptions& options) {
  TWrittenFiles files(options.Format);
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
