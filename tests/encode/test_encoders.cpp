// The LZW and RLE frame encoders: exact code sequences of small frames, the failure on a pixel
// outside the colour table, and large and adversarial frames that our decoder and giflib must
// both read back exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/encode/LZWEncoder.h"
#include "gif/encode/RLEEncoder.h"
#include "gif/frames/LZWDecoder.h"
#include "gif/graphic/GIFImage.h"
#include "support/GifBuilder.h"
#include "support/GifOracle.h"

namespace {

std::vector<uint8_t> Encode(GIFCompression kind, const std::vector<uint8_t>& pixels, int width,
                            int height, bool interlaced, int bits, int limit) {
  TMemoryStream out;
  std::unique_ptr<TGIFEncoder> encoder;
  if (kind == compressRLE)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  encoder->EncodeFrame(out, bits, width, height, interlaced,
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
std::vector<TracedCode> TraceCodes(const std::vector<uint8_t>& data) {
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
      Encode(c.Encoder, c.Pixels, c.Width, c.Height, c.Interlaced, c.Bits, 1 << c.Bits);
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
  const auto codes = TraceCodes(Encode(compressRLE, pixels, 1000, 1, false, 8, 256));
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
  const auto codes = TraceCodes(Encode(compressLZW, pixels, 400, 250, false, 8, 256));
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
  std::unique_ptr<TGIFEncoder> e;
  if (encoder == compressRLE)
    e = std::make_unique<TRLEEncoder>();
  else
    e = std::make_unique<TLZWEncoder>();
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

// ---- large and adversarial frames, read back by our decoder and by giflib

struct Frame {
  int Width = 0, Height = 0, Bits = 8;
  bool Interlaced = false;
  std::vector<uint8_t> Pixels;
};

std::vector<uint8_t> DecodeOurs(const std::vector<uint8_t>& data, const Frame& f) {
  TMemoryStream in(data.data(), data.size());
  std::vector<uint8_t> pixels(f.Pixels.size(), 0xEE);
  DecodeImageData(in, pixels.data(), static_cast<uint16_t>(f.Width),
                  static_cast<uint16_t>(f.Height), f.Interlaced, 0xEE, nullptr);
  EXPECT_EQ(in.Position(), in.Size()) << "decoder stops behind the terminator";
  return pixels;
}

std::vector<uint8_t> DecodeGiflib(const std::vector<uint8_t>& data, const Frame& f) {
  const int tableBits = std::max(1, f.Bits);
  GifBuilder gif;
  gif.Header(static_cast<uint16_t>(f.Width), static_cast<uint16_t>(f.Height),
             static_cast<uint8_t>(0x80 | (tableBits - 1)))
      .Descriptor(0, 0, static_cast<uint16_t>(f.Width), static_cast<uint16_t>(f.Height),
                  f.Interlaced ? 0x40 : 0)
      .Raw(data)
      .Trailer();
  const gif_oracle::DecodedGif decoded = gif_oracle::DecodeWithGiflib(gif.Bytes());
  if (decoded.Frames.size() != 1) return {};
  return decoded.Frames[0].Indices;
}

// Every code width stays within 12 bits and the stream ends with the end code.
void ExpectWellFormedCodes(const std::vector<uint8_t>& data) {
  const auto codes = TraceCodes(data);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back().Value, (1 << data[0]) + 1);
  for (const auto& code : codes) ASSERT_LE(code.Width, 12);
}

struct FrameCase {
  const char* Name;
  Frame (*Make)();
};

Frame Noise(int width, int height, int bits, uint32_t seed) {
  Frame f{width, height, bits, false, std::vector<uint8_t>(size_t(width) * height)};
  std::mt19937 rng(seed);
  for (auto& p : f.Pixels) p = static_cast<uint8_t>(rng() % (1u << bits));
  return f;
}

// Runs of one pixel whose lengths vary from a few to tens of thousands, separated by single
// other pixels: the runs built for one are reused for the next ones.
Frame LongRuns() {
  Frame f{2000, 1000, 8, false, {}};
  std::mt19937 rng(11);
  while (f.Pixels.size() < size_t(f.Width) * f.Height) {
    const size_t length = rng() % 4 == 0 ? rng() % 40 + 2 : rng() % 40000 + 3000;
    f.Pixels.insert(f.Pixels.end(), length, 0);
    f.Pixels.push_back(static_cast<uint8_t>(rng() % 3 + 1));
  }
  f.Pixels.resize(size_t(f.Width) * f.Height);
  return f;
}

// Short runs of random length and colour: every branch of the run coding in turn.
Frame MixedRuns() {
  Frame f{640, 480, 4, false, {}};
  std::mt19937 rng(5);
  while (f.Pixels.size() < size_t(f.Width) * f.Height) {
    const size_t length = rng() % 3 == 0 ? 1 : rng() % 200 + 1;
    f.Pixels.insert(f.Pixels.end(), length, static_cast<uint8_t>(rng() % 3));
  }
  f.Pixels.resize(size_t(f.Width) * f.Height);
  return f;
}

const FrameCase kFrames[] = {
    {"TableFilling256ColoursNoise", [] { return Noise(400, 250, 8, 1); }},
    {"TwoColourNoise", [] { return Noise(300, 200, 1, 2); }},
    {"ThreeMillionEqualPixels",
     [] {
       return Frame{3000, 1000, 8, false, std::vector<uint8_t>(3000000, 7)};
     }},
    // Longer than one sweep of runs 1..4089 (8 361 905 pixels): the code budget runs out inside
    // a single run.
    {"RunLongerThanTheCodeBudget",
     [] {
       return Frame{4200, 2000, 2, false, std::vector<uint8_t>(8400000, 3)};
     }},
    {"LongRunsReuseTheTableRuns", LongRuns},
    {"MixedShortRuns", MixedRuns},
    {"OnePixelWide", [] { return Noise(1, 5000, 2, 3); }},
    {"OnePixelHigh", [] { return Noise(5000, 1, 2, 4); }},
    {"OnePixelWideInterlaced",
     [] {
       Frame f = Noise(1, 999, 3, 6);
       f.Interlaced = true;
       return f;
     }},
    {"Gradient", [] {
       Frame f{512, 300, 8, true, std::vector<uint8_t>(512 * 300)};
       for (int y = 0; y < f.Height; ++y)
         for (int x = 0; x < f.Width; ++x)
           f.Pixels[size_t(y) * f.Width + x] = uint8_t((x + y / 3) / 3);
       return f;
     }}};

class LargeFrame : public testing::TestWithParam<std::tuple<GIFCompression, FrameCase>> {};

TEST_P(LargeFrame, OurDecoderAndGiflibReadBackTheSamePixels) {
  const auto& [encoder, c] = GetParam();
  const Frame f = c.Make();
  const auto data = Encode(encoder, f.Pixels, f.Width, f.Height, f.Interlaced, f.Bits, 1 << f.Bits);
  ExpectWellFormedCodes(data);
  EXPECT_TRUE(DecodeOurs(data, f) == f.Pixels) << "our decoder";
  EXPECT_TRUE(DecodeGiflib(data, f) == f.Pixels) << "giflib";
}

std::string EncoderName(GIFCompression encoder) { return encoder == compressRLE ? "Rle" : "Lzw"; }

INSTANTIATE_TEST_SUITE_P(Encoders, LargeFrame,
                         testing::Combine(testing::Values(compressLZW, compressRLE),
                                          testing::ValuesIn(kFrames)),
                         [](const auto& info) {
                           return EncoderName(std::get<0>(info.param)) +
                                  std::get<1>(info.param).Name;
                         });

class InterlacedHeight : public testing::TestWithParam<std::tuple<GIFCompression, int>> {};

TEST_P(InterlacedHeight, EveryRowIsWrittenOnceInInterlacedOrder) {
  const auto& [encoder, height] = GetParam();
  // Each row a different colour with a run inside, so a row sent twice, missed or out of order
  // changes the pixels read back.
  Frame f{6, height, 4, true, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < f.Width; ++x) f.Pixels.push_back(static_cast<uint8_t>(x < 3 ? y : 15 - y));
  const auto data = Encode(encoder, f.Pixels, f.Width, f.Height, true, f.Bits, 16);
  EXPECT_TRUE(DecodeOurs(data, f) == f.Pixels) << "our decoder";
  EXPECT_TRUE(DecodeGiflib(data, f) == f.Pixels) << "giflib";
}

INSTANTIATE_TEST_SUITE_P(Encoders, InterlacedHeight,
                         testing::Combine(testing::Values(compressLZW, compressRLE),
                                          testing::Range(1, 11)),
                         [](const auto& info) {
                           return EncoderName(std::get<0>(info.param)) + "Height" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
