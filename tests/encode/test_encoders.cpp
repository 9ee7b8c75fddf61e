// The LZW and RLE frame encoders: exact code sequences of small frames and the failure on a pixel
// outside the colour table. Large and adversarial frames read back by our decoder and by giflib:
// tests/frames/test_encoder_round_trip.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gif/model/GIFItem.h"
#include "platform/core/Streams.h"
#include "support/FrameEncoding.h"

namespace gif2bmp {

namespace {

std::vector<int> Values(const std::vector<TracedCode>& codes) {
  std::vector<int> values;
  for (const auto& c : codes) values.push_back(c.Value);
  return values;
}

std::vector<int> Widths(const std::vector<TracedCode>& codes) {
  std::vector<int> widths;
  for (const auto& c : codes) widths.push_back(c.Width);
  return widths;
}

// ---- exact code sequences

struct CodeCase {
  const char* Name;
  GIFCompression Encoder;
  int Bits;
  int Width, Height;
  bool Interlaced;
  std::vector<uint8_t> Pixels;
  std::vector<int> Codes;
  std::vector<int> Widths;     // empty: not checked
  std::vector<uint8_t> Bytes;  // the whole image data; empty: not checked
};

class CodeSequence : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeSequence, EncoderSendsExactlyTheseCodes) {
  const CodeCase& c = GetParam();
  const std::vector<uint8_t> data =
      EncodePixels(c.Encoder, c.Pixels, c.Width, c.Height, c.Interlaced, c.Bits, 1 << c.Bits);
  const std::vector<TracedCode> codes = TraceCodes(data);
  EXPECT_EQ(Values(codes), c.Codes);
  if (!c.Widths.empty()) {
    EXPECT_EQ(Widths(codes), c.Widths);
  }
  if (!c.Bytes.empty()) {
    EXPECT_EQ(data, c.Bytes);
  }
  EXPECT_EQ(data.back(), 0) << "block terminator";
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, CodeSequence,
    testing::Values(
        // Bits per pixel 1 is raised to a code size of 2.
        CodeCase{"LzwOnePixelOfTwoColours",
                 compressLZW,
                 1,
                 1,
                 1,
                 false,
                 {0},
                 {4, 0, 5},
                 {3, 3, 3},
                 {0x02, 0x02, 0x44, 0x01, 0x00}},
        // The table's first entry (6 = "00") is used at once; the width grows after the code
        // whose table entry reaches 8.
        CodeCase{"LzwUsesTheStringJustEntered",
                 compressLZW,
                 2,
                 4,
                 1,
                 false,
                 {0, 0, 0, 0},
                 {4, 0, 6, 0, 5},
                 {3, 3, 3, 3, 4},
                 {}},
        CodeCase{"LzwInterlacedHeight3VisitsRows0_2_1",
                 compressLZW,
                 2,
                 1,
                 3,
                 true,
                 {0, 1, 2},
                 {4, 0, 2, 1, 5},
                 {3, 3, 3, 3, 4},
                 {}},
        // No pixels: the end code alone, without a clear code in front.
        CodeCase{"LzwFrameWithoutPixels",
                 compressLZW,
                 2,
                 0,
                 0,
                 false,
                 {},
                 {5},
                 {3},
                 {0x02, 0x01, 0x05, 0x00}},
        CodeCase{"RleTenZerosRootBits2",
                 compressRLE,
                 2,
                 10,
                 1,
                 false,
                 std::vector<uint8_t>(10, 0),
                 {4, 0, 6, 7, 8, 5},
                 {3, 3, 3, 3, 4, 4},
                 {0x02, 0x03, 0x84, 0x8F, 0x05, 0x00}},
        CodeCase{"RleTenZerosRootBits8",
                 compressRLE,
                 8,
                 10,
                 1,
                 false,
                 std::vector<uint8_t>(10, 0),
                 {256, 0, 258, 259, 260, 257},
                 {9, 9, 9, 9, 9, 9},
                 {}},
        // Rebuilding runs for the two 2s would cost three codes: two literals instead.
        CodeCase{"RleShortRunGoesOutAsLiterals",
                 compressRLE,
                 2,
                 6,
                 1,
                 false,
                 {1, 1, 1, 2, 2, 3},
                 {4, 1, 6, 2, 2, 3, 5},
                 {},
                 {}},
        // The run of two 0s built for the first run serves the second one.
        CodeCase{"RleReusesTheTableRunOfTheSamePixel",
                 compressRLE,
                 2,
                 7,
                 1,
                 false,
                 {0, 0, 0, 1, 0, 0, 0},
                 {4, 0, 6, 1, 6, 0, 5},
                 {3, 3, 3, 3, 4, 4, 4},
                 {}},
        // Runs follow the pixel walk across row ends, here in interlaced row order.
        CodeCase{"RleRunCrossesRowEnds",
                 compressRLE,
                 2,
                 5,
                 2,
                 true,
                 std::vector<uint8_t>(10, 0),
                 {4, 0, 6, 7, 8, 5},
                 {},
                 {}},
        CodeCase{"RleInterlacedHeight10RowOrder",
                 compressRLE,
                 4,
                 1,
                 10,
                 true,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                 {16, 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, 17},
                 {},
                 {}}),
    [](const testing::TestParamInfo<CodeCase>& info) { return info.param.Name; });

TEST(RleEncoder, FrameWithoutEqualNeighboursClearsEvery254CodesAtNineBits) {
  std::vector<uint8_t> pixels(1000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 % 256);
  const auto codes = TraceCodes(EncodePixels(compressRLE, pixels, 1000, 1, false, 8, 256));
  int sinceClear = -1;
  int literals = 0;
  for (const auto& code : codes) {
    EXPECT_EQ(code.Width, 9);
    if (code.Value == 256) {
      if (sinceClear >= 0) {
        EXPECT_EQ(sinceClear, 254);
      }
      sinceClear = 0;
    } else if (code.Value != 257) {
      EXPECT_LT(code.Value, 256);
      ++literals;
      ++sinceClear;
    }
  }
  EXPECT_EQ(literals, 1000);
}

TEST(LzwEncoder, TableFillsToEntry4094ThenClears) {
  std::mt19937 rng(7);
  std::vector<uint8_t> pixels(100000);
  for (auto& p : pixels) p = static_cast<uint8_t>(rng());
  const auto codes = TraceCodes(EncodePixels(compressLZW, pixels, 400, 250, false, 8, 256));
  int clears = 0;
  int widest = 0;
  for (const auto& code : codes) {
    widest = std::max(widest, code.Width);
    if (code.Value != 256) continue;
    // The first clear opens the stream; every later one comes when the decoder's next entry
    // would be 4095, i.e. right after entry 4094 was made.
    if (clears++ > 0) {
      EXPECT_EQ(code.FreeCode, 4095);
    }
  }
  EXPECT_GE(clears, 3);
  EXPECT_EQ(widest, 12);
}

TEST(HashTable, HoldsAFullTableOfStringsAndForgetsThemAtReset) {
  // The most entries one table holds between clear codes (code size 2: codes 6 to 4094), with
  // keys that share pixels and neighbouring prefixes, so that home slots collide.
  THashTable table;
  std::vector<uint32_t> keys;
  for (uint32_t prefix = 0; keys.size() < 4089; ++prefix)
    for (uint32_t pixel : {0u, 1u, 2u, 255u}) keys.push_back(prefix << 8 | pixel);
  keys.resize(4089);
  for (size_t i = 0; i < keys.size(); ++i) table.Store(keys[i], static_cast<int>(6 + i));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(table.Fetch(keys[i]), static_cast<int>(6 + i));
  EXPECT_EQ(table.Fetch(4094u << 8 | 3), -1);
  table.MarkAllEmpty();
  for (uint32_t key : keys) ASSERT_EQ(table.Fetch(key), -1);
}

// ---- a pixel outside the colour table

struct BadPixelCase {
  const char* Name;
  std::vector<uint8_t> Pixels;
  std::vector<uint8_t> Written;  // what the destination keeps
};

class BadPixel : public testing::TestWithParam<std::tuple<GIFCompression, BadPixelCase>> {};

TEST_P(BadPixel, RaisesAndKeepsTheCompleteBytesWithoutEndCodeOrTerminator) {
  const auto& [encoder, c] = GetParam();
  TMemoryStream out;
  const std::unique_ptr<TGIFEncoder> e = MakeEncoder(encoder);
  try {
    // 5 colours: code size 3, index 5 is the first one outside the table.
    e->EncodeFrame(out, 3, static_cast<int>(c.Pixels.size()), 1, false, c.Pixels.data(), 5);
    ADD_FAILURE() << "no error";
  } catch (const GIFException& error) {
    EXPECT_STREQ(error.what(), "Color not in color table");
  }
  EXPECT_EQ(out.Bytes(), c.Written);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, BadPixel,
    testing::Combine(testing::Values(compressLZW, compressRLE),
                     testing::Values(
                         // Only the 4-bit clear code was packed: no complete byte.
                         BadPixelCase{"FirstPixel", {5}, {0x03}},
                         // Clear code and the code for pixel 0: one byte, 0x08.
                         BadPixelCase{"ThirdPixel", {0, 1, 5}, {0x03, 0x01, 0x08}},
                         BadPixelCase{"Index255", {0, 1, 255}, {0x03, 0x01, 0x08}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == compressRLE ? "Rle" : "Lzw") +
             std::get<1>(info.param).Name;
    });

}  // namespace

}  // namespace gif2bmp
