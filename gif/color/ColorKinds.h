#pragma once
// The colour reduction kinds and dithering algorithms shared by the colour engines, the frame
// import and the image settings.

#include <cstdint>

namespace gif2bmp {

enum ReductionKind : uint8_t {
  reduceNone = 0,
  reduceWindows20 = 1,
  reduceWindowsHalftone = 2,
  reduceWindowsGray = 3,
  reduceMonochrome = 4,
  reduceGrayScale = 5,
  reduceNetscape = 6,
  reduceQuantize = 7,
  reduceQuantizeWindows = 8,
  reduceCustomPalette = 9
};

enum DitherAlgorithm : uint8_t {
  ditherNearest = 0,
  ditherFloydSteinberg = 1,
  ditherStucki = 2,
  ditherSierra = 3,
  ditherJaJuNi = 4,
  ditherSteveArche = 5,
  ditherBurkes = 6
};

}  // namespace gif2bmp
