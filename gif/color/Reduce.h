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
// A kind above reduceCustomPalette (reduceQuality is the maker's: see QualityPalette.h), a dither
// above ditherBurkes or a palette without entries give an empty bitmap (Empty() true) and no
// error. Failures of the palettes, lookups or DIB writer propagate. The caller owns the result.
std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& source, ReductionKind kind,
                                         DitherAlgorithm dither, int32_t colorBits,
                                         HPALETTE customPalette);

// For a picture reduced to the palette of the picture just before it: where it has the colours of
// that picture, it takes the indices that picture was given. Error diffusion carries a change on
// along the row and down the picture, so a picture that differs from the one before in a small
// part is dithered differently far beyond it, and a merge of unchanged pixels finds little left;
// with the previous indices there the same dithered colours stay. now and before: pf24bit pictures;
// beforeIndices and indices: their 8-bit indices, Width() bytes per row. A pixel whose previous
// index is skipIndex (the previous frame's transparent index; -1 for none) keeps its own. False,
// and nothing changed, when the pictures' sizes differ.
bool KeepUnchangedIndices(const TBitmap& now, const TBitmap& before, const uint8_t* beforeIndices,
                          int skipIndex, uint8_t* indices);

}  // namespace gif2bmp
