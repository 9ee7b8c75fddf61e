// Writes examples/sample.gif, the bundled sample animation: a ball bouncing across a striped sky,
// 12 frames of 96 × 64 pixels that loop forever. The frames carry only the ball's area, with a
// transparent background and disposal 3 (restore what was there before), so the file exercises the
// composition the extractor has to reproduce. Pixel data goes through the project's LZW encoder.
//
// Usage: make_sample OUTPUT.gif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gif/encode/LZWEncoder.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

using namespace gif2bmp;

namespace {

constexpr int kWidth = 96, kHeight = 64, kFrames = 12, kBall = 16;
// Colour table: 0 transparent key (never shown), 1-4 sky stripes, 5 ball, 6 ball shine, 7 ground.
constexpr uint8_t kColors[8][3] = {{0, 0, 0},       {70, 130, 200},  {100, 160, 220},
                                   {140, 190, 235}, {190, 220, 245}, {220, 60, 40},
                                   {255, 210, 190}, {60, 140, 60}};

class Writer {
 public:
  void Byte(uint8_t b) { Bytes.push_back(b); }
  void Word(uint16_t w) {
    Byte(static_cast<uint8_t>(w & 0xFF));
    Byte(static_cast<uint8_t>(w >> 8));
  }
  void Text(const char* s) {
    while (*s) Byte(static_cast<uint8_t>(*s++));
  }
  void Image(int left, int top, int width, int height, const std::vector<uint8_t>& pixels) {
    Byte(0x2C);
    Word(static_cast<uint16_t>(left));
    Word(static_cast<uint16_t>(top));
    Word(static_cast<uint16_t>(width));
    Word(static_cast<uint16_t>(height));
    Byte(0);
    TMemoryStream data;
    TLZWEncoder().EncodeFrame(data, 3, width, height, false, pixels.data(), 8);
    Bytes.insert(Bytes.end(), data.Memory(), data.Memory() + data.Size());
  }
  std::vector<uint8_t> Bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.gif\n");
    return 2;
  }
  Writer gif;
  gif.Text("GIF89a");
  gif.Word(kWidth);
  gif.Word(kHeight);
  gif.Byte(0x80 | 0x20 | 2);  // global table of 8 entries, 3 bits of colour resolution
  gif.Byte(1);
  gif.Byte(0);
  for (const auto& rgb : kColors)
    for (uint8_t c : rgb) gif.Byte(c);
  // Loop forever.
  gif.Byte(0x21);
  gif.Byte(0xFF);
  gif.Byte(11);
  gif.Text("NETSCAPE2.0");
  gif.Byte(3);
  gif.Byte(1);
  gif.Word(0);
  gif.Byte(0);

  // The first frame is the whole background and stays.
  std::vector<uint8_t> sky(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      sky[static_cast<size_t>(y * kWidth + x)] =
          y >= kHeight - 6 ? 7 : static_cast<uint8_t>(1 + y * 4 / (kHeight - 6));
  const uint8_t keep[] = {0x21, 0xF9, 4, 1 << 2, 8, 0, 0, 0};  // disposal 1, 80 ms
  gif.Bytes.insert(gif.Bytes.end(), std::begin(keep), std::end(keep));
  gif.Image(0, 0, kWidth, kHeight, sky);

  // Then the ball, one frame per position; each is undone before the next one is drawn.
  for (int f = 0; f < kFrames; ++f) {
    const double t = static_cast<double>(f) / kFrames;
    const int left = static_cast<int>(t * (kWidth - kBall));
    const int top =
        static_cast<int>((kHeight - 6 - kBall) * (1 - std::fabs(std::sin(t * 2 * M_PI))));
    std::vector<uint8_t> ball(kBall * kBall, 0);
    for (int y = 0; y < kBall; ++y)
      for (int x = 0; x < kBall; ++x) {
        const double dx = x - kBall / 2 + 0.5, dy = y - kBall / 2 + 0.5;
        if (dx * dx + dy * dy <= kBall * kBall / 4.0)
          ball[static_cast<size_t>(y * kBall + x)] =
              (dx + 3) * (dx + 3) + (dy + 3) * (dy + 3) < 8 ? 6 : 5;
      }
    const uint8_t control[] = {0x21, 0xF9, 4, 3 << 2 | 1, 8, 0, 0, 0};  // disposal 3, key 0
    gif.Bytes.insert(gif.Bytes.end(), std::begin(control), std::end(control));
    gif.Image(left, top, kBall, kBall, ball);
  }
  gif.Byte(0x3B);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr ||
      std::fwrite(gif.Bytes.data(), 1, gif.Bytes.size(), out) != gif.Bytes.size()) {
    std::perror(argv[1]);
    return 1;
  }
  std::fclose(out);
  return 0;
}
