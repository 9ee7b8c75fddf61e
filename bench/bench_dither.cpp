// Dithering a 1920×1080 true-colour picture to palette indices, in pixels per second: every engine
// through the web lookup, the calling loop pixel by pixel (QuantizePixel, one virtual call per
// pixel) and row by row (QuantizeRow); the nearest engine through every lookup; the cached
// lookups with Floyd–Steinberg. The lookup and the engine are made inside the timed loop, as one
// reduction makes them per picture, so the lookups' caches start cold every time; the clip cases
// keep one lookup for a few similar pictures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/color/ColorLookup.h"
#include "gif/color/Dither.h"
#include "gif/color/FixedPalettes.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A photo-like 24-bit picture (rows of blue, green, red bytes): soft gradients of light and
// colour, sensor noise, and a few flat areas (sky, walls) with faint noise.
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> bgr = [] {
    std::vector<uint8_t> pixels(size_t{3} * kWidth * kHeight);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Wave {
      float Fx, Fy, Phase, Amplitude;
    };
    std::vector<Wave> waves[3];
    for (auto& channel : waves)
      for (int i = 0; i < 4; ++i)
        channel.push_back({unit(rng) * 6.0f / kWidth, unit(rng) * 6.0f / kHeight, unit(rng) * 6.28f,
                           15.0f + unit(rng) * 35.0f});
    struct Flat {
      int X0, Y0, X1, Y1;
      float Rgb[3];
    };
    std::vector<Flat> flats{{0, 0, kWidth, kHeight / 4, {150, 190, 235}}};
    for (int i = 0; i < 5; ++i) {
      const int x = static_cast<int>(unit(rng) * kWidth), y = static_cast<int>(unit(rng) * kHeight);
      flats.push_back({x,
                       y,
                       x + kWidth / 8,
                       y + kHeight / 6,
                       {unit(rng) * 255, unit(rng) * 255, unit(rng) * 255}});
    }
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Flat* flat = nullptr;
        for (const auto& f : flats)
          if (x >= f.X0 && x < f.X1 && y >= f.Y0 && y < f.Y1) flat = &f;
        uint8_t* p = pixels.data() + 3 * (size_t(y) * kWidth + size_t(x));
        for (int c = 0; c < 3; ++c) {
          float v;
          if (flat != nullptr) {
            v = flat->Rgb[c] + 0.25f * noise(rng);
          } else {
            v = 128.0f;
            for (const auto& w : waves[c])
              v += w.Amplitude * std::sin(w.Fx * x + w.Fy * y + w.Phase);
            v += noise(rng);
          }
          p[2 - c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
      }
    return pixels;
  }();
  return bgr;
}

struct TPaletteDeleter {
  void operator()(TGdiPalette* palette) const { DeleteObject(palette); }
};
using TOwnedPalette = std::unique_ptr<TGdiPalette, TPaletteDeleter>;

// 256 colours picked from the picture: what an optimised or caller's palette looks like.
HPALETTE CustomPalette() {
  static const TOwnedPalette palette = [] {
    const std::vector<uint8_t>& bgr = Photo();
    std::mt19937 rng(3);
    std::vector<TPaletteEntry> entries;
    for (int i = 0; i < 256; ++i) {
      const size_t at = 3 * (rng() % (size_t{kWidth} * kHeight));
      entries.push_back({bgr[at + 2], bgr[at + 1], bgr[at], 0});
    }
    return TOwnedPalette(CreatePalette(0x300, entries.data(), 256));
  }();
  return palette.get();
}

HPALETTE HalftonePalette() {
  static const TOwnedPalette palette(BuildHalftonePalette());
  return palette.get();
}

struct TLookupKind {
  const char* Name;
  std::function<std::unique_ptr<TColorLookup>()> Make;
};

const std::vector<TLookupKind>& Lookups() {
  static const std::vector<TLookupKind> lookups = {
      {"web", [] { return std::make_unique<TNetscapeColorLookup>(nullptr); }},
      {"gray", [] { return std::make_unique<TGrayScaleLookup>(nullptr); }},
      {"monochrome", [] { return std::make_unique<TMonochromeLookup>(nullptr); }},
      {"fast_custom256", [] { return std::make_unique<TFastColorLookup>(CustomPalette()); }},
      {"slow_system20",
       [] { return std::make_unique<TSlowColorLookup>(GetStockDefaultPalette()); }},
      {"slow_halftone", [] { return std::make_unique<TSlowColorLookup>(HalftonePalette()); }},
      {"slow_custom256", [] { return std::make_unique<TSlowColorLookup>(CustomPalette()); }},
  };
  return lookups;
}

const char* const kAlgorithmNames[] = {"Nearest", "FloydSteinberg", "Stucki", "Sierra",
                                       "JaJuNi",  "SteveArche",     "Burkes"};

// One picture through a new lookup and engine, by the calling loop pixel by pixel or by rows.
void BM_Dither(benchmark::State& state, DitherAlgorithm algorithm, const TLookupKind* lookupKind,
               bool byRow) {
  const std::vector<uint8_t>& bgr = Photo();
  std::vector<uint8_t> indices(size_t{kWidth} * kHeight);
  const size_t rowBytes = size_t{3} * kWidth;
  for (auto _ : state) {
    std::unique_ptr<TColorLookup> lookup = lookupKind->Make();
    std::unique_ptr<TDitherEngine> engine = CreateDitherEngine(algorithm, kWidth, lookup.get());
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* source = bgr.data() + size_t(y) * rowBytes;
      uint8_t* target = indices.data() + size_t(y) * kWidth;
      if (byRow) {
        engine->QuantizeRow(source, target);
      } else {
        uint8_t red, green, blue;
        for (int x = engine->ScanColumn(); x >= 0 && x < kWidth; x = engine->ScanColumn())
          target[x] = engine->QuantizePixel(source[3 * x + 2], source[3 * x + 1], source[3 * x],
                                            red, green, blue);
      }
      engine->TurnLine();
    }
    benchmark::DoNotOptimize(indices.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

// A slow pan: kClipFrames pictures, each the photo moved kPanStep columns further, through one
// lookup, as a reduction that keeps its lookup from one picture of a clip to the next would run.
// Time per clip; the first picture fills the lookup's cache, the others mostly read it.
constexpr int kClipFrames = 4;
constexpr int kPanStep = 3;

void BM_DitherClip(benchmark::State& state, const TLookupKind* lookupKind) {
  const std::vector<uint8_t>& bgr = Photo();
  const int width = kWidth - kPanStep * (kClipFrames - 1);
  std::vector<uint8_t> indices(size_t(width) * kHeight);
  const size_t rowBytes = size_t{3} * kWidth;
  for (auto _ : state) {
    std::unique_ptr<TColorLookup> lookup = lookupKind->Make();
    for (int frame = 0; frame < kClipFrames; ++frame) {
      std::unique_ptr<TDitherEngine> engine =
          CreateDitherEngine(ditherFloydSteinberg, width, lookup.get());
      for (int y = 0; y < kHeight; ++y) {
        engine->QuantizeRow(bgr.data() + size_t(y) * rowBytes + size_t{3} * kPanStep * frame,
                            indices.data() + size_t(y) * width);
        engine->TurnLine();
      }
      benchmark::DoNotOptimize(indices.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kClipFrames} * width * kHeight);
}

void Register(DitherAlgorithm algorithm, const TLookupKind& lookup, bool byRow) {
  const std::string name = std::string("BM_Dither/1920x1080/") + kAlgorithmNames[algorithm] + "/" +
                           lookup.Name + (byRow ? "/row" : "/pixel");
  benchmark::RegisterBenchmark(name.c_str(), BM_Dither, algorithm, &lookup, byRow)
      ->Unit(benchmark::kMillisecond);
}

const bool kRegistered = [] {
  const TLookupKind& web = Lookups()[0];
  for (int a = ditherNearest; a <= ditherBurkes; ++a)
    for (bool byRow : {false, true}) Register(static_cast<DitherAlgorithm>(a), web, byRow);
  for (size_t i = 1; i < Lookups().size(); ++i) {
    Register(ditherNearest, Lookups()[i], true);
    Register(ditherFloydSteinberg, Lookups()[i], true);
  }
  for (const TLookupKind& lookup : Lookups())
    if (std::string(lookup.Name).rfind("slow_", 0) == 0) {
      const std::string name = std::string("BM_DitherClip/1920x1080x") +
                               std::to_string(kClipFrames) + "/FloydSteinberg/" + lookup.Name;
      benchmark::RegisterBenchmark(name.c_str(), BM_DitherClip, &lookup)
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace

}  // namespace gif2bmp
