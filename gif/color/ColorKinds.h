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
  reduceCustomPalette = 9,
  // A palette made for fidelity per byte (see QualityPalette.h); the maker builds it over every
  // picture of an animation, so ReduceToPalette, which sees one picture, leaves it out.
  reduceQuality = 10
};

enum DitherAlgorithm : uint8_t {
  ditherNearest = 0,
  ditherFloydSteinberg = 1,
  ditherStucki = 2,
  ditherSierra = 3,
  ditherJaJuNi = 4,
  ditherSteveArche = 5,
  ditherBurkes = 6,
  // Error diffusion that leaves flat areas and small errors alone (DitherStable); made for
  // reduceQuality's palette, it has no TDitherEngine.
  ditherStable = 7
};

}  // namespace gif2bmp
