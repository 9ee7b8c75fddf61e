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
  // With optimizeMerge: a large frame's merge is judged first on a sample of its rows, and its
  // pixels are encoded whole only when the sample leaves the answer in doubt. Much faster where
  // merges clearly pay or clearly do not; a sample can mislead where they nearly break even.
  optimizeMergeSampled = 0x20,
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

// Before the passes, for images whose frames come with local tables of their own (each picture
// reduced and imported on its own). Defined in GIFTableSharing.cpp.
//
// A frame whose local table is the start of another table can draw with that one instead (its
// indices all lie within its own entries). The table that the most bytes of local tables can go
// into becomes the global table (replacing what it held), and the frames it serves drop theirs
// (and their cached bitmaps and masks): with pictures reduced to one palette that is every
// picture, with fixed palettes every picture of the same kind. Nothing without local tables.
void ShareCommonTable(TGIFImage& image);
// The merge pass makes a frame's unchanged pixels transparent only when the frame has a
// transparent colour or its table has room for one; a global table filled to 256 entries by the
// first frame that took one leaves every other frame without. So the frames after the first that
// draw with the global table get their transparent colour before the merge: one entry that none
// of their pixels uses (another such frame's transparent one, else a new black entry at the end
// of the global table). The cleanup pass drops it again from frames that end up not using it. A
// global table that is full, or filled to a power of two while frames drawing with it keep their
// loaded data, is left as it is (one entry more would widen every code of the frames encoded
// anew, more than merging gains where frames already come merged).
void PrepareTransparentColor(TGIFImage& image);

}  // namespace gif2bmp
