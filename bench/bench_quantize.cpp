// Colour reduction of a 1920×1080 true-colour picture, in pixels per second: the octree alone
// (256 colours from every pixel), and ReduceToPalette end to end (palette, lookup, engine, the
// 8-bit result) for the optimised palette with Floyd–Steinberg and the web palette by nearest
// colour, among others; the quality palette and the stable dither on their own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/color/QualityPalette.h"
#include "gif/color/Quantizer.h"
#include "gif/color/Reduce.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A photo-like 24-bit bitmap: per component a smooth field (random values on a coarse lattice,
// interpolated with a smooth step) over a vertical light falloff, plus sensor noise; a sky band
// at the top with faint noise.
const TBitmap& Photo() {
  static const std::unique_ptr<TBitmap> bitmap = [] {
    auto picture = std::make_unique<TBitmap>();
    picture->SetPixelFormat(pf24bit);
    picture->SetSize(kWidth, kHeight);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> level(40.0f, 220.0f);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    constexpr int kCell = 120, kCellsX = kWidth / kCell + 2, kCellsY = kHeight / kCell + 2;
    std::array<std::vector<float>, 3> lattice;
    for (auto& component : lattice) {
      component.resize(size_t{kCellsX} * kCellsY);
      for (float& v : component) v = level(rng);
    }
    const auto smooth = [](float t) { return t * t * (3.0f - 2.0f * t); };
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = picture->ScanLine(y);
      const int cy = y / kCell;
      const float ty = smooth(float(y % kCell) / kCell);
      const float light = 0.75f + 0.25f * float(y) / kHeight;
      for (int x = 0; x < kWidth; ++x) {
        const int cx = x / kCell;
        const float tx = smooth(float(x % kCell) / kCell);
        for (int c = 0; c < 3; ++c) {
          float v;
          if (y < kHeight / 5) {
            v = (c == 2 ? 235.0f : c == 1 ? 190.0f : 150.0f) - 0.1f * y + 0.3f * noise(rng);
          } else {
            const std::vector<float>& l = lattice[c];
            const auto at = [&](int i, int j) { return l[size_t(j) * kCellsX + size_t(i)]; };
            const float top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * tx;
            const float bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * tx;
            v = (top + (bottom - top) * ty) * light + noise(rng);
          }
          // Components in DIB order: blue, green, red.
          row[3 * x + 2 - c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
      }
    }
    return picture;
  }();
  return *bitmap;
}

void BM_OctreeBuild(benchmark::State& state) {
  const TBitmap& photo = Photo();
  TRGBQuad table[256];
  for (auto _ : state) {
    TColorQuantizer quantizer(256, 8);
    for (int y = 0; y < kHeight; ++y) quantizer.AddRow(photo.ScanLine(y), kWidth);
    quantizer.ReadColorTable(table);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_OctreeBuild)->Name("BM_OctreeBuild/1920x1080/256")->Unit(benchmark::kMillisecond);

void BM_Reduce(benchmark::State& state, ReductionKind kind, DitherAlgorithm dither) {
  const TBitmap& photo = Photo();
  for (auto _ : state) {
    std::unique_ptr<TBitmap> result = ReduceToPalette(photo, kind, dither, 8, nullptr);
    benchmark::DoNotOptimize(result->ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

const bool kRegistered = [] {
  struct TCase {
    const char* Name;
    ReductionKind Kind;
    DitherAlgorithm Dither;
  };
  const TCase cases[] = {
      {"Quantize/FloydSteinberg", reduceQuantize, ditherFloydSteinberg},
      {"Quantize/Nearest", reduceQuantize, ditherNearest},
      {"Netscape/Nearest", reduceNetscape, ditherNearest},
      {"Netscape/FloydSteinberg", reduceNetscape, ditherFloydSteinberg},
      {"QuantizeWindows/FloydSteinberg", reduceQuantizeWindows, ditherFloydSteinberg},
      {"GrayScale/Nearest", reduceGrayScale, ditherNearest},
  };
  for (const TCase& c : cases)
    benchmark::RegisterBenchmark((std::string("BM_Reduce/1920x1080/") + c.Name).c_str(), BM_Reduce,
                                 c.Kind, c.Dither)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

// The quality palette: the weighted histogram of every pixel, the box split and the k-means
// passes; then the stable dither of the picture to that palette (its nearest-colour cache starts
// empty on every run, as in a reduction).
void BM_QualityPaletteBuild(benchmark::State& state) {
  const TBitmap& photo = Photo();
  for (auto _ : state) {
    TQualityPaletteBuilder builder;
    builder.AddPicture(photo);
    std::vector<TPaletteEntry> palette = builder.Build(255);
    benchmark::DoNotOptimize(palette.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_QualityPaletteBuild)
    ->Name("BM_QualityPaletteBuild/1920x1080/255")
    ->Unit(benchmark::kMillisecond);

void BM_StableDither(benchmark::State& state) {
  const TBitmap& photo = Photo();
  TQualityPaletteBuilder builder;
  builder.AddPicture(photo);
  const std::vector<TPaletteEntry> palette = builder.Build(255);
  for (auto _ : state) {
    std::unique_ptr<TBitmap> result =
        DitherStable(photo, palette, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(result->ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_StableDither)
    ->Name("BM_StableDither/1920x1080/quality")
    ->Arg(kDefaultQuality)
    ->Arg(kMaxQuality)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace gif2bmp
