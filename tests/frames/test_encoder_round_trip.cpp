// The LZW and RLE frame encoders on large and adversarial frames: what they write must stay a
// well-formed code stream that our decoder and giflib both read back exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gif/frames/LZWDecoder.h"
#include "platform/core/Streams.h"
#include "support/FrameEncoding.h"
#include "support/GifBuilder.h"
#include "support/GifOracle.h"

namespace gif2bmp {

namespace {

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
  const auto data =
      EncodePixels(encoder, f.Pixels, f.Width, f.Height, f.Interlaced, f.Bits, 1 << f.Bits);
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
  const auto data = EncodePixels(encoder, f.Pixels, f.Width, f.Height, true, f.Bits, 16);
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

}  // namespace gif2bmp
