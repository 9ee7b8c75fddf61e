#pragma once
// Row-at-a-time pixel conversions between the bitmap layouts: reading raw values or BGRA colours
// out of a row, packing them back, and the nearest-colour search for indexed targets.

#include <cstdint>
#include <memory>
#include <vector>

namespace gif2bmp {

// How the pixels of one row are stored. Rows are padded to a multiple of 4 bytes.
// Bits1/Bits4: leftmost pixel in the most significant bits of a byte. Rgb555: 0RRRRRGG GGGBBBBB,
// Rgb565: RRRRRGGG GGGBBBBB (little-endian 16-bit words). Bgr24: blue, green, red bytes.
// Bgra32: blue, green, red, alpha bytes.
enum class TPixelLayout : uint8_t { Bits1, Bits4, Bits8, Rgb555, Rgb565, Bgr24, Bgra32 };

constexpr int BitsPerPixel(TPixelLayout layout) {
  switch (layout) {
    case TPixelLayout::Bits1:
      return 1;
    case TPixelLayout::Bits4:
      return 4;
    case TPixelLayout::Bits8:
      return 8;
    case TPixelLayout::Rgb555:
    case TPixelLayout::Rgb565:
      return 16;
    case TPixelLayout::Bgr24:
      return 24;
    case TPixelLayout::Bgra32:
      return 32;
  }
  return 32;
}

constexpr bool IsIndexed(TPixelLayout layout) { return BitsPerPixel(layout) <= 8; }

// Bytes per row of width pixels, padded to a multiple of 4 bytes (64-bit so that callers can
// check the product with the height before they allocate).
constexpr int64_t RowStride(TPixelLayout layout, int64_t width) {
  return (width * BitsPerPixel(layout) + 31) / 32 * 4;
}

// Pixel values as colours: 0xAARRGGBB, i.e. the bytes blue, green, red, alpha in memory.
namespace pixelrows {

// Reads the raw values (indices, packed 16-bit words, 24/32-bit values) of count pixels from x0.
void ReadRaw(TPixelLayout layout, const uint8_t* row, int x0, int count, uint32_t* out);
// Stores raw values of count pixels from x0; other pixels of the row stay as they are.
void WriteRaw(TPixelLayout layout, const uint32_t* values, int count, uint8_t* row, int x0);

// Reads count pixels from x0 as BGRA colours with alpha 0xFF; table holds 2^bits BGRA entries
// for the indexed layouts (ignored otherwise). Bgra32 rows are copied with their alpha byte.
void ReadBgra(TPixelLayout layout, const uint8_t* row, int x0, int count, const uint32_t* table,
              uint32_t* out);
// Packs BGRA colours into the raw values of a direct-colour layout (not Bits1/4/8).
uint32_t BgraToRaw(TPixelLayout layout, uint32_t bgra);
// Packs count BGRA colours into a direct-colour row from pixel x0 (Rgb555 to Bgra32; alpha 0xFF
// for Bgra32).
void WriteBgra(TPixelLayout layout, const uint32_t* bgra, int count, uint8_t* row, int x0);
// The same from the pixels of a Bgra32 row (4 bytes each, blue first) in one pass.
void WriteBgra(TPixelLayout layout, const uint8_t* bgra32, int count, uint8_t* row, int x0);

// Index of the entry nearest to a colour: least squared RGB distance, the lowest index on ties.
int NearestEntry(const uint32_t* table, int count, uint32_t bgra);

// Nearest-entry search with a cache of recent answers, for mapping whole rows onto a colour table.
class TNearestIndexMap {
 public:
  // table: count BGRA entries, copied.
  TNearestIndexMap(const uint32_t* table, int count);
  uint32_t Map(uint32_t bgra);
  void MapRow(const uint32_t* bgra, int count, uint32_t* indices);

 private:
  static constexpr int kCacheBits = 12;
  std::vector<uint32_t> Table_;
  std::unique_ptr<uint32_t[]> CacheKeys_;  // colour | 0x01000000 when the slot is filled
  std::unique_ptr<uint8_t[]> CacheValues_;
};

}  // namespace pixelrows

}  // namespace gif2bmp
