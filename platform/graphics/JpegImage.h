#pragma once
// TJpegImage: a TBitmap read from a JPEG file (through libjpeg-turbo), and the JPEG reader that
// BMP and icon files holding a JPEG use too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

// Whether size bytes at data start as a JPEG file does (FF D8 FF).
bool IsJpegSignature(const uint8_t* data, size_t size);

// Reads the whole JPEG file image of size bytes at data into bitmap: baseline or progressive,
// grey (pf8bit with a grey ramp) or colour (pf24bit), turned as its EXIF orientation says.
// Raises EInvalidGraphic "CMYK JPEG pictures are not supported" for CMYK and YCCK files,
// EPictureTooLarge (see CheckPictureMemory, counting a multi-scan file's coefficients and the
// turned copy) before the pixels are allocated, EInvalidGraphic "JPEG image is not valid: why"
// for a malformed or cut short file; a failed load leaves bitmap as it was.
void LoadJpeg(TBitmap& bitmap, const uint8_t* data, size_t size);

// The EXIF orientation (1 to 8) of the APP1 segment's payload (from "Exif\0\0" on), 1 when it
// has none or a bad one.
int ExifOrientation(const uint8_t* data, size_t size);

// A bitmap that reads JPEG files (LoadFromStream: the rest of the stream, see LoadJpeg) and saves
// them (baseline, colour, quality kJpegSaveQuality). Registered for the extensions jpg and jpeg.
class TJpegImage : public TBitmap {
 public:
  std::string ClassName() const override { return "TJpegImage"; }
  static TGraphicClass StaticClass();
  TGraphicClass GraphicClass() const override { return StaticClass(); }
  // No bytes left empties the bitmap, as for a BMP.
  void LoadFromStream(TStream& stream) override;
  // The picture as a JPEG file (transparency is not kept). Raises EInvalidGraphic for an empty
  // bitmap.
  void SaveToStream(TStream& stream) override;
};

// libjpeg's quality scale (1 to 100) of the files TJpegImage saves.
constexpr int kJpegSaveQuality = 90;

}  // namespace gif2bmp
