#pragma once
// LZW code streams written by hand for tests: codes packed LSB first into bytes, as GIF stores
// them, either at widths the test states or at the widths a decoder will read them at.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace gif2bmp {

// Packs codes LSB first with explicit widths.
class CodePacker {
 public:
  void Put(int code, int width) {
    Acc_ |= static_cast<uint64_t>(code) << Bits_;
    Bits_ += width;
    while (Bits_ >= 8) {
      Out_.push_back(static_cast<uint8_t>(Acc_));
      Acc_ >>= 8;
      Bits_ -= 8;
    }
  }
  // The bytes so far, a partly filled last byte included; more codes may follow.
  std::vector<uint8_t> Finish() const {
    std::vector<uint8_t> out = Out_;
    if (Bits_ > 0) out.push_back(static_cast<uint8_t>(Acc_));
    return out;
  }

 private:
  std::vector<uint8_t> Out_;
  uint64_t Acc_ = 0;
  int Bits_ = 0;
};

// Packs codes with the width a decoder will read them at: it tracks the table growth (every code
// but clear, end and the first after a clear adds an entry until the table holds 4096).
class LzwCodeWriter {
 public:
  explicit LzwCodeWriter(int minCodeSize)
      : MinCodeSize_(std::min(minCodeSize, 8)), Clear_(1 << MinCodeSize_) {
    Reset();
  }
  LzwCodeWriter& Put(int code) {
    Bits_.Put(code, Width_);
    if (code == Clear_) {
      Reset();
    } else if (code == Clear_ + 1) {
    } else if (First_) {
      First_ = false;
    } else if (FreeCode_ < 4096) {
      if (++FreeCode_ >= Limit_ && Limit_ < 4096) {
        Limit_ *= 2;
        ++Width_;
      }
    }
    return *this;
  }
  LzwCodeWriter& Put(std::initializer_list<int> codes) {
    for (int code : codes) Put(code);
    return *this;
  }
  int Clear() const { return Clear_; }
  int End() const { return Clear_ + 1; }
  int FreeCode() const { return FreeCode_; }
  std::vector<uint8_t> Finish() const { return Bits_.Finish(); }

 private:
  void Reset() {
    Width_ = MinCodeSize_ + 1;
    Limit_ = 2 * Clear_;
    FreeCode_ = Clear_ + 2;
    First_ = true;
  }
  int MinCodeSize_, Clear_;
  int Width_ = 0, Limit_ = 0, FreeCode_ = 0;
  bool First_ = true;
  CodePacker Bits_;
};

}  // namespace gif2bmp
