#pragma once
// TLZWEncoder: the LZW compressor of GIF frames, with its string table THashTable, an open-
// addressed table of (prefix code, pixel) → code packed into 32-bit slots.

#include <cstdint>
#include <cstring>
#include <memory>

#include "gif/encode/GIFEncoder.h"

// 8009 slots (a prime, about twice the 4096 codes, so probe chains stay short). A used slot holds
// (key << 12) | code, key = (prefix << 8) | pixel; a slot whose upper 20 bits are all ones is
// empty. Prefix codes never exceed 4094, so no real key reaches 0xFFFFF.
class THashTable {
 public:
  static constexpr uint32_t kSlotCount = 8009;

  THashTable() : Slots_(new uint32_t[kSlotCount]) { MarkAllEmpty(); }

  void MarkAllEmpty() { std::memset(Slots_.get(), 0xFF, kSlotCount * sizeof(uint32_t)); }

  static uint32_t HomeSlot(uint32_t key) { return (key ^ (key >> 4)) % kSlotCount; }
  // The secondary probe: (2 × s) mod 8009, and slot 0 is followed by slot 8008.
  static uint32_t NextSlot(uint32_t s) {
    const int64_t d = s == 0 ? 1 : kSlotCount - s;
    int64_t next = static_cast<int64_t>(s) - d;
    if (next < 0) next += kSlotCount;
    return static_cast<uint32_t>(next);
  }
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

  int Current_ = 0;   // code of the longest string matched so far
  int NextCode_ = 0;  // code the next new table entry takes
  std::unique_ptr<THashTable> CodeTable_;  // owned while EncodePixels runs
};
