// Byte order and the BMP headers: the little-endian fields that every reader and writer of the GIF,
// BMP and ICO formats uses, and the one writer of the BMP file and info headers, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "platform/graphics/BmpFormat.h"

namespace gif2bmp {

namespace {

TEST(LittleEndian, FieldsAreLeastSignificantByteFirstAtAnyOffset) {
  struct Row {
    uint32_t Value;
    int Size;
    std::array<uint8_t, 4> Bytes;
  };
  const Row rows[] = {
      {0x8201, 2, {0x01, 0x82}},
      {0xFFFF, 2, {0xFF, 0xFF}},
      {0xF4438201u, 4, {0x01, 0x82, 0x43, 0xF4}},
      {0x00000080u, 4, {0x80, 0x00, 0x00, 0x00}},
  };
  for (const Row& row : rows) {
    // Unaligned, between bytes that must stay as they are.
    for (size_t at : {size_t{0}, size_t{1}, size_t{3}}) {
      std::vector<uint8_t> buffer(8, 0xAA);
      if (row.Size == 2)
        littleendian::Put16(&buffer[at], static_cast<uint16_t>(row.Value));
      else
        littleendian::Put32(&buffer[at], row.Value);
      std::vector<uint8_t> want(8, 0xAA);
      std::copy_n(row.Bytes.begin(), row.Size, want.begin() + static_cast<long>(at));
      EXPECT_EQ(buffer, want) << std::hex << row.Value << " at " << at;
      EXPECT_EQ(row.Size == 2 ? littleendian::Get16(&buffer[at]) : littleendian::Get32(&buffer[at]),
                row.Value)
          << std::hex << row.Value << " at " << at;
    }
  }
}

TEST(BmpFormat, HeadersAreWrittenWholeWithTheFieldsGiven) {
  // Every byte starts as 0xAA: a field the writers skip would show.
  std::vector<uint8_t> header(kBmpFileHeaderSize + kBmpInfoHeaderSize + kBmpMasksSize + 1, 0xAA);
  PutBmpFileHeader(header.data(), 0x01020304, 66);
  // A negative height (rows stored top-down) and every field that differs between the callers.
  PutBmpInfoHeader(header.data() + kBmpFileHeaderSize,
                   TBmpInfoFields{3, -2, 16, kBiBitfields, 16, 256, 7});
  PutBmpMasks(header.data() + kBmpFileHeaderSize + kBmpInfoHeaderSize, kRgb565Masks);
  const std::vector<uint8_t> want = {
      'B',  'M',  0x04, 0x03, 0x02, 0x01, 0, 0, 0,    0, 66, 0, 0, 0,  // file header
      40,   0,    0,    0,                                             // info header size
      3,    0,    0,    0,                                             // width
      0xFE, 0xFF, 0xFF, 0xFF,                                          // height -2
      1,    0,    16,   0,                                             // planes, bits per pixel
      3,    0,    0,    0,                                             // bit fields
      16,   0,    0,    0,                                             // image size
      0,    0,    0,    0,    0,    0,    0, 0,                        // resolutions
      0,    1,    0,    0,                                             // colours used
      7,    0,    0,    0,                                             // colours important
      0x00, 0xF8, 0,    0,    0xE0, 0x07, 0, 0, 0x1F, 0, 0,  0,        // red, green, blue masks
      0xAA};
  EXPECT_EQ(header, want);
}

}  // namespace

}  // namespace gif2bmp
