// Fuzz target of the GIF maker: a few small pictures made from the input (32-bit pixels in
// either byte order, 24-bit and 8-bit indexed bitmaps) go through TGIFMaker with a reduction,
// dither, colour count, palette scope and optimiser passes taken from the input. The GIF made must
// load, and play the pictures: at each picture's start time (the display times as the painter
// shows them) the screen shows a pixel wherever one of the pictures so far has drawn one and
// nothing elsewhere, and, where the reduction keeps the colours (no reduction, or an indexed
// bitmap), exactly the pictures drawn one over the other. Every frame starts with a picture and
// the times add up, unless all the pictures came out as one frame: a still picture, shown for
// good. The loop extension is the one asked for, on the first frame (a still picture may drop
// it). A failure aborts with a message on stderr.
//
// Input, one byte after the other (bytes past its end read as 0):
//   reduction  the ReductionKind, mod 12 (reduceCustomPalette and past reduceQuality must be
//              refused)
//   dither     the DitherAlgorithm, mod 9 (past ditherStable must be refused)
//   colours    2 + byte mod 255
//   flags      bits 0-3 the optimiser's passes; bit 4 a palette per picture; bit 5 the RLE
//              encoder; bit 6 no loop extension; bit 7 cancel at the progress report given by
//              the next byte
//   count      pictures: 1 + byte mod 4
//   per picture:
//     kind     bits 0-1 how it is added (RGBA pixels, BGRA pixels, a 24-bit bitmap, an 8-bit
//              bitmap of the pool's colours); bit 2 a transparent rectangle (pixels only); bits 3-5
//              the pixel mode; bit 6 opaque alpha 128 instead of 255 (pixels only)
//     width, height (1 to 24; the mode "the picture before" takes its size), delay (0 to 19),
//     pool (1 to 32 colours, and its seed), the mode's bytes, [the rectangle: left, top, width,
//     height]
//   quality    reduceQuality's quality: byte mod 103 - 1 (-1 to 101, outside 1 to 100 clamped)
// Pixel modes: 0 one colour; 1 a pool colour per pixel; 2 the picture before with up to 7 pixels
// changed; 3 stripes; 4 a box on a ground; 5 a colour of its own per pixel (up to 576 colours: no
// reduction must refuse more than 256); 6 and 7 as 1.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/ByteInput.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFMaker.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/threads/Thread.h"

using namespace gif2bmp;
using gif2bmp::fuzz::TInput;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_make: %s\n", what.c_str());
  std::abort();
}

// ---- the pictures

enum class TSource : uint8_t { RgbaPixels, BgraPixels, Bitmap24, Indexed8 };

// A picture as the maker is given it, in RGBA (alpha 0 or 255: what it means), its delay, and
// whether the maker must keep its colours.
struct TGivenPicture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
  uint16_t Delay = 0;
  TSource Source = TSource::RgbaPixels;
  uint8_t OpaqueAlpha = 255;
};

uint32_t Hash(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352Du;
  value ^= value >> 15;
  value *= 0x846CA68Bu;
  return value ^ (value >> 16);
}

TGivenPicture MakePicture(TInput& in, const TGivenPicture* before) {
  TGivenPicture picture;
  const uint8_t kind = in.Byte();
  picture.Source = static_cast<TSource>(kind & 3);
  const bool pixels =
      picture.Source == TSource::RgbaPixels || picture.Source == TSource::BgraPixels;
  const int mode = (kind >> 3) & 7;
  picture.Width = 1 + in.Below(24);
  picture.Height = 1 + in.Below(24);
  if (mode == 2 && before != nullptr) {
    picture.Width = before->Width;
    picture.Height = before->Height;
  }
  picture.Delay = static_cast<uint16_t>(in.Below(20));
  if (pixels && (kind & 0x40)) picture.OpaqueAlpha = 128;
  const int poolSize = 1 + in.Below(32);
  const uint32_t seed = in.Byte();
  std::vector<uint32_t> pool(poolSize);
  for (int k = 0; k < poolSize; ++k) pool[k] = Hash(seed * 131 + k) & 0xFFFFFF;
  const int width = picture.Width, height = picture.Height;
  std::vector<uint32_t> colors(static_cast<size_t>(width) * height);
  const auto poolColor = [&](int value) { return pool[value % poolSize]; };
  switch (mode) {
    case 0:
      std::fill(colors.begin(), colors.end(), poolColor(in.Byte()));
      break;
    case 2:
      if (before != nullptr) {
        for (size_t i = 0; i < colors.size(); ++i) {
          const uint8_t* p = &before->Rgba[i * 4];
          colors[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        }
        for (int n = in.Below(8); n > 0; --n) {
          const int x = in.Below(width), y = in.Below(height);
          colors[static_cast<size_t>(y) * width + x] = poolColor(in.Byte());
        }
        break;
      }
      [[fallthrough]];
    case 3: {
      const uint32_t a = poolColor(in.Byte()), b = poolColor(in.Byte());
      const int across = in.Below(4), down = in.Below(4), step = 1 + in.Below(4);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          colors[static_cast<size_t>(y) * width + x] = (x * across + y * down) / step % 2 ? a : b;
      break;
    }
    case 4: {
      const uint32_t ground = poolColor(in.Byte()), box = poolColor(in.Byte());
      const int left = in.Below(width), top = in.Below(height);
      const int right = left + 1 + in.Below(width - left);
      const int bottom = top + 1 + in.Below(height - top);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          colors[static_cast<size_t>(y) * width + x] =
              x >= left && x < right && y >= top && y < bottom ? box : ground;
      break;
    }
    case 5:
      for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = Hash(seed * 7919 + static_cast<uint32_t>(i)) & 0xFFFFFF;
      break;
    default:
      for (uint32_t& color : colors) color = poolColor(in.Byte());
  }
  std::vector<bool> hole(colors.size(), false);
  if (pixels && (kind & 0x04)) {
    const int left = in.Below(width), top = in.Below(height);
    const int right = left + 1 + in.Below(width - left);
    const int bottom = top + 1 + in.Below(height - top);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) hole[static_cast<size_t>(y) * width + x] = true;
  }
  for (size_t i = 0; i < colors.size(); ++i)
    picture.Rgba.insert(
        picture.Rgba.end(),
        {static_cast<uint8_t>(colors[i] >> 16), static_cast<uint8_t>(colors[i] >> 8),
         static_cast<uint8_t>(colors[i]), static_cast<uint8_t>(hole[i] ? 0 : 255)});
  return picture;
}

// Adds the picture to the maker as its source says. An 8-bit bitmap takes the first 256 colours
// of the picture as its palette, and the picture becomes what that bitmap shows.
void Add(TGIFMaker& maker, TGivenPicture& p) {
  const int width = p.Width, height = p.Height;
  if (p.Source == TSource::RgbaPixels || p.Source == TSource::BgraPixels) {
    const bool bgra = p.Source == TSource::BgraPixels;
    // Rows 4 bytes longer than the pixels: the stride is followed.
    const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * 4 + 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0x5A);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* from = &p.Rgba[(static_cast<size_t>(y) * width + x) * 4];
        uint8_t* to = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4];
        to[0] = from[bgra ? 2 : 0];
        to[1] = from[1];
        to[2] = from[bgra ? 0 : 2];
        to[3] = from[3] == 0 ? 0 : p.OpaqueAlpha;
      }
    maker.AddPixels(pixels.data(), width, height, stride,
                    bgra ? TPixelOrder::Bgra : TPixelOrder::Rgba, p.Delay);
    return;
  }
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  std::vector<TPaletteEntry> entries;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* from = &p.Rgba[(static_cast<size_t>(y) * width + x) * 4];
      uint8_t* to = bitmap.ScanLine(y) + static_cast<size_t>(x) * 3;
      to[0] = from[2], to[1] = from[1], to[2] = from[0];
      const bool known = std::any_of(entries.begin(), entries.end(), [&](const TPaletteEntry& e) {
        return e.peRed == from[0] && e.peGreen == from[1] && e.peBlue == from[2];
      });
      if (!known && entries.size() < 256) entries.push_back({from[0], from[1], from[2], 0});
    }
  if (p.Source == TSource::Indexed8) {
    TPaletteOwner palette(CreatePalette(0x300, entries.data(), static_cast<int>(entries.size())));
    bitmap.SetPalette(palette.get());
    bitmap.SetPixelFormat(pf8bit);
    std::vector<TPaletteEntry> table(256);
    const unsigned count = GetPaletteEntries(bitmap.Palette(), 0, 256, table.data());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t index = bitmap.ScanLine(y)[x];
        if (index >= count) Fail("the 8-bit bitmap has an index past its palette");
        uint8_t* rgba = &p.Rgba[(static_cast<size_t>(y) * width + x) * 4];
        rgba[0] = table[index].peRed, rgba[1] = table[index].peGreen;
        rgba[2] = table[index].peBlue;
      }
  }
  maker.AddPicture(bitmap, p.Delay);
}

int Shown(int delay) {
  return delay == 0 ? kDefaultFrameDelay : std::max(delay, kMinimumFrameDelay);
}

int DistinctColors(const TGivenPicture& p) {
  std::vector<uint32_t> colors;
  for (size_t i = 0; i < p.Rgba.size(); i += 4)
    colors.push_back(uint32_t{p.Rgba[i]} << 16 | uint32_t{p.Rgba[i + 1]} << 8 | p.Rgba[i + 2]);
  std::sort(colors.begin(), colors.end());
  return static_cast<int>(std::unique(colors.begin(), colors.end()) - colors.begin());
}

// ---- what the GIF plays

struct TShown {
  int Start = 0;
  std::vector<uint8_t> Screen;  // RGBA, alpha 0 where no frame has drawn
};

std::vector<TShown> Play(const TGIFImage& image) {
  TGIFCompositor compositor(image.LogicalWidth(), image.LogicalHeight(), TCanvasFormat::Rgba8, 0,
                            image.GIFHeader()->GlobalTable());
  std::vector<uint8_t> screen(compositor.CanvasStride() * compositor.Height());
  const TGIFCanvas canvas = compositor.CanvasOver(screen.data(), compositor.CanvasStride());
  compositor.Clear(canvas);
  std::vector<TShown> shown;
  int time = 0;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFSubImage& frame = *image.Frames()->Frame(i);
    compositor.Compose(frame, canvas);
    shown.push_back({time, screen});
    time += ShownDelay(frame);
  }
  shown.push_back({time, {}});  // the end
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mainThread = (SetMainThread(), true);
  (void)mainThread;

  TInput in(data, size);
  TGIFMakeOptions options;
  options.Reduction = static_cast<ReductionKind>(in.Below(12));
  options.Dither = static_cast<DitherAlgorithm>(in.Below(9));
  options.Colors = 2 + in.Below(255);
  const uint8_t flags = in.Byte();
  options.Optimize = flags & 0x0F;
  options.Palette = flags & 0x10 ? TPaletteScope::PerFrame : TPaletteScope::Shared;
  options.Encoder = flags & 0x20 ? compressRLE : compressLZW;
  if (flags & 0x40) options.Loop.reset();
  const int cancelAt = flags & 0x80 ? in.Byte() : -1;
  const int count = 1 + in.Below(4);
  std::vector<TGivenPicture> pictures;
  for (int i = 0; i < count; ++i)
    pictures.push_back(MakePicture(in, pictures.empty() ? nullptr : &pictures.back()));
  options.Quality = in.Below(103) - 1;

  const bool refused = options.Reduction == reduceCustomPalette ||
                       options.Reduction > reduceQuality || options.Dither > ditherStable;
  std::unique_ptr<TGIFMaker> owned;
  try {
    owned = std::make_unique<TGIFMaker>(options);
    if (refused) Fail("a reduction the maker cannot make was not refused");
  } catch (const GIFException& e) {
    if (!refused || e.Message != GIFMessage::InvalidReductionMethod)
      Fail("the maker refused its options: " + e.Message);
    return 0;
  }
  TGIFMaker& maker = *owned;
  for (TGivenPicture& picture : pictures) Add(maker, picture);
  bool warned = false;
  maker.OnWarning = [&](const std::string&) { warned = true; };
  int reports = 0;
  std::optional<TGIFMakeStage> cancelled;
  maker.OnProgress = [&](TGIFMakeStage stage, int, int) {
    if (reports++ != cancelAt) return true;
    cancelled = stage;
    return false;
  };

  std::vector<uint8_t> bytes;
  try {
    TMemoryStream out;
    try {
      maker.SaveToStream(out);
      if (cancelled) Fail("the cancel was not kept");
    } catch (const EAbort&) {
      if (!cancelled) Fail("a cancel nobody asked for");
      if (*cancelled != TGIFMakeStage::Writing) {
        // Cancelled while it was made: spent.
        try {
          maker.Make();
        } catch (const EInvalidGraphicOperation&) {
          return 0;
        }
        Fail("a maker cancelled while it made the GIF made it");
      }
      // Only the write was cancelled: the GIF is made and can be written still.
      maker.OnProgress = nullptr;
      out.Clear();
      maker.SaveToStream(out);
    }
    bytes = out.Bytes();
  } catch (const EGIFMakerInput& e) {
    // Only more than 256 colours without a reduction may fail.
    const TGivenPicture& p = pictures.at(static_cast<size_t>(e.Input));
    if (options.Reduction != reduceNone || p.Source == TSource::Indexed8 || DistinctColors(p) < 256)
      Fail("picture " + std::to_string(e.Input) + " failed: " + e.what());
    return 0;
  } catch (const std::exception& e) {
    Fail(std::string("the GIF was not made: ") + e.what());
  }

  TGIFImage image;
  try {
    TMemoryStream saved(bytes.data(), bytes.size());
    image.LoadFromStream(saved);
  } catch (const std::exception& e) {
    Fail(std::string("the GIF made does not load: ") + e.what());
  }
  int width = 0, height = 0;
  for (const TGivenPicture& p : pictures) width = std::max(width, p.Width);
  for (const TGivenPicture& p : pictures) height = std::max(height, p.Height);
  if (image.LogicalWidth() != width || image.LogicalHeight() != height)
    Fail("the screen is not the largest picture's size");
  const int frames = image.Frames()->ItemCount();
  if (frames < 1 || frames > count) Fail("frames that are not the pictures");
  // One frame is a still picture, shown for good: the optimiser's cleanup drops its delay and
  // loop extension.
  const bool still = frames == 1;
  for (int i = 0; i < frames; ++i) {
    const TGIFAppExtNSLoop* loop = LoopExtensionOf(*image.Frames()->Frame(i));
    const bool wanted = i == 0 && options.Loop.has_value();
    if ((loop != nullptr && (!wanted || loop->LoopCount != *options.Loop)) ||
        (loop == nullptr && wanted && !still))
      Fail("the loop extension is not as asked");
  }

  std::vector<TShown> shown = Play(image);
  if (still) shown.back().Start = std::numeric_limits<int>::max();
  std::vector<uint8_t> expected(static_cast<size_t>(width) * height * 4, 0);
  int time = 0;
  size_t at = 0;         // the frame shown at time
  bool lossless = true;  // every picture so far kept its colours
  for (size_t i = 0; i < pictures.size(); ++i) {
    const TGivenPicture& p = pictures[i];
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const uint8_t* pixel = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
        if (pixel[3] != 0)
          std::copy(pixel, pixel + 4, &expected[(static_cast<size_t>(y) * width + x) * 4]);
      }
    while (at + 1 < shown.size() && shown[at + 1].Start <= time) ++at;
    if (at + 1 == shown.size()) Fail("picture " + std::to_string(i) + " is shown after the end");
    const std::vector<uint8_t>& screen = shown[at].Screen;
    const bool keepsColors = options.Reduction == reduceNone || p.Source == TSource::Indexed8;
    for (size_t k = 0; k < expected.size() && !warned; k += 4) {
      if ((screen[k + 3] != 0) != (expected[k + 3] != 0))
        Fail("picture " + std::to_string(i) + ": a pixel is drawn that should not be, or not " +
             "drawn that should");
    }
    lossless = lossless && keepsColors && !warned;
    if (lossless && screen != expected) Fail("picture " + std::to_string(i) + " shows otherwise");
    time += Shown(p.Delay);
  }
  for (size_t k = 0; k + 1 < shown.size(); ++k) {
    int start = 0;
    bool found = false;
    for (const TGivenPicture& p : pictures) {
      found = found || start == shown[k].Start;
      start += Shown(p.Delay);
    }
    if (!found) Fail("frame " + std::to_string(k) + " starts where no picture does");
  }
  if (!still && shown.back().Start != time)
    Fail("the frames' times do not add up to the pictures'");
  return 0;
}
