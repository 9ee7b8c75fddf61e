#pragma once
// Frame encoders as the tests drive them: the pixels of one frame through the LZW or the RLE
// encoder, and the codes of image data read back with the decoder's width rules.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif/encode/GIFCompression.h"
#include "gif/encode/LZWEncoder.h"
#include "gif/encode/RLEEncoder.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

inline std::unique_ptr<TGIFEncoder> MakeEncoder(GIFCompression kind) {
  if (kind == compressRLE) return std::make_unique<TRLEEncoder>();
  return std::make_unique<TLZWEncoder>();
}

// The image data (minimum code size byte through the block terminator) the encoder of that kind
// writes for width × height pixels.
inline std::vector<uint8_t> EncodePixels(GIFCompression kind, const std::vector<uint8_t>& pixels,
                                         int width, int height, bool interlaced, int bits,
                                         int limit) {
  TMemoryStream out;
  MakeEncoder(kind)->EncodeFrame(out, bits, width, height, interlaced,
                                 pixels.empty() ? nullptr : pixels.data(), limit);
  return out.Bytes();
}

// One code of a code stream, read with the decoder's width rules.
struct TracedCode {
  int Value = 0;
  int Width = 0;
  int FreeCode = 0;  // the decoder's next free code when this code arrives
};

// Reads the codes of image data (minimum code size byte, sub-blocks) up to the end code.
inline std::vector<TracedCode> TraceCodes(const std::vector<uint8_t>& data) {
  const int rootBits = data.at(0);
  std::vector<uint8_t> joined;
  for (size_t at = 1; at < data.size() && data[at] != 0; at += data[at] + 1u)
    joined.insert(joined.end(), data.begin() + static_cast<long>(at) + 1,
                  data.begin() + static_cast<long>(std::min(data.size(), at + 1 + data[at])));
  const int clear = 1 << rootBits;
  int width = rootBits + 1;
  int freeCode = clear + 2;
  bool first = true;
  std::vector<TracedCode> codes;
  for (size_t bit = 0; bit + static_cast<size_t>(width) <= joined.size() * 8;) {
    int value = 0;
    for (int i = 0; i < width; ++i, ++bit) value |= ((joined[bit / 8] >> (bit % 8)) & 1) << i;
    codes.push_back({value, width, freeCode});
    if (value == clear) {
      width = rootBits + 1;
      freeCode = clear + 2;
      first = true;
    } else if (value == clear + 1) {
      break;
    } else if (first) {
      first = false;
    } else if (freeCode < 4096) {
      ++freeCode;
      if (freeCode >= 1 << width && width < 12) ++width;
    }
  }
  return codes;
}

}  // namespace gif2bmp
