#pragma once
// Integer arithmetic helpers of the platform.

#include <cstdint>
#include <cstdlib>

namespace gif2bmp {

// a × b / c with a 64-bit intermediate, rounded to the nearest integer, halves away from zero;
// -1 when c is 0.
inline int MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  const int64_t product = a * b;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = (std::abs(product) + std::abs(c) / 2) / std::abs(c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace gif2bmp
