#pragma once
// The BMP format named once: the sizes of the file header (BITMAPFILEHEADER) and the info header
// (BITMAPINFOHEADER), the compression kinds, the 5-6-5 and 5-5-5 bit-field masks, and the one
// writer of these headers for every BMP the library and the tools make (TBitmap's save, the DIB
// writer, the icon reader's image part, the command line's frame files).

#include <cstdint>

#include "platform/core/LittleEndian.h"

namespace gif2bmp {

constexpr int kBmpFileHeaderSize = 14;
constexpr int kBmpInfoHeaderSize = 40;
// The three bit-field masks a kBiBitfields picture carries after its info header.
constexpr int kBmpMasksSize = 12;

// ---- compression kinds of the info header
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitfields = 6;

// ---- bit-field masks of 16-bit pixels: red, green, blue
constexpr uint32_t kRgb565Masks[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t kRgb555Masks[3] = {0x7C00, 0x03E0, 0x001F};

// The fields of an info header that differ between the pictures written; the planes are always 1
// and the resolutions 0.
struct TBmpInfoFields {
  int32_t Width = 0;
  int32_t Height = 0;  // positive: the bottom row is stored first
  uint16_t BitCount = 0;
  uint32_t Compression = kBiRgb;
  uint32_t ImageSize = 0;  // bytes of the rows; 0 is allowed for kBiRgb
  uint32_t ColorsUsed = 0;
  uint32_t ColorsImportant = 0;
};

// Writes the kBmpFileHeaderSize bytes of a file header at at: "BM", the size of the whole file,
// two reserved words of 0 and the offset of the rows from the start of the file.
inline void PutBmpFileHeader(uint8_t* at, uint32_t fileSize, uint32_t pixelOffset) {
  at[0] = 'B';
  at[1] = 'M';
  littleendian::Put32(at + 2, fileSize);
  littleendian::Put32(at + 6, 0);
  littleendian::Put32(at + 10, pixelOffset);
}

// Writes the kBmpInfoHeaderSize bytes of an info header at at.
inline void PutBmpInfoHeader(uint8_t* at, const TBmpInfoFields& fields) {
  littleendian::Put32(at + 0, kBmpInfoHeaderSize);
  littleendian::Put32(at + 4, static_cast<uint32_t>(fields.Width));
  littleendian::Put32(at + 8, static_cast<uint32_t>(fields.Height));
  littleendian::Put16(at + 12, 1);
  littleendian::Put16(at + 14, fields.BitCount);
  littleendian::Put32(at + 16, fields.Compression);
  littleendian::Put32(at + 20, fields.ImageSize);
  littleendian::Put32(at + 24, 0);
  littleendian::Put32(at + 28, 0);
  littleendian::Put32(at + 32, fields.ColorsUsed);
  littleendian::Put32(at + 36, fields.ColorsImportant);
}

// Writes the kBmpMasksSize bytes of the masks (red, green, blue) of a kBiBitfields picture.
inline void PutBmpMasks(uint8_t* at, const uint32_t (&masks)[3]) {
  for (int i = 0; i < 3; ++i) littleendian::Put32(at + 4 * i, masks[i]);
}

}  // namespace gif2bmp
