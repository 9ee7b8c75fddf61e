#pragma once
// The whole-image optimiser: makes a loaded image smaller before it is saved, while it plays
// exactly as before.

#include <cstdint>

#include "gif/color/ColorKinds.h"

namespace gif2bmp {

class TGIFImage;

// The passes of OptimizeImage, as bits of one byte.
enum OptimizeOption : uint8_t {
  // Crop transparent frames; drop frames that show nothing new.
  optimizeCrop = 0x01,
  // Make the pixels each frame repeats from the picture it is drawn over transparent.
  optimizeMerge = 0x02,
  // Drop transparency no pixel uses, disposal that changes nothing, comments, plain text, unknown
  // application extensions, needless control extensions and trailing empty frames.
  optimizeCleanup = 0x04,
  // Sort the colour tables by use and drop their unused entries.
  optimizeColorMaps = 0x08,
  // No pass of its own: with reduceCustomPalette (and without optimizeCleanup) it is refused.
  optimizeReduceColors = 0x10,
};
using OptimizeOptions = uint8_t;
inline constexpr OptimizeOptions optimizeAll =
    optimizeCrop | optimizeMerge | optimizeCleanup | optimizeColorMaps;

// Runs the chosen passes on the image in place: stops its painters, holds the painter registry
// for the whole run and reports "Optimizing..." progress. The dither algorithm and colour bits are
// accepted for the reduction and not used. Frames it changes lose their cached bitmaps and masks.
// Raises GIFException "Invalid reduction method" for optimizeReduceColors with
// reduceCustomPalette when optimizeCleanup is not set (after the other passes).
void OptimizeImage(TGIFImage& image, OptimizeOptions options, ReductionKind reduction,
                   DitherAlgorithm dither, int colorBits);

}  // namespace gif2bmp
