/*
 * Converts runs of pixels between the bytes of a bitmap row and 32-bit values. The values take two
 * forms: raw ones as stored (palette indices or packed colours) and colours with blue in the
 * lowest byte and alpha in the highest. Colours go into direct-colour rows through WriteBgra; for
 * indexed rows TNearestIndexMap first turns them into indices, which WriteRaw then stores.
 * Positions and counts are in pixels, and the caller must keep them within the row and the
 * buffers.
 */
#include "platform/graphics/PixelRows.h"

#include <cstring>

#include "platform/core/LittleEndian.h"

namespace gif2bmp {

namespace pixelrows {
namespace {

using littleendian::Get16;
using littleendian::Get32;
using littleendian::Put16;
using littleendian::Put32;

// 5 or 6 bits widened to 8 by repeating the top bits, so that full scale stays full scale.
inline uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
// Six bits: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
inline uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

// Bit 15 is ignored and the result is opaque: 0x7C00 becomes 0xFFFF0000.
inline uint32_t Bgra555(uint32_t v) {
  return 0xFF000000u | (Widen5((v >> 10) & 31) << 16) | (Widen5((v >> 5) & 31) << 8) |
         Widen5(v & 31);
}
inline uint32_t Bgra565(uint32_t v) {
  return 0xFF000000u | (Widen5((v >> 11) & 31) << 16) | (Widen6((v >> 5) & 63) << 8) |
         Widen5(v & 31);
}
// Each shift brings a channel's top five bits into place and the mask drops the rest, alpha
// included; red moves from bits 23-19 to 14-10. Low bits are cut, not rounded, so a colour widened
// by Bgra555 packs back to the same value.
inline uint32_t Pack555(uint32_t c) {
  return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x03E0) | ((c >> 3) & 0x001F);
}
// As Pack555, but green keeps six bits, so red moves down by 8 and green by 5.
inline uint32_t Pack565(uint32_t c) {
  return ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F);
}

}  // namespace

void ReadRaw(TPixelLayout layout, const uint8_t* row, int x0, int count, uint32_t* out) {
  switch (layout) {
    case TPixelLayout::Bits1:
      for (int i = 0; i < count; ++i) {
        const int x = x0 + i;
        // The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts it right by 5.
        out[i] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
      }
      break;
    case TPixelLayout::Bits4:
      for (int i = 0; i < count; ++i) {
        const int x = x0 + i;
        // The even pixel is the high half: byte 0x3A holds 3, then 10.
        out[i] = (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
      }
      break;
    case TPixelLayout::Bits8: {
      const uint8_t* p = row + x0;
      for (int i = 0; i < count; ++i) out[i] = p[i];
      break;
    }
    case TPixelLayout::Rgb555:
    case TPixelLayout::Rgb565: {
      const uint8_t* p = row + 2 * x0;
      // Get16 builds the value from single bytes, so neither the row's alignment nor the machine's
      // byte order matters.
      for (int i = 0; i < count; ++i) out[i] = Get16(p + 2 * i);
      break;
    }
    case TPixelLayout::Bgr24: {
      const uint8_t* p = row + 3 * x0;
      for (int i = 0; i < count; ++i, p += 3)
        out[i] = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
      break;
    }
    case TPixelLayout::Bgra32:
      // A plain copy of the stored bytes, alpha included; on a little-endian machine that puts
      // blue in the lowest byte.
      std::memcpy(out, row + 4 * x0, static_cast<size_t>(count) * 4);
      break;
  }
}

void WriteRaw(TPixelLayout layout, const uint32_t* values, int count, uint8_t* row, int x0) {
  switch (layout) {
    case TPixelLayout::Bits1:
      for (int i = 0; i < count; ++i) {
        const int x = x0 + i;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        // The other bits of the byte belong to neighbouring pixels, so only this one is set or
        // cleared.
        if (values[i] & 1u)
          row[x >> 3] |= bit;
        else
          row[x >> 3] &= static_cast<uint8_t>(~bit);
      }
      break;
    case TPixelLayout::Bits4:
      for (int i = 0; i < count; ++i) {
        const int x = x0 + i;
        uint8_t& b = row[x >> 1];
        // Cut to four bits so a larger value cannot spill into the neighbouring pixel that shares
        // the byte.
        const uint8_t v = static_cast<uint8_t>(values[i] & 0x0F);
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | v)
                    : static_cast<uint8_t>((b & 0x0F) | (v << 4));
      }
      break;
    case TPixelLayout::Bits8: {
      uint8_t* p = row + x0;
      for (int i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(values[i]);
      break;
    }
    case TPixelLayout::Rgb555:
    case TPixelLayout::Rgb565: {
      uint8_t* p = row + 2 * x0;
      for (int i = 0; i < count; ++i) Put16(p + 2 * i, static_cast<uint16_t>(values[i]));
      break;
    }
    case TPixelLayout::Bgr24: {
      uint8_t* p = row + 3 * x0;
      for (int i = 0; i < count; ++i, p += 3) {
        p[0] = static_cast<uint8_t>(values[i]);
        p[1] = static_cast<uint8_t>(values[i] >> 8);
        p[2] = static_cast<uint8_t>(values[i] >> 16);
      }
      break;
    }
    case TPixelLayout::Bgra32:
      std::memcpy(row + 4 * x0, values, static_cast<size_t>(count) * 4);
      break;
  }
}

void ReadBgra(TPixelLayout layout, const uint8_t* row, int x0, int count, const uint32_t* table,
              uint32_t* out) {
  // For indexed layouts table needs an entry for each index the row may hold (up to 2, 16 or 256),
  // as indices are not checked. The direct-colour layouts don't read it.
  switch (layout) {
    case TPixelLayout::Bits1:
    case TPixelLayout::Bits4:
      // out first receives the indices and is then overwritten in place with their colours, so no
      // second buffer is needed.
      ReadRaw(layout, row, x0, count, out);
      for (int i = 0; i < count; ++i) out[i] = table[out[i]];
      break;
    case TPixelLayout::Bits8: {
      const uint8_t* p = row + x0;
      for (int i = 0; i < count; ++i) out[i] = table[p[i]];
      break;
    }
    case TPixelLayout::Rgb555: {
      const uint8_t* p = row + 2 * x0;
      for (int i = 0; i < count; ++i) out[i] = Bgra555(Get16(p + 2 * i));
      break;
    }
    case TPixelLayout::Rgb565: {
      const uint8_t* p = row + 2 * x0;
      for (int i = 0; i < count; ++i) out[i] = Bgra565(Get16(p + 2 * i));
      break;
    }
    case TPixelLayout::Bgr24: {
      const uint8_t* p = row + 3 * x0;
      for (int i = 0; i < count; ++i, p += 3)
        out[i] = 0xFF000000u | p[0] | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16);
      break;
    }
    case TPixelLayout::Bgra32:
      // Keeps the stored alpha, whereas the other layouts without a table come out opaque.
      std::memcpy(out, row + 4 * x0, static_cast<size_t>(count) * 4);
      break;
  }
}

uint32_t BgraToRaw(TPixelLayout layout, uint32_t bgra) {
  switch (layout) {
    case TPixelLayout::Rgb555:
      return Pack555(bgra);
    case TPixelLayout::Rgb565:
      return Pack565(bgra);
    case TPixelLayout::Bgr24:
      return bgra & 0x00FFFFFFu;
    default:
      // Bgra32 is stored opaque whatever alpha came in. Indexed layouts end here too and get a
      // colour back, not an index.
      return bgra | 0xFF000000u;
  }
}

namespace {

// The colour of pixel i comes from colorOf(i).
template <class TColorOf>
void PackBgra(TPixelLayout layout, TColorOf colorOf, int count, uint8_t* row, int x0) {
  // Choosing the layout outside the loops costs one test per run instead of one per pixel.
  switch (layout) {
    case TPixelLayout::Rgb555: {
      uint8_t* p = row + 2 * x0;
      for (int i = 0; i < count; ++i) Put16(p + 2 * i, static_cast<uint16_t>(Pack555(colorOf(i))));
      break;
    }
    case TPixelLayout::Rgb565: {
      uint8_t* p = row + 2 * x0;
      for (int i = 0; i < count; ++i) Put16(p + 2 * i, static_cast<uint16_t>(Pack565(colorOf(i))));
      break;
    }
    case TPixelLayout::Bgr24: {
      uint8_t* p = row + 3 * x0;
      for (int i = 0; i < count; ++i, p += 3) {
        const uint32_t c = colorOf(i);
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c >> 16);
      }
      break;
    }
    case TPixelLayout::Bgra32: {
      uint8_t* p = row + 4 * x0;
      for (int i = 0; i < count; ++i) Put32(p + 4 * i, colorOf(i) | 0xFF000000u);
      break;
    }
    default:  // indexed layouts need a colour table: see TNearestIndexMap
      break;
  }
}

}  // namespace

// For an indexed layout the row is left as it was.
void WriteBgra(TPixelLayout layout, const uint32_t* bgra, int count, uint8_t* row, int x0) {
  PackBgra(
      layout, [bgra](int i) { return bgra[i]; }, count, row, x0);
}

// The source is read byte by byte through Get32, so it needs no 4-byte alignment.
void WriteBgra(TPixelLayout layout, const uint8_t* bgra32, int count, uint8_t* row, int x0) {
  PackBgra(
      layout, [bgra32](int i) { return Get32(bgra32 + 4 * i); }, count, row, x0);
}

int NearestEntry(const uint32_t* table, int count, uint32_t bgra) {
  const int r = (bgra >> 16) & 0xFF, g = (bgra >> 8) & 0xFF, b = bgra & 0xFF;
  int best = 0;
  // Above the largest possible distance, 3 × 255 × 255 = 195075, so the first entry is taken at
  // the start. An empty table gives 0.
  int bestDistance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const int dr = static_cast<int>((table[i] >> 16) & 0xFF) - r;
    const int dg = static_cast<int>((table[i] >> 8) & 0xFF) - g;
    const int db = static_cast<int>(table[i] & 0xFF) - b;
    const int distance = dr * dr + dg * dg + db * db;
    // Strictly less, so the lowest index wins a tie. With black and white as entries, grey 128 is
    // 49152 from black and 48387 from white and gives 1.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return best;
}

// Copies the table, so the caller's may go away. The keys start at zero, meaning an empty slot;
// the values need no start value because they are read only after their key has matched. An empty
// table gets one black entry, so that Map still returns a valid index, 0.
TNearestIndexMap::TNearestIndexMap(const uint32_t* table, int count)
    : Table_(table, table + count),
      CacheKeys_(new uint32_t[1u << kCacheBits]()),
      CacheValues_(new uint8_t[1u << kCacheBits]) {
  if (Table_.empty()) Table_.push_back(0xFF000000u);
}

// Looks the colour up in a cache with one entry per slot before searching the table. It writes to
// that cache, so two threads must not share a map without locking.
uint32_t TNearestIndexMap::Map(uint32_t bgra) {
  const uint32_t rgb = bgra & 0x00FFFFFFu;
  // The top kCacheBits bits of the 32-bit product choose the slot, which keeps it within the
  // arrays.
  const uint32_t slot = (rgb * 2654435761u) >> (32 - kCacheBits);
  // The extra bit tells black, whose rgb is 0, from an empty slot.
  const uint32_t key = rgb | 0x01000000u;
  if (CacheKeys_[slot] == key) return CacheValues_[slot];
  const int index = NearestEntry(Table_.data(), static_cast<int>(Table_.size()), rgb);
  // A colour falling on a taken slot replaces the old one, which costs only a new search later.
  // Indices are cached as bytes, so the table must not exceed 256 entries.
  CacheKeys_[slot] = key;
  CacheValues_[slot] = static_cast<uint8_t>(index);
  return static_cast<uint32_t>(index);
}

void TNearestIndexMap::MapRow(const uint32_t* bgra, int count, uint32_t* indices) {
  uint32_t last = 0;
  uint32_t lastIndex = 0;
  // Needed because last starts at 0, which is also black: without it a row starting with black
  // would get index 0 unsearched.
  bool haveLast = false;
  for (int i = 0; i < count; ++i) {
    // Alpha is removed before comparing, so a run of one colour with varying alpha calls Map once.
    const uint32_t c = bgra[i] & 0x00FFFFFFu;
    if (!haveLast || c != last) {
      last = c;
      lastIndex = Map(c);
      haveLast = true;
    }
    indices[i] = lastIndex;
  }
}

}  // namespace pixelrows

}  // namespace gif2bmp
