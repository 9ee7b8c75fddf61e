#pragma once
// Colour reduction: any bitmap into a new 8-bit palette bitmap, as GIF frames need, by a target
// palette chosen by ReductionKind, its colour lookup and a dithering engine.
// Like everything the library installs, it lives in namespace gif2bmp.

#include <cstdint>
#include <memory>

#include "gif/color/ColorKinds.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

// A new 8-bit bitmap of the source's size holding the source reduced to the kind's palette
// (reduceNone: a 24-bit copy). colorBits: reduceQuantize's 2^colorBits colours. customPalette:
// reduceCustomPalette's palette, only read (not owned, may be null). The source is not changed.
// A kind above reduceCustomPalette, a dither above ditherBurkes or a palette without entries give
// an empty bitmap (Empty() true) and no error. Failures of the palettes, lookups or DIB writer
// propagate. The caller owns the result.
std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& source, ReductionKind kind,
                                         DitherAlgorithm dither, int32_t colorBits,
                                         HPALETTE customPalette);

}  // namespace gif2bmp
