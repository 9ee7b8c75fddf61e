// Fuzz target of the writing side: the input describes a small animation that is built through
// the library's API (frames, colour tables, extensions), saved and loaded again; the whole-image
// optimiser then makes it smaller with options taken from the input, and what it saves (with the
// LZW or the RLE encoder) must load again and play the same pictures at the same times as the
// image did before (equal neighbouring pictures counted as one), and its pixel data must decode
// to the indices the optimised frames hold. A failure aborts with a message on stderr.
//
// Input, one byte after the other (bytes past its end read as 0):
//   options   bits 0-4 the OptimizeOptions; bit 5 the optimised image saves with the RLE
//             encoder; bit 6 reduceCustomPalette instead of reduceNone; bit 7 the image as built
//             saves with the RLE encoder
//   screen    width and height (1 to 32 each), background index
//   global    table count and style (ColorCount, FillTable)
//   frames    count (1 to 8); loop: bit 7 set puts a loop extension of count bits 0-1 in front
//             of frame (bits 2-4) mod the frame count
//   per frame flags: bit 0 a graphic control extension, bits 1-2 its disposal, bit 3
//               transparency, bit 4 interlaced, bit 5 a local table, bit 6 a comment, bit 7 a
//               plain text extension
//             more flags: bit 0 a second control extension, bit 1 waits for user input, bit 2 an
//               application extension nobody knows, bit 3 no pixels (the frame ends the pass),
//               bit 4 the comment after the control extension, bits 5-7 the pixel mode
//               (FillPixels)
//             delay (PickDelay), transparent index, left (bit 7: the frame may reach past the
//             screen), top, width, height (1 to 32), [local table count and style], the pixels,
//             [comment], [plain text], [application data]
// Pictures are compared as the painter composes them on a 32-bit screen, played without a thread
// (but a loop count of 0 for ever, as the window's painter plays it) on a clock that moves on by
// exactly what each wait asks for.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/ByteInput.h"
#include "fuzz/Digest.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFOptimize.h"
#include "gif/graphic/GIFPainter.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/threads/Clock.h"
#include "platform/threads/Thread.h"

using namespace gif2bmp;
using namespace gif2bmp::fuzz;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_write: %s\n", what.c_str());
  std::abort();
}

// ---- building the image

// Colours that the tables share, so that frames with tables of their own can still show the
// colours of the frames before them.
constexpr TColor kPool[16] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                              0xFF00FF, 0xFFFF00, 0x808080, 0xC0C0C0, 0x000080, 0x008000,
                              0x800000, 0x336699, 0x996633, 0x010101};

// 0 to 16 entries for most bytes, 4 to 256 in steps of 4 for the top quarter.
int ColorCount(uint8_t b) { return b < 192 ? b % 17 : (b - 191) * 4; }

// Style bits 0-1: 1, 2, 4 or 16 different colours of the pool, repeated; bits 2-5: where in the
// pool they start; bit 7: every entry a colour of its own.
void FillTable(TGIFColorMap& table, int count, uint8_t style) {
  static constexpr int kDistinct[4] = {1, 2, 4, 16};
  const int distinct = kDistinct[style & 3];
  const int start = (style >> 2) & 15;
  for (int i = 0; i < count; ++i)
    table.AppendColor(style & 0x80
                          ? (static_cast<TColor>(i) * 0x2F1B07u + style * 0x10101u) & 0xFFFFFFu
                          : kPool[(start + i % distinct) % 16]);
}

// Hundredths: 0 to 19 for most bytes (the painter shows below 3 as 3, and 0 as 10), 0 to 1100 in
// steps of 20 for the rest (the painter without a thread stops at 1000).
uint16_t PickDelay(uint8_t b) { return static_cast<uint16_t>(b < 200 ? b % 20 : (b - 200) * 20); }

struct TPlaced {
  TRect At{};
  std::vector<uint8_t> Pixels;
  uint8_t PixelAt(int x, int y, uint8_t otherwise) const {
    if (x < At.Left || x >= At.Right || y < At.Top || y >= At.Bottom) return otherwise;
    return Pixels[static_cast<size_t>(y - At.Top) * At.Width() + (x - At.Left)];
  }
};

// Pixel modes: 0 and 6 one colour; 1 an index per pixel; 2 and 7 the frame before where this one
// covers it (else one colour) with up to 7 pixels changed; 3 stripes; 4 a box on a ground; 5 the
// transparent index with up to 7 other pixels. Indices are taken mod limit.
void FillPixels(TInput& in, TGIFSubImage& frame, int mode, int limit, uint8_t transparent,
                const TPlaced& previous) {
  const int width = frame.FrameWidth(), height = frame.FrameHeight();
  const auto index = [limit](int value) { return static_cast<uint8_t>(value % limit); };
  const auto set = [&](int x, int y, uint8_t value) { frame.PixelRow(y)[x] = value; };
  const auto scatter = [&] {
    for (int n = in.Below(8); n > 0; --n) {
      const int x = in.Below(width), y = in.Below(height);
      set(x, y, index(in.Byte()));
    }
  };
  switch (mode) {
    case 1:
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) set(x, y, index(in.Byte()));
      break;
    case 2:
    case 7: {
      const uint8_t ground = index(in.Byte());
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          set(x, y, index(previous.PixelAt(frame.FrameLeft() + x, frame.FrameTop() + y, ground)));
      scatter();
      break;
    }
    case 3: {
      const uint8_t a = index(in.Byte()), b = index(in.Byte());
      const int across = in.Below(4), down = in.Below(4), width2 = 1 + in.Below(4);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) set(x, y, (x * across + y * down) / width2 % 2 ? a : b);
      break;
    }
    case 4: {
      const uint8_t ground = index(in.Byte()), box = index(in.Byte());
      const int left = in.Below(width), top = in.Below(height);
      const int right = left + 1 + in.Below(width - left),
                bottom = top + 1 + in.Below(height - top);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          set(x, y, x >= left && x < right && y >= top && y < bottom ? box : ground);
      break;
    }
    case 5:
      for (int y = 0; y < height; ++y) std::fill_n(frame.PixelRow(y), width, transparent);
      scatter();
      break;
    default: {
      const uint8_t color = index(in.Byte());
      for (int y = 0; y < height; ++y) std::fill_n(frame.PixelRow(y), width, color);
    }
  }
}

std::string Text(TInput& in) {
  std::string text;
  for (int n = in.Below(20); n > 0; --n) text += static_cast<char>(' ' + in.Below(95));
  return text;
}

void AddControl(TGIFSubImage& frame, uint8_t disposal, uint16_t delay, bool userInput,
                int transparent) {
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetDisposalMode(disposal);
  control->SetDelayHundredths(delay);
  if (userInput) control->Body[1] |= kControlUserInput;
  if (transparent >= 0) {
    control->SetTransparentIndex(static_cast<uint8_t>(transparent));
    control->SetTransparentFlag(true);
  }
  frame.Extensions()->Append(std::move(control));
}

struct TBuilt {
  OptimizeOptions Options = 0;
  bool RleOptimized = false;
  ReductionKind Reduction = reduceNone;
  bool RleOriginal = false;
};

TBuilt Build(TGIFImage& image, TInput& in) {
  TBuilt built;
  const uint8_t options = in.Byte();
  built.Options = options & 0x1F;
  built.RleOptimized = options & 0x20;
  built.Reduction = options & 0x40 ? reduceCustomPalette : reduceNone;
  built.RleOriginal = options & 0x80;

  const int screenWidth = 1 + in.Below(32), screenHeight = 1 + in.Below(32);
  const uint8_t background = in.Byte();
  const int globalCount = ColorCount(in.Byte());
  FillTable(*image.GIFHeader()->GlobalTable(), globalCount, in.Byte());
  image.SetLogicalWidth(screenWidth);
  image.SetLogicalHeight(screenHeight);
  image.GIFHeader()->Screen.SetBackgroundIndex(background);

  const int frames = 1 + in.Below(8);
  const uint8_t loop = in.Byte();
  const int loopFrame = (loop >> 2 & 7) % frames;
  TPlaced previous;
  for (int i = 0; i < frames; ++i) {
    auto owned = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage& frame = *owned;
    image.Frames()->Append(std::move(owned));
    const uint8_t flags = in.Byte(), more = in.Byte();
    const uint16_t delay = PickDelay(in.Byte());
    const uint8_t transparentByte = in.Byte();
    const uint8_t leftByte = in.Byte();
    int left = leftByte & 31, top = in.Below(32);
    int width = 1 + in.Below(32), height = 1 + in.Below(32);
    if (!(leftByte & 0x80)) {
      // Inside the screen, as most animations are.
      left %= image.LogicalWidth();
      top %= image.LogicalHeight();
      width = std::min(width, image.LogicalWidth() - left);
      height = std::min(height, image.LogicalHeight() - top);
    }

    if (loop & 0x80 && i == loopFrame) {
      auto extension = std::make_unique<TGIFAppExtNSLoop>(&frame);
      extension->LoopCount = loop & 3;
      frame.Extensions()->Append(std::move(extension));
    }
    const bool comment = flags & 0x40, commentLast = more & 0x10;
    const auto addComment = [&] {
      auto extension = std::make_unique<TGIFCommentExtension>(&frame);
      for (int n = 1 + in.Below(2); n > 0; --n) extension->TextLines.push_back(Text(in));
      frame.Extensions()->Append(std::move(extension));
    };
    if (comment && !commentLast) addComment();

    // One byte after the other: the order in which arguments are evaluated is not fixed.
    if (flags & 0x20) {
      const int count = ColorCount(in.Byte());
      FillTable(*frame.LocalColorTable(), count, in.Byte());
    }
    const int localCount = frame.LocalColorTable()->ColorCount();
    const int limit = localCount > 0 ? localCount : 1 << image.IndexBits();
    const int transparent = flags & 0x08 ? transparentByte % limit : -1;
    if (flags & 0x01) {
      AddControl(frame, (flags >> 1) & 3, delay, more & 0x02, transparent);
      if (more & 0x01) {
        const uint16_t secondDelay = PickDelay(in.Byte());
        AddControl(frame, static_cast<uint8_t>(~flags >> 1 & 3), secondDelay, false,
                   in.Below(2) ? transparent : -1);
      }
    }
    if (comment && commentLast) addComment();

    frame.SetFrameBounds(left, top, width, height);
    if (flags & 0x10)
      frame.Descriptor.SetImageFlags(frame.Descriptor.ImageFlags() | kImageInterlaced);
    FillPixels(in, frame, more >> 5, limit, static_cast<uint8_t>(std::max(transparent, 0)),
               previous);
    previous.At = frame.FrameRect();
    previous.Pixels.assign(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
    if (more & 0x08) frame.ReleasePixels();

    if (flags & 0x80) {
      auto extension = std::make_unique<TGIFTextExtension>(&frame);
      TGIFTextHeader& header = extension->TextHeader;
      header.SetGridLeft(in.Byte());
      header.SetGridTop(in.Byte());
      header.SetGridWidth(in.Byte());
      header.SetGridHeight(in.Byte());
      header.SetCharWidth(in.Byte());
      header.SetCharHeight(in.Byte());
      header.SetForegroundIndex(in.Byte());
      header.SetBackgroundIndex(in.Byte());
      extension->TextLines.push_back(Text(in));
      frame.Extensions()->Append(std::move(extension));
    }
    if (more & 0x04) {
      auto extension = std::make_unique<TGIFUnknownAppExtension>(&frame);
      const char id[] = "FUZZAPP01.0";
      std::copy(id, id + 11, extension->AppId.begin());
      auto block = std::make_unique<TGIFBlock>(static_cast<uint8_t>(1 + in.Below(8)));
      for (uint8_t& b : block->Bytes) b = in.Byte();
      extension->Blocks.push_back(std::move(block));
      frame.Extensions()->Append(std::move(extension));
    }
  }
  return built;
}

// ---- playing it

// A clock that moves on at once by exactly the time each wait asks for: a painter without a
// thread plays a whole animation in no real time, and every frame starts at its deadline.
class TJumpClock : public ITimeSource {
 public:
  uint32_t Now() override { return Now_; }
  bool WaitUntil(std::unique_lock<std::mutex>& /*lock*/, std::condition_variable& /*cv*/,
                 uint32_t timeoutMs, const std::function<bool()>& ready) override {
    if (ready()) return true;
    if (timeoutMs == INFINITE) Fail("the painter waits without end");
    Now_ += timeoutMs;
    return ready();
  }

 private:
  uint32_t Now_ = 1000;
};

// (picture, clock reading when it was painted), one per painted frame.
using TPlayback = std::vector<std::pair<uint64_t, uint32_t>>;

// Pictures painted later than this after the first are not looked at (milliseconds): three
// rounds of the frames' display times, and no more than a minute.
constexpr uint32_t kTimeCap = 60000;

uint32_t TimeCap(const TGIFImage& image) {
  uint32_t round = 0;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i)
    round += static_cast<uint32_t>(
        std::min(ShownDelay(*image.Frames()->Frame(i)), TGIFPainter::MaximumFrameDelay) *
        TGIFPainter::DelayUnitMs);
  return std::min(kTimeCap, 3 * round + TGIFPainter::DelayUnitMs);
}

// The painter on a thread (the window's) plays an animation whose loop count is 0 for ever;
// without a thread it plays it once, unless drawLoopForever is set. For ever, as the window does,
// when the first pass reaches the frame with the loop extension (no frame before it is empty).
bool LoopsForever(const TGIFImage& image) {
  const int loopFrame = FirstLoopFrame(*image.Frames());
  if (loopFrame < 0 || LoopExtensionOf(*image.Frames()->Frame(loopFrame))->LoopCount != 0)
    return false;
  for (int i = 0; i <= loopFrame; ++i)
    if (image.Frames()->Frame(i)->IsEmpty()) return false;
  return true;
}
constexpr TColor kBackdrop = 0xF0F0F0;

uint64_t PictureDigest(TBitmap& picture) {
  const int width = picture.Width(), height = picture.Height();
  TBitmap copy;
  copy.Canvas().CopyMode = SRCCOPY;
  copy.SetPixelFormat(pf24bit);
  copy.SetSize(width, height);
  const TRect all{0, 0, width, height};
  copy.Canvas().CopyRect(all, picture.Canvas(), all);
  TDigest digest;
  for (int y = 0; y < height; ++y) digest.Add(copy.ScanLine(y), static_cast<size_t>(width) * 3);
  return digest.Value;
}

// Plays the image through the painter on this thread and records each picture with its time,
// for timeCap milliseconds at most; an image drawn still gives one picture.
TPlayback Play(TGIFImage& image, uint32_t timeCap) {
  TJumpClock clock;
  SetTimeSource(&clock);
  const auto restoreClock = ScopeExit([] { SetTimeSource(nullptr); });
  image.PlaybackSpeed = 100;
  image.SetDrawFlags(static_cast<DrawFlagSet>((image.DrawFlags() & ~drawThreaded) |
                                              (LoopsForever(image) ? drawLoopForever : 0)));
  TPlayback seen;
  image.OnFramePainted = [&](TObject* sender) {
    if (!seen.empty() && TimeGetTime() - seen.front().second > timeCap) {
      static_cast<TGIFPainter*>(sender)->RequestStop();
      return;
    }
    TBitmap* screen = image.ScreenBitmap();
    seen.emplace_back(screen != nullptr ? PictureDigest(*screen) : 0, TimeGetTime());
  };
  const int width = image.LogicalWidth(), height = image.LogicalHeight();
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(width, height);
  target.Canvas().Brush.Color = kBackdrop;
  target.Canvas().FillRect(TRect{0, 0, width, height});
  image.RenderTo(target.Canvas(), TRect{0, 0, width, height});
  image.OnFramePainted = nullptr;
  if (seen.empty()) seen.emplace_back(PictureDigest(target), 0);
  return seen;
}

// Equal neighbouring pictures become one; times become offsets from the first picture.
TPlayback Merged(const TPlayback& playback) {
  TPlayback merged;
  for (const auto& [picture, time] : playback)
    if (merged.empty() || merged.back().first != picture)
      merged.emplace_back(picture, time - playback.front().second);
  return merged;
}

std::string Describe(const TPlayback& playback) {
  std::string text;
  for (const auto& [picture, time] : playback) {
    char entry[48];
    std::snprintf(entry, sizeof entry, " %08x@%u", static_cast<unsigned>(picture >> 32), time);
    text += entry;
  }
  return text;
}

// ---- saving and loading

std::vector<uint8_t> Save(TGIFImage& image, bool rle) {
  image.SaveEncoder = rle ? compressRLE : compressLZW;
  TMemoryStream out;
  image.SaveToStream(out);
  return out.Bytes();
}

std::unique_ptr<TGIFImage> Load(const std::vector<uint8_t>& bytes, const char* what) {
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream in(bytes.data(), bytes.size());
  try {
    image->LoadFromStream(in);
  } catch (const GIFException& e) {
    Fail(std::string(what) + " does not load: " + e.Message);
  }
  return image;
}

// The rectangle and pixels of every frame that has pixels, in order.
std::vector<std::pair<TRect, std::vector<uint8_t>>> Pixels(const TGIFImage& image) {
  std::vector<std::pair<TRect, std::vector<uint8_t>>> frames;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFSubImage* frame = image.Frames()->Frame(i);
    if (frame->IsEmpty()) continue;
    frames.emplace_back(
        frame->FrameRect(),
        std::vector<uint8_t>(frame->PixelData(), frame->PixelData() + frame->PixelDataSize()));
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mainThread = (SetMainThread(), true);
  (void)mainThread;

  TInput in(data, size);
  TGIFImage built;
  const TBuilt how = Build(built, in);
  std::vector<uint8_t> original;
  try {
    original = Save(built, how.RleOriginal);
  } catch (const GIFException& e) {
    Fail("the image as built cannot be saved: " + e.Message);
  }

  TPlayback expected;
  uint32_t timeCap = 0;
  try {
    auto before = Load(original, "the image as built");
    timeCap = TimeCap(*before);
    expected = Merged(Play(*before, timeCap));
  } catch (const GIFException&) {
    return 0;  // it cannot be drawn (no colour table at all)
  }

  auto image = Load(original, "the image as built");
  if (image->IsEmpty()) return 0;  // only frames without pixels or extensions: nothing was written
  try {
    Save(*Load(original, "the image as built"), how.RleOptimized);
  } catch (const GIFException&) {
    // Not even the image as loaded can be written: a frame without pixels took away the table
    // whose index bits the pixels of other frames needed (the data keeps its code size).
    return 0;
  }
  const bool refusal = (how.Options & optimizeReduceColors) &&
                       how.Reduction == reduceCustomPalette && !(how.Options & optimizeCleanup);
  try {
    OptimizeImage(*image, how.Options, how.Reduction, ditherNearest, 8);
    if (refusal) Fail("the custom palette reduction without cleanup was not refused");
  } catch (const GIFException& e) {
    // The refusal comes after the other passes, which must have kept the image playing the same.
    if (!refusal || e.Message != "Invalid reduction method")
      Fail("the optimiser failed: " + e.Message);
  }
  std::vector<uint8_t> saved;
  try {
    saved = Save(*image, how.RleOptimized);
  } catch (const GIFException& e) {
    Fail("the optimised image cannot be saved: " + e.Message);
  }
  auto after = Load(saved, "the optimised image");
  if (Pixels(*after) != Pixels(*image))
    Fail(std::string("the saved pixel data decodes to other indices (") +
         (how.RleOptimized ? "RLE" : "LZW") + ")");

  TPlayback played;
  try {
    played = Merged(Play(*after, timeCap));
  } catch (const GIFException& e) {
    Fail("the optimised image cannot be drawn: " + e.Message);
  }
  if (played != expected) {
    char options[64];
    std::snprintf(options, sizeof options, "options 0x%02X%s", how.Options,
                  how.RleOptimized ? ", RLE" : "");
    Fail(std::string("the optimised image plays otherwise (") + options +
         ")\n  before:" + Describe(expected) + "\n  after: " + Describe(played));
  }
  return 0;
}
