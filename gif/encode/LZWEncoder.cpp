#include "gif/encode/LZWEncoder.h"

#include "platform/core/ScopeExit.h"

namespace gif2bmp {

namespace {

constexpr int kMaxCode = 4095;  // the largest 12-bit code; never assigned to a string

}  // namespace

void TLZWEncoder::AdjustWidth() {
  if (JustCleared_) {
    CodeBits_ = StartCodeBits_;
    CodeCeiling_ = (1 << CodeBits_) - 1;
    JustCleared_ = false;
  } else if (NextCode_ > CodeCeiling_) {
    ++CodeBits_;
    CodeCeiling_ = CodeBits_ == 12 ? 4096 : (1 << CodeBits_) - 1;
  }
}

void TLZWEncoder::PutCode(int code) {
  PackCode(code);
  AdjustWidth();
}

void TLZWEncoder::Restart() {
  TGIFEncoder::Restart();  // the clear code at the old width; PutCode restores the start width
  CodeTable_->MarkAllEmpty();
  NextCode_ = ClearValue_ + 2;
}

void TLZWEncoder::EncodePixels() {
  CodeTable_ = std::make_unique<THashTable>();
  const auto release = ScopeExit([this] { CodeTable_.reset(); });

  Restart();
  Cursor_ = Pixels_;
  Current_ = *Cursor_++;
  if (Current_ >= IndexLimit_) RaiseColorNotInTable();

  // The hot loop keeps the encoder state in locals: the writer's byte buffer may alias any
  // member, so member state would be reloaded after every byte written. The members are brought
  // up to date before anything else (Restart, an error, the next row) looks at them.
  uint32_t* const slots = CodeTable_->Slots();
  TGIFWriter* const packer = Packer_;
  const uint32_t limit = static_cast<uint32_t>(IndexLimit_);
  uint32_t current = static_cast<uint32_t>(Current_);
  int nextCode = NextCode_;
  int codeBits = CodeBits_;
  int codeCeiling = CodeCeiling_;
  uint64_t bits = PendingBits_;
  int bitCount = PendingBitCount_;
  const auto saveState = [&] {
    Current_ = static_cast<int>(current);
    NextCode_ = nextCode;
    CodeBits_ = codeBits;
    CodeCeiling_ = codeCeiling;
    PendingBits_ = bits;
    PendingBitCount_ = bitCount;
  };
  const auto loadState = [&] {
    nextCode = NextCode_;
    codeBits = CodeBits_;
    codeCeiling = CodeCeiling_;
    bits = PendingBits_;
    bitCount = PendingBitCount_;
  };

  // The pixel walk in spans of adjacent pixels: the whole frame at once, or one row at a time
  // for an interlaced frame. The first span starts after the pixel already read.
  const uint8_t* span = Cursor_;
  int64_t spanLength = RowLeft_ - 1;
  for (;;) {
    const uint8_t* const end = span + spanLength;
    for (const uint8_t* at = span; at != end; ++at) {
      const uint32_t pixel = *at;
      if (pixel >= limit) {
        saveState();
        RaiseColorNotInTable();
      }
      const uint32_t key = current << 8 | pixel;
      uint32_t s = THashTable::HomeSlot(current, pixel);
      uint32_t slot = slots[s];
      while (slot >> 12 != key && !THashTable::IsEmpty(slot)) {
        s = THashTable::NextSlot(s);
        slot = slots[s];
      }
      if (!THashTable::IsEmpty(slot)) {
        current = slot & 0xFFF;
        continue;
      }
      // A new string: send its prefix, then enter it at the empty slot the lookup ended on,
      // which is where Store would put it.
      bits |= static_cast<uint64_t>(current) << bitCount;
      bitCount += codeBits;
      if (bitCount >= 32) {
        packer->WriteWord32(static_cast<uint32_t>(bits));
        bits >>= 32;
        bitCount -= 32;
      }
      if (nextCode > codeCeiling) {
        ++codeBits;
        codeCeiling = codeBits == 12 ? 4096 : (1 << codeBits) - 1;
      }
      current = pixel;
      if (nextCode < kMaxCode) {
        slots[s] = key << 12 | static_cast<uint32_t>(nextCode);
        ++nextCode;
      } else {
        saveState();
        Restart();
        loadState();
      }
    }
    saveState();
    RowLeft_ = 1;  // the span is used up: let the walk move to the next row
    if (!AdvancePixel()) break;
    span = Cursor_;
    spanLength = RowLeft_;
  }
  PutCode(Current_);
}

}  // namespace gif2bmp
