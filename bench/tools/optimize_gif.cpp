// Loads a GIF, runs the whole-image optimiser with every pass and writes the result, for the
// side-by-side comparison with gifsicle -O2 (bench/compare_optimize.sh). Prints on stdout the
// bytes written and the time of optimise + save (best of the repeats; each repeat starts again
// from the file as loaded, since the optimiser changes the image in place).
//
// Usage: optimize_gif [--repeat N] IN.gif OUT.gif
// Output: bytes=N optimize_save_ms=T load_ms=T

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFOptimize.h"
#include "platform/core/Streams.h"

using namespace gif2bmp;

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Usage() {
  std::fprintf(stderr, "usage: optimize_gif [--repeat N] IN.gif OUT.gif\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (!arg.empty() && arg[0] == '-')
      return Usage();
    else
      files.push_back(argv[i]);
  }
  if (files.size() != 2) return Usage();

  std::ifstream in(files[0], std::ios::binary);
  const std::vector<uint8_t> original{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  if (!in.is_open() || original.empty()) {
    std::fprintf(stderr, "optimize_gif: cannot read %s\n", files[0]);
    return 1;
  }

  try {
    std::vector<uint8_t> saved;
    double bestLoad = 1e30, bestOptimizeSave = 1e30;
    for (int run = 0; run < repeat; ++run) {
      auto start = Clock::now();
      TGIFImage image;
      TMemoryStream source(original.data(), original.size());
      image.LoadFromStream(source);
      bestLoad = std::min(bestLoad, MillisecondsSince(start));

      start = Clock::now();
      OptimizeImage(image, optimizeAll, reduceNone, ditherNearest, 8);
      TMemoryStream out;
      image.SaveToStream(out);
      bestOptimizeSave = std::min(bestOptimizeSave, MillisecondsSince(start));
      saved = out.Bytes();
    }
    std::ofstream file(files[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(saved.data()),
               static_cast<std::streamsize>(saved.size()));
    if (!file) {
      std::fprintf(stderr, "optimize_gif: cannot write %s\n", files[1]);
      return 1;
    }
    std::printf("bytes=%zu optimize_save_ms=%.3f load_ms=%.3f\n", saved.size(), bestOptimizeSave,
                bestLoad);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "optimize_gif: %s: %s\n", files[0], error.what());
    return 1;
  }
  return 0;
}
