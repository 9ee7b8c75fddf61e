#pragma once
// TLZWEncoder: the LZW compressor of GIF frames, with its string table THashTable, an open-
// addressed table of (prefix code, pixel) → code packed into 32-bit slots.

#include <cstdint>
#include <cstring>
#include <memory>

#include "gif/encode/GIFEncoder.h"

namespace gif2bmp {

// 8192 slots, twice the 4096 codes, so that probe runs stay short. A used slot holds
// (key << 12) | code, key = (prefix << 8) | pixel; a slot whose upper 20 bits are all ones is
// empty. Prefix codes never exceed 4094, so no real key reaches 0xFFFFF.
//
// Collisions probe the next slot. A table of 8009 slots indexed by a remainder would do the same
// job, but the division would sit on the path from one pixel to the next, and the length of that
// path decides the encoder's speed.
class THashTable {
 public:
  static constexpr uint32_t kSlotBits = 13;
  static constexpr uint32_t kSlotCount = 1u << kSlotBits;

  THashTable() : Slots_(new uint32_t[kSlotCount]) { MarkAllEmpty(); }

  void MarkAllEmpty() { std::memset(Slots_.get(), 0xFF, kSlotCount * sizeof(uint32_t)); }

  // The pixel is hashed on its own and the prefix enters as prefix × 8 (one lea), so that the
  // step from one matched code to the next slot load costs two instructions: the pixel's share
  // does not depend on the code just found. On photo and cartoon frames this probes 1.15 to 1.2
  // slots per lookup, as a full multiplicative hash of the key does.
  static uint32_t PixelHash(uint32_t pixel) { return (pixel * 0x9E3779B1u) >> (32 - kSlotBits); }
  static uint32_t HomeSlot(uint32_t prefix, uint32_t pixel) {
    return (prefix * 8 + PixelHash(pixel)) & (kSlotCount - 1);
  }
  static uint32_t HomeSlot(uint32_t key) { return HomeSlot(key >> 8, key & 0xFF); }
  static uint32_t NextSlot(uint32_t s) { return (s + 1) & (kSlotCount - 1); }
  static bool IsEmpty(uint32_t slot) { return slot >= 0xFFFFF000u; }

  // Writes the pair into the first empty slot of the key's probe sequence.
  void Store(uint32_t key, int code) {
    uint32_t s = HomeSlot(key);
    while (!IsEmpty(Slots_[s])) s = NextSlot(s);
    Slots_[s] = key << 12 | (static_cast<uint32_t>(code) & 0xFFF);
  }
  // The code stored for key, or -1.
  int Fetch(uint32_t key) const {
    for (uint32_t s = HomeSlot(key);; s = NextSlot(s)) {
      const uint32_t slot = Slots_[s];
      if (IsEmpty(slot)) return -1;
      if (slot >> 12 == key) return static_cast<int>(slot & 0xFFF);
    }
  }

  uint32_t* Slots() { return Slots_.get(); }

 private:
  std::unique_ptr<uint32_t[]> Slots_;
};

// Compresses with a real LZW string table. Table codes run from FirstFree_ to 4094; when the next
// new string would need 4095 a clear code is sent instead and the table starts again empty.
class TLZWEncoder final : public TGIFEncoder {
 public:
  // Packs the code, then widens the codes when the table has outgrown the width (or returns to
  // the start width right after a clear code). The test comes before the entry for this code is
  // added, so every code goes out at the width the decoder expects.
  void PutCode(int code) override;
  void Restart() override;
  void EncodePixels() override;

 private:
  void AdjustWidth();

  int Current_ = 0;                        // code of the longest string matched so far
  int NextCode_ = 0;                       // code the next new table entry takes
  std::unique_ptr<THashTable> CodeTable_;  // owned while EncodePixels runs
};

}  // namespace gif2bmp
