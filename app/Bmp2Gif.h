#pragma once
// The bmp2gif program: BMP, ICO and GIF inputs become the frames of one GIF through the library's
// import, colour reduction, optimiser and encoders, written through a temporary file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gif/color/ColorKinds.h"
#include "gif/encode/GIFCompression.h"
#include "gif/graphic/GIFOptimize.h"

namespace gif2bmp {

// Where the palette of reduced pictures comes from: one octree over every picture, written once
// as the global table; or each picture quantised on its own.
enum class TPaletteScope { Shared, PerFrame };

struct TBuildOptions {
  std::string Output;
  std::vector<std::string> Inputs;
  // Display time of each imported picture (BMP, ICO), hundredths of a second; GIF frames keep
  // their own.
  uint16_t Delay = 10;
  // The loop extension's count as stored (0: for ever); none: no loop extension.
  std::optional<uint16_t> Loop = 0;
  // When set and an input is a GIF, the first GIF input's looping replaces Loop: the count of its
  // first loop extension, or none when it has none (an animation that played once still does).
  bool LoopFromGifInput = true;
  ReductionKind Reduction = reduceQuantize;
  // Colours of a quantised palette: 2 to 256, rounded up to a power of two.
  int Colors = 256;
  TPaletteScope Palette = TPaletteScope::Shared;
  DitherAlgorithm Dither = ditherFloydSteinberg;
  // The decode budget of the images, in MiB; none: DefaultDecodeBudget as it stands.
  std::optional<uint64_t> MaxMemoryMiB;
  OptimizeOptions Optimize = optimizeAll;
  GIFCompression Encoder = compressLZW;
  bool Quiet = false;
};

// The colour bits that hold colors colours (1 to 8).
int ColorBitsFor(int colors);

// Builds the GIF and writes it. Answers the exit code of the program (kExitDone, kExitFailed with
// one line on stderr naming the file and why). OUT is only ever replaced whole: on a failure it is
// as it was before.
int BuildGif(const TBuildOptions& options);

// The whole program: parses the arguments and builds the GIF.
int Bmp2GifMain(int argc, char** argv);

}  // namespace gif2bmp
