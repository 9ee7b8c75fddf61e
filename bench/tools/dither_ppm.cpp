// Dithers a binary PPM picture (P6, 8 bits) to the 216-colour web palette with our
// Floyd–Steinberg engine (or another) and writes the delivered colours as a PPM, for the
// side-by-side comparison with ImageMagick (bench/compare_dither.sh). Prints the time of the
// dithering alone (best of the repeats) on stderr.
//
// Usage: dither_ppm [--repeat N] [--levels web|nearest] [--algorithm N] IN.ppm OUT.ppm
//   --levels web      the web lookup's rule, level (c + 3) div 51 (default)
//   --levels nearest  the nearest of the six levels, (c + 25) div 51, for comparison
//   --algorithm N     another engine: its DitherAlgorithm value, 0 to 6 (default 1,
//                     Floyd–Steinberg)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/tools/Ppm.h"
#include "gif/color/ColorLookup.h"
#include "gif/color/Dither.h"

using namespace gif2bmp;

namespace {

using ppm::ReadPpm;
using ppm::TPpm;
using ppm::WritePpm;

// The web cube with each component rounded to the nearest of the six levels.
class TNearestWebLookup final : public TColorLookup {
 public:
  TNearestWebLookup() : TColorLookup(nullptr) { EntryCount_ = 216; }
  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    const uint32_t r = (red + 25u) / 51u, g = (green + 25u) / 51u, b = (blue + 25u) / 51u;
    outRed = static_cast<uint8_t>(51u * r);
    outGreen = static_cast<uint8_t>(51u * g);
    outBlue = static_cast<uint8_t>(51u * b);
    return static_cast<uint8_t>(36u * r + 6u * g + b);
  }
};

int Usage() {
  std::cerr << "usage: dither_ppm [--repeat N] [--levels web|nearest] [--algorithm N] IN.ppm "
               "OUT.ppm\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  bool nearest = false;
  int algorithm = ditherFloydSteinberg;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--levels" && i + 1 < argc) {
      const std::string levels = argv[++i];
      if (levels != "web" && levels != "nearest") return Usage();
      nearest = levels == "nearest";
    } else if (arg == "--algorithm" && i + 1 < argc) {
      algorithm = std::atoi(argv[++i]);
      if (algorithm < ditherNearest || algorithm > ditherBurkes) return Usage();
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();

  TPpm picture;
  if (!ReadPpm(files[0], picture)) {
    std::cerr << "dither_ppm: cannot read " << files[0] << " as an 8-bit binary PPM\n";
    return 1;
  }
  const int w = picture.Width, h = picture.Height;
  // The engines read DIB rows: blue, green, red.
  std::vector<uint8_t> bgr(picture.Rgb.size());
  for (size_t i = 0; i < bgr.size(); i += 3) {
    bgr[i] = picture.Rgb[i + 2];
    bgr[i + 1] = picture.Rgb[i + 1];
    bgr[i + 2] = picture.Rgb[i];
  }

  std::vector<uint8_t> indices(size_t(w) * size_t(h));
  double best = 1e30;
  for (int run = 0; run < repeat; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TColorLookup> lookup;
    if (nearest)
      lookup = std::make_unique<TNearestWebLookup>();
    else
      lookup = std::make_unique<TNetscapeColorLookup>(nullptr);
    std::unique_ptr<TDitherEngine> engine =
        CreateDitherEngine(static_cast<DitherAlgorithm>(algorithm), w, lookup.get());
    for (int y = 0; y < h; ++y) {
      engine->QuantizeRow(bgr.data() + size_t(3) * size_t(w) * size_t(y),
                          indices.data() + size_t(w) * size_t(y));
      engine->TurnLine();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }

  TPpm result{w, h, std::vector<uint8_t>(picture.Rgb.size())};
  for (size_t i = 0; i < indices.size(); ++i) {
    result.Rgb[3 * i] = static_cast<uint8_t>(51 * (indices[i] / 36));
    result.Rgb[3 * i + 1] = static_cast<uint8_t>(51 * (indices[i] / 6 % 6));
    result.Rgb[3 * i + 2] = static_cast<uint8_t>(51 * (indices[i] % 6));
  }
  if (!WritePpm(files[1], result)) {
    std::cerr << "dither_ppm: cannot write " << files[1] << "\n";
    return 1;
  }
  std::fprintf(stderr, "dither_ms=%.3f mpix_per_s=%.1f\n", best * 1e3,
               double(w) * double(h) / best / 1e6);
  return 0;
}
