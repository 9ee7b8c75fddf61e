#pragma once
// FNV-1a over 64 bits: how the fuzz targets compare pictures, pixel buffers and frame files that
// two routes made from the same input (a collision only hides a mismatch, never makes one).

#include <cstddef>
#include <cstdint>

namespace gif2bmp {

namespace fuzz {

struct TDigest {
  uint64_t Value = 0xcbf29ce484222325u;
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) Value = (Value ^ bytes[i]) * 0x100000001b3u;
  }
  void Add(uint64_t number) { Add(&number, sizeof number); }
};

}  // namespace fuzz

}  // namespace gif2bmp
