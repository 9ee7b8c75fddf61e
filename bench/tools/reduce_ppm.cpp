// Reduces a binary PPM picture (P6, 8 bits) to an 8-bit palette picture with ReduceToPalette and
// writes the palette colours of the result as a PPM, for the side-by-side comparison with
// ImageMagick and pngquant (bench/compare_quantize.sh). Prints the time of the reduction alone
// (best of the repeats; the picture is already a 24-bit bitmap) on stderr.
//
// Usage: reduce_ppm [--repeat N] [--kind K] [--dither D] [--bits B] IN.ppm OUT.ppm
//   --kind K    ReductionKind value 1 to 8 (default 7, reduceQuantize)
//   --dither D  DitherAlgorithm value 0 to 6 (default 0, nearest)
//   --bits B    colour bits of reduceQuantize (default 8: 256 colours)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/tools/Ppm.h"
#include "gif/color/Reduce.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

using namespace gif2bmp;

namespace {

int Usage() {
  std::cerr << "usage: reduce_ppm [--repeat N] [--kind K] [--dither D] [--bits B] IN.ppm OUT.ppm\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1, kind = reduceQuantize, dither = ditherNearest, bits = 8;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--kind" && i + 1 < argc) {
      kind = std::atoi(argv[++i]);
    } else if (arg == "--dither" && i + 1 < argc) {
      dither = std::atoi(argv[++i]);
    } else if (arg == "--bits" && i + 1 < argc) {
      bits = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2 || kind < reduceWindows20 || kind > reduceQuantizeWindows ||
      dither < ditherNearest || dither > ditherBurkes)
    return Usage();

  ppm::TPpm picture;
  if (!ppm::ReadPpm(files[0], picture)) {
    std::cerr << "reduce_ppm: cannot read " << files[0] << " as an 8-bit binary PPM\n";
    return 1;
  }
  const int w = picture.Width, h = picture.Height;
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = source.ScanLine(y);
    const uint8_t* rgb = picture.Rgb.data() + size_t(3) * size_t(w) * size_t(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = rgb[3 * x + 2];
      row[3 * x + 1] = rgb[3 * x + 1];
      row[3 * x + 2] = rgb[3 * x];
    }
  }

  std::unique_ptr<TBitmap> result;
  double best = 1e30;
  for (int run = 0; run < repeat; ++run) {
    const auto start = std::chrono::steady_clock::now();
    result = ReduceToPalette(source, static_cast<ReductionKind>(kind),
                             static_cast<DitherAlgorithm>(dither), bits, nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  if (result->Empty()) {
    std::cerr << "reduce_ppm: the reduction gave no picture\n";
    return 1;
  }

  TPaletteEntry entries[256] = {};
  const unsigned count = GetPaletteEntries(result->Palette(), 0, 256, entries);
  for (int y = 0; y < h; ++y) {
    const uint8_t* indices = result->ScanLine(y);
    uint8_t* rgb = picture.Rgb.data() + size_t(3) * size_t(w) * size_t(y);
    for (int x = 0; x < w; ++x) {
      const TPaletteEntry& e = entries[indices[x] < count ? indices[x] : 0];
      rgb[3 * x] = e.peRed;
      rgb[3 * x + 1] = e.peGreen;
      rgb[3 * x + 2] = e.peBlue;
    }
  }
  if (!ppm::WritePpm(files[1], picture)) {
    std::cerr << "reduce_ppm: cannot write " << files[1] << "\n";
    return 1;
  }
  std::fprintf(stderr, "reduce_ms=%.3f mpix_per_s=%.1f\n", best * 1e3,
               double(w) * double(h) / best / 1e6);
  return 0;
}
