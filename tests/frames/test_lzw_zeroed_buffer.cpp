// The decoder on a buffer that is already all zeros (pixelsZeroed), as a frame's fresh pixel
// buffer is: with fill index 0 it skips the fill pass, so the pixels the data never reaches must
// still read 0, also the ones right behind the last string, where the block copies write ahead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/frames/LZWDecoder.h"
#include "platform/core/Streams.h"
#include "support/LzwCodes.h"

namespace gif2bmp {

namespace {

using Bytes = std::vector<uint8_t>;

struct ZeroedCase {
  std::string Name;
  uint16_t Width, Height;
  bool Interlaced;
  Bytes Expected;  // in row order
};

// Eight literals 1..8, then code 258 (the string "1 2", copied as a block of 16 bytes from the
// start of the output), then the end code: ten pixels, and a block copy that reached six more.
Bytes EarlyEndingStream() {
  LzwCodeWriter codes(8);
  codes.Put({256, 1, 2, 3, 4, 5, 6, 7, 8, 258, 257});
  Bytes stream{8};
  const Bytes data = codes.Finish();
  stream.push_back(static_cast<uint8_t>(data.size()));
  stream.insert(stream.end(), data.begin(), data.end());
  stream.push_back(0);
  return stream;
}

void PrintTo(const ZeroedCase& c, std::ostream* out) { *out << c.Name; }

class LzwZeroedBuffer : public testing::TestWithParam<ZeroedCase> {};

TEST_P(LzwZeroedBuffer, PixelsTheDataDoesNotReachStayZero) {
  const ZeroedCase& c = GetParam();
  const Bytes bytes = EarlyEndingStream();
  TMemoryStream stream(bytes.data(), bytes.size());
  Bytes pixels(size_t{c.Width} * c.Height, 0);
  DecodeImageData(stream, pixels.data(), c.Width, c.Height, c.Interlaced, /*fillIndex=*/0,
                  /*reporter=*/nullptr, /*pixelsZeroed=*/true);
  EXPECT_EQ(pixels, c.Expected);
}

Bytes Decoded(size_t size) {
  Bytes pixels(size, 0);
  const uint8_t first[10] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2};
  std::copy(first, first + 10, pixels.begin());
  return pixels;
}

// Interlaced 5 × height: the two stored rows that hold data are rows 0 and secondRow; the rows
// of the data's block copy (and every other row) keep 0.
Bytes InterlacedDecoded(uint16_t height, size_t secondRow) {
  Bytes pixels(5u * height, 0);
  const uint8_t first[5] = {1, 2, 3, 4, 5}, second[5] = {6, 7, 8, 1, 2};
  std::copy(first, first + 5, pixels.begin());
  std::copy(second, second + 5, pixels.begin() + 5 * static_cast<long>(secondRow));
  return pixels;
}

INSTANTIATE_TEST_SUITE_P(
    LzwDecoder, LzwZeroedBuffer,
    testing::Values(ZeroedCase{"Plain", 32, 1, false, Decoded(32)},
                    ZeroedCase{"Interlaced", 5, 8, true, InterlacedDecoded(8, 4)},
                    ZeroedCase{"InterlacedTall", 5, 64, true, InterlacedDecoded(64, 8)}),
    [](const auto& info) { return info.param.Name; });

}  // namespace

}  // namespace gif2bmp
