#pragma once
// The encoders that can write a frame's pixels.

#include <cstdint>

namespace gif2bmp {

// LZW proper, or runs of one pixel that every LZW decoder reads.
enum GIFCompression : uint8_t { compressLZW = 0, compressRLE = 1 };

}  // namespace gif2bmp
