#pragma once
// GIF fixtures for the extractor's tests: animations of solid-colour frames over a four-colour
// global table (red, green, blue, white), written with the project's own LZW encoder.

#include <cstdint>
#include <optional>
#include <vector>

#include "gif/encode/LZWEncoder.h"
#include "gif/model/GIFExtension.h"
#include "platform/core/Streams.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace app_fixtures {

enum : uint8_t { kRed = 0, kGreen = 1, kBlue = 2, kWhite = 3 };
constexpr uint8_t kPalette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

struct Frame {
  uint16_t Left = 0, Top = 0, Width = 0, Height = 0;  // 0 × 0: the whole screen
  uint8_t Index = kRed;                               // every pixel
  uint8_t Disposal = disposeKeep;
  std::optional<uint8_t> Transparent;  // transparent colour index
  uint16_t Delay = 3;                  // hundredths; the painter's minimum
};

// A frame of one colour over the whole screen.
inline Frame Whole(uint8_t index, uint16_t delay = 3) {
  Frame f;
  f.Index = index;
  f.Delay = delay;
  return f;
}
// A frame of one colour over part of the screen.
inline Frame FrameAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t index) {
  Frame f = Whole(index);
  f.Left = left;
  f.Top = top;
  f.Width = width;
  f.Height = height;
  return f;
}

struct Animation {
  uint16_t Width = 4, Height = 4;
  std::vector<Frame> Frames;
  std::optional<uint16_t> Loop;  // loop extension with this count
  bool TrailingComment = false;  // a comment after the last image: an empty last frame
};

inline std::vector<uint8_t> Encode(const Animation& a) {
  GifBuilder gif;
  gif.Text("GIF89a").Word(a.Width).Word(a.Height).Byte(0x81).Byte(kWhite).Byte(0);
  for (const auto& rgb : kPalette) gif.Byte(rgb[0]).Byte(rgb[1]).Byte(rgb[2]);
  if (a.Loop) gif.Loop(*a.Loop);
  for (const Frame& f : a.Frames) {
    const uint16_t w = f.Width ? f.Width : a.Width;
    const uint16_t h = f.Height ? f.Height : a.Height;
    const uint8_t flags = static_cast<uint8_t>(f.Disposal << 2 | (f.Transparent ? 1 : 0));
    gif.GraphicControl(flags, f.Delay, f.Transparent.value_or(0));
    gif.Descriptor(f.Left, f.Top, w, h);
    const std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, f.Index);
    TMemoryStream data;
    TLZWEncoder().EncodeFrame(data, 2, w, h, false, pixels.data(), 4);
    const auto* bytes = static_cast<const uint8_t*>(data.Memory());
    gif.Raw(std::vector<uint8_t>(bytes, bytes + data.Size()));
  }
  if (a.TrailingComment) gif.Comment({"made by the tests"});
  gif.Trailer();
  return gif.Bytes();
}

// Three whole-screen frames: red, green, blue.
inline Animation ThreeColours() {
  Animation a;
  a.Frames = {Whole(kRed), Whole(kGreen), Whole(kBlue)};
  return a;
}

}  // namespace app_fixtures

}  // namespace gif2bmp
