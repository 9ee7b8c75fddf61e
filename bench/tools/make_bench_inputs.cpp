// Writes the benchmark animations as GIF files into a folder, for the side-by-side comparison of
// whole extractors (bench/compare_extractors.sh): those of BenchAnimations.h (written with giflib)
// and the longer ones below, written with the project's own LZW encoder: a dithered 256-colour
// photo, a screencast of large flat areas updated in small rectangles, a full-HD clip of 2 000
// frames and 100 000 frames of one pixel. Prints one line per file: path, width, height, frames.
//
// Usage: make_bench_inputs DIR

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchAnimations.h"
#include "gif/encode/LZWEncoder.h"
#include "platform/core/Streams.h"

using namespace gif2bmp;

namespace {

using Palette = std::vector<std::array<uint8_t, 3>>;

// A GIF file written block by block, straight to disk: the long inputs never sit in memory whole.
class TBenchGifWriter {
 public:
  TBenchGifWriter(const std::filesystem::path& path, int width, int height, const Palette& colors)
      : File_(std::fopen(path.c_str(), "wb")), Path_(path.string()) {
    if (File_ == nullptr) throw std::runtime_error("cannot create " + Path_);
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colors.size())) ++bits;
    Bits_ = std::max(bits, 2);
    Text("GIF89a");
    Word(width);
    Word(height);
    Byte(static_cast<uint8_t>(0x80 | (Bits_ - 1) << 4 | (Bits_ - 1)));  // global table
    Byte(0);
    Byte(0);
    for (int i = 0; i < (1 << Bits_); ++i)
      for (int c = 0; c < 3; ++c)
        Byte(i < static_cast<int>(colors.size()) ? colors[static_cast<size_t>(i)][c] : 0);
    // Loop forever.
    Byte(0x21);
    Byte(0xFF);
    Byte(11);
    Text("NETSCAPE2.0");
    Byte(3);
    Byte(1);
    Word(0);
    Byte(0);
  }
  ~TBenchGifWriter() {
    if (File_ != nullptr) std::fclose(File_);
  }

  // One frame at (left, top) with a graphic control extension: disposal 1 (keep), delay 4.
  void Frame(int left, int top, int width, int height, const uint8_t* pixels) {
    const uint8_t control[] = {0x21, 0xF9, 4, 1 << 2, 4, 0, 0, 0};
    Buffer_.insert(Buffer_.end(), std::begin(control), std::end(control));
    Byte(0x2C);
    Word(left);
    Word(top);
    Word(width);
    Word(height);
    Byte(0);
    TMemoryStream data;
    TLZWEncoder().EncodeFrame(data, Bits_, width, height, false, pixels, 1 << Bits_);
    Buffer_.insert(Buffer_.end(), data.Memory(), data.Memory() + data.Size());
    if (Buffer_.size() > (1u << 20)) Flush();
  }

  void Close() {
    Byte(0x3B);
    Flush();
    if (std::fclose(File_) != 0) throw std::runtime_error("cannot write " + Path_);
    File_ = nullptr;
  }

 private:
  void Byte(uint8_t b) { Buffer_.push_back(b); }
  void Word(int w) {
    Byte(static_cast<uint8_t>(w & 0xFF));
    Byte(static_cast<uint8_t>(w >> 8 & 0xFF));
  }
  void Text(const char* s) {
    while (*s) Byte(static_cast<uint8_t>(*s++));
  }
  void Flush() {
    if (std::fwrite(Buffer_.data(), 1, Buffer_.size(), File_) != Buffer_.size())
      throw std::runtime_error("cannot write " + Path_);
    Buffer_.clear();
  }

  std::FILE* File_;
  std::string Path_;
  int Bits_ = 8;
  std::vector<uint8_t> Buffer_;
};

// 6 × 7 × 6 levels of red, green and blue plus four greys: 256 colours.
Palette PhotoPalette() {
  Palette colors;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b)
        colors.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 255 / 6),
                          static_cast<uint8_t>(b * 51)});
  for (int v : {32, 96, 160, 224})
    colors.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  return colors;
}

// A smooth photo-like picture (overlapping soft blobs and gradients) drifting with the frame
// number, Floyd-Steinberg dithered to PhotoPalette: noisy indices, the hard case for LZW.
void DitheredPhoto(int width, int height, int frame, std::vector<uint8_t>& out) {
  std::vector<float> err(static_cast<size_t>(width + 2) * 3 * 2, 0.0f);
  float* cur = err.data();
  float* next = err.data() + (width + 2) * 3;
  const double t = frame * 0.05;
  for (int y = 0; y < height; ++y) {
    std::fill(next, next + (width + 2) * 3, 0.0f);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double want[3] = {128 + 100 * std::sin(6.0 * u + t) * std::cos(4.0 * v - t * 0.7),
                              128 + 90 * std::sin(5.0 * v + 2.0 * u - t * 1.3),
                              128 + 110 * std::cos(7.0 * (u - 0.5) * (v - 0.4) * 6.0 + t)};
      float* e = cur + (x + 1) * 3;
      int level[3];
      float got[3];
      const int steps[3] = {5, 6, 5};
      for (int c = 0; c < 3; ++c) {
        const float value = std::clamp(static_cast<float>(want[c]) + e[c], 0.0f, 255.0f);
        level[c] = static_cast<int>(std::lround(value * steps[c] / 255.0f));
        got[c] = static_cast<float>(level[c] * 255 / steps[c]);
        const float diff = value - got[c];
        e[3 + c] += diff * 7 / 16;
        next[x * 3 + c] += diff * 3 / 16;
        next[(x + 1) * 3 + c] += diff * 5 / 16;
        next[(x + 2) * 3 + c] += diff / 16;
      }
      out[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>((level[0] * 7 + level[1]) * 6 + level[2]);
    }
    std::swap(cur, next);
  }
}

// Desktop colours: background, window, title bar, text, selection, cursor, panel, border.
Palette ScreenPalette() {
  return {{58, 110, 165},  {250, 250, 250}, {45, 45, 60},    {20, 20, 20},
          {180, 210, 250}, {0, 0, 0},       {230, 230, 235}, {160, 160, 170}};
}

void FillRect(std::vector<uint8_t>& screen, int width, int left, int top, int w, int h,
              uint8_t color) {
  for (int y = top; y < top + h; ++y)
    std::fill_n(screen.begin() + static_cast<long>(y) * width + left, w, color);
}

// A screencast: windows of flat colour on a flat desktop; each frame after the first types a
// line of "text" and moves the cursor, sent as the changed rectangle only, and every 50 frames
// the whole screen changes (another window comes to the front).
void WriteScreencast(const std::filesystem::path& path, int width, int height, int frames) {
  TBenchGifWriter gif(path, width, height, ScreenPalette());
  std::vector<uint8_t> screen(static_cast<size_t>(width) * height);
  uint32_t seed = 12345;
  auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int f = 0; f < frames; ++f) {
    if (f % 50 == 0) {
      std::fill(screen.begin(), screen.end(), 0);
      const int left = 40 + f / 50 * 30 % 120, top = 30 + f / 50 * 20 % 80;
      FillRect(screen, width, left, top, width - 2 * left, height - 2 * top, 1);
      FillRect(screen, width, left, top, width - 2 * left, 24, 2);
      FillRect(screen, width, 0, height - 32, width, 32, 6);
      gif.Frame(0, 0, width, height, screen.data());
      continue;
    }
    // One line of text: glyph-sized blocks of dots, 8 × 12 pixels a letter.
    const int line = f % 50, lineTop = 70 + line * 14 % (height - 140), lineLeft = 60;
    const int lineWidth =
        std::min(width - 2 * lineLeft, 8 * (20 + static_cast<int>(random() % 40)));
    for (int y = lineTop; y < lineTop + 12; ++y)
      for (int x = lineLeft; x < lineLeft + lineWidth; ++x)
        screen[static_cast<size_t>(y) * width + x] =
            (x % 8 != 7 && y - lineTop < 10 && random() % 3 == 0) ? 3 : 1;
    FillRect(screen, width, lineLeft + lineWidth, lineTop, 2, 12, 5);
    std::vector<uint8_t> rect(static_cast<size_t>(lineWidth + 2) * 12);
    for (int y = 0; y < 12; ++y)
      std::copy_n(screen.begin() + static_cast<long>(lineTop + y) * width + lineLeft, lineWidth + 2,
                  rect.begin() + static_cast<long>(y) * (lineWidth + 2));
    gif.Frame(lineLeft, lineTop, lineWidth + 2, 12, rect.data());
  }
  gif.Close();
}

// Full-screen frames of flat bands that slide with the frame number: a long full-HD clip that
// compresses well, so that decoding and writing, not reading, is what it measures.
void WriteLongClip(const std::filesystem::path& path, int width, int height, int frames) {
  TBenchGifWriter gif(path, width, height, ScreenPalette());
  std::vector<uint8_t> screen(static_cast<size_t>(width) * height);
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < height; ++y) {
      const int edge = (y * 3 + f * 7) % width;
      uint8_t* row = screen.data() + static_cast<size_t>(y) * width;
      const uint8_t band = static_cast<uint8_t>((y / 60 + f / 25) % 8);
      std::fill_n(row, edge, band);
      std::fill_n(row + edge, width - edge, static_cast<uint8_t>((band + 3) % 8));
    }
    gif.Frame(0, 0, width, height, screen.data());
  }
  gif.Close();
}

void WriteDitheredPhoto(const std::filesystem::path& path, int width, int height, int frames) {
  TBenchGifWriter gif(path, width, height, PhotoPalette());
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height);
  for (int f = 0; f < frames; ++f) {
    DitheredPhoto(width, height, f, picture);
    gif.Frame(0, 0, width, height, picture.data());
  }
  gif.Close();
}

// One-pixel frames cycling through the colours: the cost per frame, nothing else.
void WriteTinyFrames(const std::filesystem::path& path, int frames) {
  TBenchGifWriter gif(path, 1, 1, ScreenPalette());
  for (int f = 0; f < frames; ++f) {
    const uint8_t pixel = static_cast<uint8_t>(f % 8);
    gif.Frame(0, 0, 1, 1, &pixel);
  }
  gif.Close();
}

struct TGeneratedInput {
  const char* Name;
  int Width, Height, Frames;
  std::function<void(const std::filesystem::path&)> Write;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_inputs DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& desc : bench_inputs::AnimationDescs()) {
    const auto path = dir / (std::string(desc.Name) + ".gif");
    if (!std::filesystem::exists(path)) {
      const std::vector<uint8_t> bytes = bench_inputs::EncodeAnimation(desc);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    std::printf("%s %d %d %d\n", path.c_str(), desc.Width, desc.Height, desc.Frames);
  }
  const std::vector<TGeneratedInput> generated = {
      {"dither-800x600x100", 800, 600, 100,
       [](const auto& path) { WriteDitheredPhoto(path, 800, 600, 100); }},
      {"screencast-800x600x200", 800, 600, 200,
       [](const auto& path) { WriteScreencast(path, 800, 600, 200); }},
      {"1920x1080x2000", 1920, 1080, 2000,
       [](const auto& path) { WriteLongClip(path, 1920, 1080, 2000); }},
      {"1x1x100000", 1, 1, 100000, [](const auto& path) { WriteTinyFrames(path, 100000); }},
  };
  // Files already there are kept: the long ones take a while to make.
  for (const auto& input : generated) {
    const auto path = dir / (std::string(input.Name) + ".gif");
    if (!std::filesystem::exists(path)) {
      const auto partial = dir / (std::string(input.Name) + ".part");
      input.Write(partial);
      std::filesystem::rename(partial, path);
    }
    std::printf("%s %d %d %d\n", path.c_str(), input.Width, input.Height, input.Frames);
  }
  return 0;
}
