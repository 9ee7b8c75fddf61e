#pragma once
// TPngImage: a TBitmap read from a PNG file (through libpng), and the PNG reader that BMP and
// icon files holding a PNG use too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

// Whether size bytes at data start with the 8-byte PNG signature.
bool IsPngSignature(const uint8_t* data, size_t size);

// Reads the whole PNG file image of size bytes at data into bitmap; every colour type and bit
// depth, interlaced or not; gamma, colour profiles and text are ignored. 16-bit channels become
// 8 bits (v / 257 rounded to the nearest). Grey pictures become pf8bit with a grey ramp, palette
// pictures pf8bit with their colours, RGB pf24bit; a picture with alpha (an alpha channel or
// tRNS) becomes pf32bit with its alpha and colours as stored, and AlphaTransparency on when some
// alpha is 0: alpha 0 is transparent, any other alpha opaque. Raises EPictureTooLarge (see
// CheckPictureMemory) before the pixels are allocated, EInvalidGraphic "PNG image is not valid:
// why" for a malformed file; a failed load leaves bitmap as it was.
void LoadPng(TBitmap& bitmap, const uint8_t* data, size_t size);

// A bitmap that reads PNG files (LoadFromStream: the rest of the stream, see LoadPng) and saves
// them (8-bit RGBA, see TPngWriter). Registered for the extension png.
class TPngImage : public TBitmap {
 public:
  std::string ClassName() const override { return "TPngImage"; }
  static TGraphicClass StaticClass();
  TGraphicClass GraphicClass() const override { return StaticClass(); }
  // No bytes left empties the bitmap, as for a BMP.
  void LoadFromStream(TStream& stream) override;
  // The picture as an 8-bit RGBA PNG file: alpha as stored where AlphaTransparency is on, 255
  // elsewhere. Raises EInvalidGraphic for an empty bitmap (a PNG file has at least one pixel).
  void SaveToStream(TStream& stream) override;
};

}  // namespace gif2bmp
