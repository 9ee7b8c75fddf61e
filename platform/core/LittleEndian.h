#pragma once
// Little-endian 16- and 32-bit fields read from and written to bytes: the byte order of the GIF,
// BMP and ICO formats. The one home of these helpers; every layer above uses them.

#include <bit>
#include <cstdint>
#include <cstring>

namespace gif2bmp {

namespace littleendian {

// On a little-endian machine each is one unaligned load or store, which the compiler can also
// vectorise in a loop over a row (see pixelrows); elsewhere the bytes are put in order one by one.
inline uint16_t Get16(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
}
inline uint32_t Get32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
}
inline void Put16(uint8_t* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}
inline void Put32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

}  // namespace littleendian

}  // namespace gif2bmp
