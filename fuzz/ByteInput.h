#pragma once
// The fuzz input read as a sequence of choices: each byte in turn, zeros once it is used up.

#include <cstddef>
#include <cstdint>

namespace gif2bmp {

namespace fuzz {

class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : Data_(data), Size_(size) {}
  uint8_t Byte() { return At_ < Size_ ? Data_[At_++] : 0; }
  int Below(int n) { return Byte() % n; }

 private:
  const uint8_t* Data_;
  size_t Size_;
  size_t At_ = 0;
};

}  // namespace fuzz

}  // namespace gif2bmp
