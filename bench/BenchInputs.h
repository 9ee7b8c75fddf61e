#pragma once
// Frames with natural-looking content for the benchmarks, generated in the program: a synthetic
// photo quantised to 256 colours and a flat-shaded 16-colour cartoon, plus their giflib encodings;
// and a sink that only counts the frame files of the command line's fast route.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "app/StreamRoute.h"
#include "tests/support/GifOracle.h"

namespace gif2bmp {

namespace bench_inputs {

struct BenchFrame {
  uint16_t Width = 0;
  uint16_t Height = 0;
  int BitsPerPixel = 8;
  std::vector<uint8_t> Indices;  // Width × Height colour indices, rows top to bottom
};

// A photo-like frame: soft gradients of light and colour, sensor noise, and a few flat areas
// (sky, walls) where the colour barely changes, quantised to a 3-3-2 palette of 256 colours
// without dithering. LZW strings come out a few pixels long, as in real photographic GIFs.
inline BenchFrame MakePhotoFrame(uint16_t width, uint16_t height, uint32_t seed = 1) {
  BenchFrame frame{width, height, 8, std::vector<uint8_t>(size_t{width} * height)};
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 12.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Wave {
    float Fx, Fy, Phase, Amplitude;
  };
  std::vector<Wave> waves[3];
  for (auto& channel : waves)
    for (int i = 0; i < 4; ++i)
      channel.push_back({unit(rng) * 6.0f / width, unit(rng) * 6.0f / height, unit(rng) * 6.28f,
                         20.0f + unit(rng) * 40.0f});
  struct Flat {
    int X0, Y0, X1, Y1;
    float Rgb[3];
  };
  std::vector<Flat> flats;
  flats.push_back({0, 0, width, height / 4, {150, 190, 235}});  // sky
  for (int i = 0; i < 5; ++i) {
    const int x = static_cast<int>(unit(rng) * width), y = static_cast<int>(unit(rng) * height);
    flats.push_back(
        {x, y, x + width / 8, y + height / 6, {unit(rng) * 255, unit(rng) * 255, unit(rng) * 255}});
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float rgb[3];
      const Flat* flat = nullptr;
      for (const auto& f : flats)
        if (x >= f.X0 && x < f.X1 && y >= f.Y0 && y < f.Y1) flat = &f;
      for (int c = 0; c < 3; ++c) {
        if (flat != nullptr) {
          rgb[c] = flat->Rgb[c] + 0.15f * noise(rng);
        } else {
          float v = 128.0f;
          for (const auto& w : waves[c]) v += w.Amplitude * std::sin(w.Fx * x + w.Fy * y + w.Phase);
          rgb[c] = v + noise(rng);
        }
      }
      const auto level = [](float v, int levels) {
        return std::clamp(static_cast<int>(std::lround(v * (levels - 1) / 255.0f)), 0, levels - 1);
      };
      frame.Indices[size_t(y) * width + x] =
          static_cast<uint8_t>(level(rgb[0], 8) << 5 | level(rgb[1], 8) << 2 | level(rgb[2], 4));
    }
  return frame;
}

// A cartoon-like frame: a banded sky, flat-coloured discs and boxes with dark outlines, 16
// colours. Long runs give long LZW strings.
inline BenchFrame MakeCartoonFrame(uint16_t width, uint16_t height, uint32_t seed = 2) {
  BenchFrame frame{width, height, 4, std::vector<uint8_t>(size_t{width} * height)};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pickX(0, width - 1), pickY(0, height - 1);
  std::uniform_int_distribution<int> pickColour(4, 14), pickSize(8, std::max(9, height / 4));
  for (int y = 0; y < height; ++y)
    std::fill_n(frame.Indices.begin() + ptrdiff_t(y) * width, width,
                static_cast<uint8_t>(y * 4 / std::max<int>(1, height)));
  const auto put = [&](int x, int y, int colour) {
    if (x >= 0 && x < width && y >= 0 && y < height)
      frame.Indices[size_t(y) * width + x] = static_cast<uint8_t>(colour);
  };
  for (int shape = 0; shape < 24; ++shape) {
    const int cx = pickX(rng), cy = pickY(rng), r = pickSize(rng), colour = pickColour(rng);
    const bool disc = shape % 2 == 0;
    for (int y = cy - r - 2; y <= cy + r + 2; ++y)
      for (int x = cx - r - 2; x <= cx + r + 2; ++x) {
        const int dx = x - cx, dy = y - cy;
        const int d = disc ? static_cast<int>(std::sqrt(float(dx * dx + dy * dy)))
                           : std::max(std::abs(dx), std::abs(dy));
        if (d <= r)
          put(x, y, colour);
        else if (d <= r + 2)
          put(x, y, 15);  // outline
      }
  }
  return frame;
}

// The frame as giflib writes it, and its LZW data alone (minimum code size byte through the
// block terminator).
struct EncodedFrame {
  BenchFrame Frame;
  std::vector<uint8_t> Gif;
  std::vector<uint8_t> LzwData;
};

inline EncodedFrame Encode(BenchFrame frame) {
  EncodedFrame encoded;
  encoded.Gif = gif_oracle::EncodeWithGiflib(frame.Indices, frame.Width, frame.Height,
                                             frame.BitsPerPixel, false);
  encoded.LzwData = gif_oracle::FirstFrameLzwData(encoded.Gif);
  encoded.Frame = std::move(frame);
  return encoded;
}

// The two frames the decode and encode benchmarks share: a full-HD photo and a small cartoon.
enum class InputKind { Photo1080p, Cartoon270p };

// The frame of that kind with its giflib encoding, made once per process.
inline const EncodedFrame& Input(InputKind kind) {
  static std::map<InputKind, EncodedFrame> cache;
  auto found = cache.find(kind);
  if (found == cache.end()) {
    BenchFrame frame =
        kind == InputKind::Photo1080p ? MakePhotoFrame(1920, 1080) : MakeCartoonFrame(480, 270);
    found = cache.emplace(kind, Encode(std::move(frame))).first;
  }
  return found->second;
}

// A GIF of many tiny frames, written byte by byte: a 16×16 screen with a 4-colour global table,
// then per frame a graphic control extension (keep, 1/100 s) and a 1×1 image. With transparent,
// index 3 is transparent, frame i lies at (i % 16, i / 16 % 16) and its pixel is i % 4, so every
// fourth frame is fully transparent; otherwise every frame lies at (0, 0) with pixel i / 2 % 4,
// so every other frame repeats the one before. No loop extension: a search for one visits every
// frame. What costs a constant per frame here shows as a flat time per frame.
inline std::vector<uint8_t> TinyFramesGif(int frames, bool transparent = true) {
  std::vector<uint8_t> out;
  const auto append = [&out](std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) out.push_back(b);
  };
  append({'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x81, 0, 0});
  append({0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255});
  for (int i = 0; i < frames; ++i) {
    const auto x = static_cast<uint8_t>(transparent ? i % 16 : 0);
    const auto y = static_cast<uint8_t>(transparent ? i / 16 % 16 : 0);
    const auto pixel = static_cast<uint8_t>(transparent ? i % 4 : i / 2 % 4);
    // 3-bit codes, lowest bits first: clear (4), the pixel, end of information (5).
    const auto codes = static_cast<uint16_t>(4 | pixel << 3 | 5 << 6);
    append({0x21, 0xF9, 4, static_cast<uint8_t>(transparent ? 0x05 : 0x04), 1, 0, 3, 0});
    append({0x2C, x, 0, y, 0, 1, 0, 1, 0, 0});  // image descriptor
    append({2, 2, static_cast<uint8_t>(codes), static_cast<uint8_t>(codes >> 8), 0});  // LZW data
  }
  out.push_back(0x3B);
  return out;
}

// The fast route's frame files handed to nothing: only their bytes are counted. The last pixels
// are kept, so that they count as used (this header does without the benchmark library, for
// bench/tools).
class TCountingSink : public TFrameSink {
 public:
  bool Write(int, const uint8_t*, size_t headerSize, const uint8_t* pixels,
             size_t pixelSize) override {
    LastPixels = pixels;
    Bytes += headerSize + pixelSize;
    return true;
  }
  size_t Bytes = 0;
  const uint8_t* LastPixels = nullptr;
};

}  // namespace bench_inputs

}  // namespace gif2bmp
