// The LZW decoder against three yardsticks: hand-computed cases (the edge cases of the GIF code
// stream), a slow stack decoder written the simple way (support/ReferenceLzwDecoder.h) fed damaged
// and random streams, and giflib's encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gif/frames/LZWDecoder.h"
#include "gif/model/GIFItem.h"
#include "platform/core/Streams.h"
#include "support/LzwCodes.h"
#include "support/ReferenceLzwDecoder.h"

#ifdef HAVE_GIFLIB
#include "support/GifOracle.h"
#endif

namespace gif2bmp {

namespace {

using Bytes = std::vector<uint8_t>;

// ---- test plumbing

// A frame item without an image that keeps the warnings it is given.
class TWarningRecorder : public TGIFItem {
 public:
  TWarningRecorder() : TGIFItem(nullptr) {}
  void ReportWarning(WarningSeverity severity, const std::string& message) override {
    EXPECT_EQ(severity, severityWarning);
    Messages.push_back(message);
  }
  void SaveToStream(TStream&) override {}
  void LoadFromStream(TStream&) override {}
  std::vector<std::string> Messages;
};

// A stream in memory with two faults a real source can have: Size() may promise more bytes than
// it holds, and reads may deliver at most maxRead bytes at a time.
class TFaultyStream : public TStream {
 public:
  TFaultyStream(const std::vector<uint8_t>& bytes, int64_t extraSize, int64_t maxRead)
      : Data_(bytes), ExtraSize_(extraSize), MaxRead_(maxRead) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t available = std::max<int64_t>(0, int64_t(Data_.size()) - Position_);
    const int64_t n = std::min({count, MaxRead_, available});
    if (n <= 0) return 0;
    std::memcpy(buffer, Data_.data() + Position_, size_t(n));
    Position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? Position_
                                                            : Size();
    Position_ = std::max<int64_t>(0, base + offset);
    return Position_;
  }
  int64_t Size() override { return int64_t(Data_.size()) + ExtraSize_; }

 private:
  std::vector<uint8_t> Data_;
  int64_t Position_ = 0;
  int64_t ExtraSize_;
  int64_t MaxRead_;
};

struct Frame {
  uint16_t Width = 0;
  uint16_t Height = 0;
  bool Interlaced = false;
  uint8_t Fill = 0;
};

struct StreamFaults {
  int64_t ExtraSize = 0;
  int64_t MaxRead = INT64_MAX;
};

// Everything a run leaves behind that a caller can see.
struct Outcome {
  Bytes Pixels;
  std::vector<std::string> Warnings;
  std::string Error;  // empty: no exception
  int64_t Position = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
  os << "{pixels[" << outcome.Pixels.size() << "]:";
  for (size_t i = 0; i < std::min<size_t>(outcome.Pixels.size(), 48); ++i)
    os << ' ' << int(outcome.Pixels[i]);
  if (outcome.Pixels.size() > 48) os << " ...";
  os << "; warnings:";
  for (const auto& warning : outcome.Warnings) os << " \"" << warning << '"';
  return os << "; error: \"" << outcome.Error << "\"; position " << outcome.Position << '}';
}

using DecodeFn = std::function<void(TStream&, uint8_t*, const Frame&, TGIFItem*)>;

Outcome RunDecoder(const DecodeFn& decode, const Bytes& bytes, const Frame& frame,
                   StreamFaults faults = {}) {
  TFaultyStream stream(bytes, faults.ExtraSize, faults.MaxRead);
  TWarningRecorder recorder;
  Outcome outcome;
  // Poison the buffer: the decoder must set every pixel.
  outcome.Pixels.assign(size_t{frame.Width} * frame.Height, static_cast<uint8_t>(~frame.Fill));
  try {
    decode(stream, outcome.Pixels.data(), frame, &recorder);
  } catch (const GIFException& error) {
    outcome.Error = error.Message;
  }
  outcome.Warnings = recorder.Messages;
  outcome.Position = stream.Position();
  return outcome;
}

void DecodeOurs(TStream& stream, uint8_t* pixels, const Frame& frame, TGIFItem* reporter) {
  DecodeImageData(stream, pixels, frame.Width, frame.Height, frame.Interlaced, frame.Fill,
                  reporter);
}

void DecodeReference(TStream& stream, uint8_t* pixels, const Frame& frame, TGIFItem* reporter) {
  TReferenceLzwDecoder(stream, reporter)
      .Decode(pixels, frame.Width, frame.Height, frame.Interlaced, frame.Fill);
}

// ---- building code streams

// The minimum code size byte, then data as sub-blocks of blockSize bytes and the terminator.
Bytes Framed(uint8_t minCodeSize, const Bytes& data, size_t blockSize = 255,
             bool terminator = true) {
  Bytes out{minCodeSize};
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const size_t n = std::min(blockSize, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kTrailer{0x3B};  // what follows the last frame of a GIF

// ---- hand-computed cases

struct EdgeCase {
  std::string Name;
  Bytes Stream;
  Frame Shape;
  Bytes Pixels;
  std::vector<std::string> Warnings;
  std::string Error;
  int64_t Position;
};

const char* const kPremature = "Premature end of data";
const char* const kUnderRun = "Decoder bit buffer under-run";
const char* const kCircular = "Circular decoder table entry";

// Min code size 2: clear 4, end 5, codes of 3 bits until the table reaches 8. Pixels 0 1 2 3 0 1;
// 24 bits, so the end code ends on the last bit of the only sub-block.
Bytes FourColourCodes(bool leadingClear) {
  CodePacker bits;
  if (leadingClear) bits.Put(4, 3);
  bits.Put(0, 3);
  bits.Put(1, 3);  // adds 6 = 0 1
  bits.Put(2, 3);  // adds 7 = 1 2; the next free code is 8: 4-bit codes from here
  bits.Put(3, 4);
  bits.Put(6, 4);
  bits.Put(5, 4);
  return bits.Finish();
}

// Min code size 8 with literals L(i) after a clear until the table is full, then code 4095 (the
// last entry: L(3837) L(3838)), and literal 7, all at 12 bits.
int FullTableLiteral(int i) { return (i * 37 + 11) % 256; }
constexpr int kFullTableLiterals = 4096 - 258 + 1;
Bytes FullTableCodes() {
  LzwCodeWriter codes(8);
  codes.Put(256);
  for (int i = 0; i < kFullTableLiterals; ++i) codes.Put(FullTableLiteral(i));
  codes.Put({4095, 7, 257});
  return codes.Finish();
}
Bytes FullTablePixels() {
  Bytes pixels;
  for (int i = 0; i < kFullTableLiterals; ++i) pixels.push_back(uint8_t(FullTableLiteral(i)));
  pixels.push_back(uint8_t(FullTableLiteral(kFullTableLiterals - 2)));
  pixels.push_back(uint8_t(FullTableLiteral(kFullTableLiterals - 1)));
  pixels.push_back(7);
  return pixels;
}

std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> cases;
  const Bytes fourColour = Concat(Framed(2, FourColourCodes(true)), kTrailer);
  const int64_t fourColourEnd = int64_t(fourColour.size()) - 1;
  cases.push_back({"StreamEndsBeforeMinCodeSize", {}, {3, 2, false, 9}, Bytes(6, 9), {}, "", 0});
  cases.push_back({"FourColoursEndCodeOnLastBitOfData",
                   fourColour,
                   {6, 1, false, 0},
                   {0, 1, 2, 3, 0, 1},
                   {},
                   "",
                   fourColourEnd});
  cases.push_back({"MissingLeadingClearCode",
                   Concat(Framed(2, FourColourCodes(false)), kTrailer),
                   {6, 1, false, 0},
                   {0, 1, 2, 3, 0, 1},
                   {},
                   "",
                   fourColourEnd});
  {
    LzwCodeWriter codes(8);
    codes.Put({256, 1, 2, 255, 257});
    for (uint8_t size : {9, 12, 255})
      cases.push_back({"MinCodeSize" + std::to_string(size) + "ReadsAs8",
                       Concat(Framed(size, codes.Finish()), kTrailer),
                       {3, 1, false, 0},
                       {1, 2, 255},
                       {},
                       "",
                       1 + 1 + int64_t(codes.Finish().size()) + 1});
  }
  {
    const Bytes full = Framed(8, FullTableCodes());
    cases.push_back({"FullTableWithoutClearKeeps12BitCodes",
                     Concat(full, kTrailer),
                     {uint16_t(FullTablePixels().size()), 1, false, 0},
                     FullTablePixels(),
                     {},
                     "",
                     int64_t(full.size())});
    const Bytes oneByte = Framed(8, FullTableCodes(), 1);
    cases.push_back({"OneByteSubBlocksCarry12BitCodes",
                     Concat(oneByte, kTrailer),
                     {uint16_t(FullTablePixels().size()), 1, false, 0},
                     FullTablePixels(),
                     {},
                     "",
                     int64_t(oneByte.size())});
  }
  {
    CodePacker bits;
    bits.Put(4, 3);
    bits.Put(5, 3);
    const Bytes stream = Framed(2, bits.Finish());
    cases.push_back({"ClearThenEndDeliversNoPixel",
                     stream,
                     {2, 1, false, 3},
                     {3, 3},
                     {},
                     "",
                     int64_t(stream.size())});
    // An end code before the last pixel ends the data for good: the closing read reads nothing
    // more, and the next block (here the trailer, 0x3B) stays for the block reader.
    cases.push_back({"EarlyEndCodeLeavesTheNextBlockAlone",
                     Concat(stream, kTrailer),
                     {2, 1, false, 3},
                     {3, 3},
                     {},
                     "",
                     int64_t(stream.size())});
  }
  {
    LzwCodeWriter codes(2);
    codes.Put({4, 1, 6, 5});  // 6 is the next free code: "1" + its first pixel
    const Bytes stream = Framed(2, codes.Finish());
    cases.push_back({"CodeEqualToFreeCodeRepeatsFirstPixel",
                     Concat(stream, kTrailer),
                     {3, 1, false, 0},
                     {1, 1, 1},
                     {},
                     "",
                     int64_t(stream.size())});
  }
  {
    // After a clear, a first code that is not a literal is a pixel of its own; the entry made on
    // top of it walks into unassigned codes (prefix 0, suffix 0).
    LzwCodeWriter codes(2);
    codes.Put({4, 7, 1, 6, 5});
    const Bytes stream = Framed(2, codes.Finish());
    cases.push_back({"NonLiteralFirstCodeIsDeliveredAsIs",
                     Concat(stream, kTrailer),
                     {5, 1, false, 0},
                     {7, 1, 0, 0, 1},
                     {},
                     "",
                     int64_t(stream.size())});
  }
  {
    // 12 bits of codes, so the next code would need the missing next sub-block.
    CodePacker bits;
    for (int code : {4, 0, 1, 2}) bits.Put(code, 3);
    const Bytes stream = Framed(2, bits.Finish(), 255, false);
    cases.push_back({"StreamEndsInsideDataKeepsFill",
                     stream,
                     {3, 2, false, 8},
                     {0, 1, 2, 8, 8, 8},
                     {},
                     "",
                     int64_t(stream.size())});
  }
  {
    // A count of 200 with 50 bytes left: a clear and 43 literals of 9 bits fill 396 bits.
    LzwCodeWriter codes(8);
    codes.Put(256);
    Bytes expected(100, 1);
    for (int i = 0; i < 43; ++i) {
      codes.Put(i + 100);
      expected[size_t(i)] = uint8_t(i + 100);
    }
    Bytes data = codes.Finish();  // 396 bits: 50 bytes
    Bytes stream{8, 200};
    stream.insert(stream.end(), data.begin(), data.end());
    cases.push_back({"SubBlockLongerThanStreamWarnsOnce",
                     stream,
                     {100, 1, false, 1},
                     expected,
                     {kPremature},
                     "",
                     int64_t(stream.size())});
  }
  {
    // 16 bits of codes and the terminator, no end code.
    CodePacker bits;
    for (int code : {4, 0, 1, 2}) bits.Put(code, 3);
    bits.Put(3, 4);
    const Bytes stream = Framed(2, bits.Finish());
    cases.push_back({"NoEndCodeWithPixelsMissingWarnsTwice",
                     Concat(stream, kTrailer),
                     {6, 1, false, 9},
                     {0, 1, 2, 3, 9, 9},
                     {kUnderRun, kUnderRun},
                     "",
                     int64_t(stream.size())});
    cases.push_back({"NoEndCodeWithAllPixelsWarnsOnce",
                     Concat(stream, kTrailer),
                     {4, 1, false, 9},
                     {0, 1, 2, 3},
                     {kUnderRun},
                     "",
                     int64_t(stream.size())});
  }
  {
    // Two pixels; the closing read decodes the third code from the second 1-byte sub-block and
    // leaves the third sub-block and the terminator in the stream.
    LzwCodeWriter codes(2);
    codes.Put({4, 0, 1, 2, 3, 5});
    const Bytes stream = Framed(2, codes.Finish(), 1);  // 20 bits: three 1-byte sub-blocks
    cases.push_back({"SurplusCodesStayInStream",
                     Concat(stream, kTrailer),
                     {2, 1, false, 0},
                     {0, 1},
                     {},
                     "",
                     5});
  }
  {
    // 259 is read when 258 is the next free code; the entry that follows (259) then gets 259 as
    // its prefix.
    LzwCodeWriter codes(8);
    codes.Put({256, 'a', 259, 'b', 259, 257});
    const Bytes data = codes.Finish();
    cases.push_back({"SelfReferencingEntryRaises",
                     Concat(Framed(8, data), kTrailer),
                     {8, 1, false, 0},
                     {'a', 'a', 'a', 'b', 0, 0, 0, 0},
                     {},
                     kCircular,
                     int64_t(2 + data.size())});
  }
  {
    // 258 = a a; 259 = (260, 0); 260 = (259, b): 259 and 260 point at each other.
    LzwCodeWriter codes(8);
    codes.Put({256, 'a', 260, 259, 'b', 260, 257});
    const Bytes data = codes.Finish();
    cases.push_back({"EntriesPointingAtEachOtherRaise",
                     Concat(Framed(8, data), kTrailer),
                     {3, 3, true, 0},
                     {'a', 'a', 'a', 'b', 0, 0, 0, 0, 'a'},
                     {},
                     kCircular,
                     int64_t(2 + data.size())});
  }
  {
    // Interlaced 2 × 10 whose data ends after five pixels: rows 0 and 8 whole, row 4 half.
    LzwCodeWriter codes(2);
    codes.Put({4, 1, 2, 3});
    codes.Put(4);
    codes.Put({1, 2});
    const Bytes stream = Framed(2, codes.Finish(), 255, false);
    Bytes expected(20, 0);
    expected[0] = 1, expected[1] = 2, expected[16] = 3, expected[17] = 1, expected[8] = 2;
    cases.push_back({"InterlacedFrameEndingEarlyKeepsFill",
                     stream,
                     {2, 10, true, 0},
                     expected,
                     {},
                     "",
                     int64_t(stream.size())});
  }
  return cases;
}

class LzwEdgeCase : public testing::TestWithParam<EdgeCase> {};

TEST_P(LzwEdgeCase, DecodesAsComputedByHand) {
  const EdgeCase& c = GetParam();
  const Outcome expected{c.Pixels, c.Warnings, c.Error, c.Position};
  EXPECT_EQ(RunDecoder(DecodeOurs, c.Stream, c.Shape), expected);
  // The reference decoder must agree too, or the differential tests below prove nothing.
  EXPECT_EQ(RunDecoder(DecodeReference, c.Stream, c.Shape), expected);
}

INSTANTIATE_TEST_SUITE_P(LzwDecoder, LzwEdgeCase, testing::ValuesIn(EdgeCases()),
                         [](const auto& info) { return info.param.Name; });

// ---- interlaced row order

struct RowOrder {
  uint16_t Height;
  std::vector<int> Rows;  // in the order the data fills them
};

class LzwInterlace : public testing::TestWithParam<RowOrder> {};

TEST_P(LzwInterlace, FillsEachRowOnceInPassOrder) {
  const RowOrder& order = GetParam();
  // Row number k in data order is made of three pixels of value k + 1.
  LzwCodeWriter codes(8);
  codes.Put(256);
  for (size_t k = 0; k < order.Rows.size(); ++k)
    for (int x = 0; x < 3; ++x) codes.Put(int(k) + 1);
  codes.Put(257);
  Bytes expected(3u * order.Height);
  for (size_t k = 0; k < order.Rows.size(); ++k)
    std::fill_n(expected.begin() + 3 * order.Rows[k], 3, uint8_t(k + 1));
  const Bytes stream = Framed(8, codes.Finish());
  const Outcome outcome = RunDecoder(DecodeOurs, stream, {3, order.Height, true, 0});
  EXPECT_EQ(outcome, (Outcome{expected, {}, "", int64_t(stream.size())}));
}

INSTANTIATE_TEST_SUITE_P(LzwDecoder, LzwInterlace,
                         testing::Values(RowOrder{1, {0}}, RowOrder{2, {0, 1}},
                                         RowOrder{3, {0, 2, 1}}, RowOrder{4, {0, 2, 1, 3}},
                                         RowOrder{5, {0, 4, 2, 1, 3}},
                                         RowOrder{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}),
                         [](const auto& info) {
                           return "Height" + std::to_string(info.param.Height);
                         });

// ---- differential: the decoder against the reference on damaged and random streams

struct Family {
  std::string Name;
  int Runs;
  // Builds stream bytes, the frame and the stream faults for one seed.
  std::function<Bytes(std::mt19937&, Frame&, StreamFaults&)> Make;
};

int Uniform(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}
bool Chance(std::mt19937& rng, int percent) { return Uniform(rng, 0, 99) < percent; }

Frame RandomFrame(std::mt19937& rng) {
  Frame frame;
  const int shape = Uniform(rng, 0, 9);
  frame.Width = uint16_t(shape == 0 ? Uniform(rng, 0, 2) : Uniform(rng, 1, 48));
  frame.Height = uint16_t(shape == 1 ? Uniform(rng, 0, 2) : Uniform(rng, 1, 40));
  frame.Interlaced = Chance(rng, 30);
  frame.Fill = uint8_t(Uniform(rng, 0, 255));
  return frame;
}

// Random sub-block sizes, sometimes 1, sometimes a wrong count or no terminator, random bytes or
// a following block behind the data.
Bytes FrameRandomly(std::mt19937& rng, uint8_t minCodeSize, const Bytes& data) {
  const int style = Uniform(rng, 0, 3);
  Bytes out{minCodeSize};
  size_t at = 0;
  while (at < data.size()) {
    size_t n = style == 0 ? 255 : style == 1 ? 1 : size_t(Uniform(rng, 1, 255));
    n = std::min(n, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n));
    at += n;
  }
  if (!Chance(rng, 10)) out.push_back(0);
  if (Chance(rng, 50)) {
    // What may follow: a trailer, another frame's data, or noise.
    for (int i = Uniform(rng, 0, 40); i > 0; --i) out.push_back(uint8_t(Uniform(rng, 0, 255)));
  }
  return out;
}

// Damage: a flipped byte, a truncation, or a count byte replaced.
void Damage(std::mt19937& rng, Bytes& bytes) {
  if (bytes.empty()) return;
  switch (Uniform(rng, 0, 3)) {
    case 0:
      bytes[size_t(Uniform(rng, 0, int(bytes.size()) - 1))] ^= uint8_t(1 << Uniform(rng, 0, 7));
      break;
    case 1:
      bytes.resize(size_t(Uniform(rng, 0, int(bytes.size()))));
      break;
    case 2:
      bytes[size_t(Uniform(rng, 0, int(bytes.size()) - 1))] = uint8_t(Uniform(rng, 0, 255));
      break;
    default:
      break;
  }
}

StreamFaults RandomFaults(std::mt19937& rng) {
  StreamFaults faults;
  if (Chance(rng, 8)) faults.ExtraSize = Uniform(rng, 1, 300);
  if (Chance(rng, 4)) faults.MaxRead = Uniform(rng, 1, 64);
  return faults;
}

// Codes chosen around the table: mostly valid ones, some clear and end codes, some at and past
// the next free code, sometimes no leading clear, sometimes no clear at all for a whole table.
Bytes RandomCodeStream(std::mt19937& rng, Frame& frame, StreamFaults& faults, int minCodeSize,
                       int codeCount, int clearPercent) {
  frame = RandomFrame(rng);
  faults = RandomFaults(rng);
  LzwCodeWriter codes(minCodeSize);
  if (!Chance(rng, 15)) codes.Put(codes.Clear());
  for (int i = 0; i < codeCount; ++i) {
    const int pick = Uniform(rng, 0, 99);
    int code;
    if (pick < clearPercent)
      code = codes.Clear();
    else if (pick < clearPercent + 1)
      code = codes.End();
    else if (pick < clearPercent + 6)
      code = std::min(4095, codes.FreeCode() + Uniform(rng, 0, 3));
    else if (pick < 50)
      code = Uniform(rng, 0, codes.Clear() - 1);
    else
      code = Uniform(rng, 0, std::min(4095, codes.FreeCode() - 1));
    codes.Put(code);
  }
  if (Chance(rng, 80)) codes.Put(codes.End());
  Bytes stream = FrameRandomly(rng, uint8_t(minCodeSize), codes.Finish());
  if (Chance(rng, 20)) Damage(rng, stream);
  return stream;
}

uint8_t RandomMinCodeSize(std::mt19937& rng) {
  return uint8_t(Chance(rng, 90) ? Uniform(rng, 0, 9) : Uniform(rng, 10, 255));
}

std::vector<Family> Families() {
  std::vector<Family> families;
  families.push_back({"RandomCodes", 12000, [](auto& rng, Frame& frame, StreamFaults& faults) {
                        return RandomCodeStream(rng, frame, faults, RandomMinCodeSize(rng),
                                                Uniform(rng, 0, 300), 2);
                      }});
  families.push_back(
      {"LongStreamsFillingTheTable", 200, [](auto& rng, Frame& frame, StreamFaults& faults) {
         Bytes stream =
             RandomCodeStream(rng, frame, faults, Uniform(rng, 2, 8), Uniform(rng, 3000, 9000), 0);
         frame.Width = uint16_t(Uniform(rng, 100, 400));
         frame.Height = uint16_t(Uniform(rng, 50, 200));
         return stream;
       }});
  families.push_back({"RandomBytes", 6000, [](auto& rng, Frame& frame, StreamFaults& faults) {
                        frame = RandomFrame(rng);
                        faults = RandomFaults(rng);
                        Bytes data(size_t(Uniform(rng, 0, 600)));
                        for (auto& byte : data) byte = uint8_t(Uniform(rng, 0, 255));
                        if (Chance(rng, 50)) return data;  // count bytes random as well
                        return FrameRandomly(rng, RandomMinCodeSize(rng), data);
                      }});
#ifdef HAVE_GIFLIB
  families.push_back(
      {"DamagedGiflibFrames", 3000, [](auto& rng, Frame& frame, StreamFaults& faults) {
         frame = RandomFrame(rng);
         frame.Width = std::max<uint16_t>(frame.Width, 1);
         frame.Height = std::max<uint16_t>(frame.Height, 1);
         faults = RandomFaults(rng);
         const int bits = Uniform(rng, 1, 8);
         Bytes image(size_t(frame.Width) * frame.Height);
         const int run = Uniform(rng, 1, 30);
         for (size_t i = 0; i < image.size(); ++i)
           image[i] = uint8_t(Uniform(rng, 0, 99) < 100 / run ? Uniform(rng, 0, (1 << bits) - 1)
                                                              : (i > 0 ? image[i - 1] : 0));
         Bytes data = gif_oracle::FirstFrameLzwData(gif_oracle::EncodeWithGiflib(
             image, frame.Width, frame.Height, bits, frame.Interlaced));
         for (int i = Uniform(rng, 1, 3); i > 0; --i) Damage(rng, data);
         // Decoding a different size than encoded: too few or too many codes.
         if (Chance(rng, 20)) frame.Height = uint16_t(Uniform(rng, 0, 50));
         return Concat(data, kTrailer);
       }});
#endif
  return families;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof(byte), "%02x ", b);
    text += byte;
  }
  return text;
}

void PrintTo(const Family& family, std::ostream* os) { *os << family.Name; }
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.Name; }

class LzwDifferential : public testing::TestWithParam<Family> {};

TEST_P(LzwDifferential, MatchesReferenceDecoder) {
  const Family& family = GetParam();
  for (int seed = 0; seed < family.Runs; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + family.Name.size()));
    Frame frame;
    StreamFaults faults;
    const Bytes stream = family.Make(rng, frame, faults);
    const Outcome ours = RunDecoder(DecodeOurs, stream, frame, faults);
    const Outcome reference = RunDecoder(DecodeReference, stream, frame, faults);
    ASSERT_EQ(ours, reference) << family.Name << " seed " << seed << ": " << frame.Width << "x"
                               << frame.Height << (frame.Interlaced ? " interlaced" : "")
                               << " fill " << int(frame.Fill) << " size+" << faults.ExtraSize
                               << " read<=" << faults.MaxRead << " stream " << Hex(stream);
  }
}

INSTANTIATE_TEST_SUITE_P(LzwDecoder, LzwDifferential, testing::ValuesIn(Families()),
                         [](const auto& info) { return info.param.Name; });

// ---- hostile input

#ifdef HAVE_GIFLIB
TEST(LzwDecoder, EveryTruncationStopsCleanlyAndMatchesReference) {
  std::mt19937 rng(5);
  const uint16_t width = 37, height = 23;
  Bytes image(size_t{width} * height);
  for (auto& pixel : image) pixel = uint8_t(Uniform(rng, 0, 255));
  for (bool interlaced : {false, true}) {
    const Bytes data = gif_oracle::FirstFrameLzwData(
        gif_oracle::EncodeWithGiflib(image, width, height, 8, interlaced));
    for (size_t length = 0; length <= data.size(); ++length) {
      const Bytes cut(data.begin(), data.begin() + ptrdiff_t(length));
      const Frame frame{width, height, interlaced, 3};
      const Outcome ours = RunDecoder(DecodeOurs, cut, frame);
      ASSERT_EQ(ours, RunDecoder(DecodeReference, cut, frame)) << "length " << length;
      // A cut stream loses pixels but raises nothing: it holds no count it cannot deliver. What
      // was decoded is the image's start, the rest is fill.
      EXPECT_EQ(ours.Error, "");
      if (!interlaced) {
        const auto diverge = std::mismatch(image.begin(), image.end(), ours.Pixels.begin());
        EXPECT_TRUE(
            std::all_of(diverge.second, ours.Pixels.end(), [](uint8_t p) { return p == 3; }))
            << "length " << length;
      }
    }
  }
}

// ---- giflib as the oracle on well-formed frames

struct GiflibShape {
  uint16_t Width, Height;
};

TEST(LzwDecoder, DecodesGiflibFramesExactly) {
  const std::vector<GiflibShape> shapes = {{1, 1},   {1, 97},  {97, 1},   {2, 3},
                                           {3, 2},   {17, 13}, {64, 64},  {101, 37},
                                           {255, 3}, {1, 600}, {333, 77}, {257, 259}};
  std::mt19937 rng(11);
  for (const auto& shape : shapes)
    for (int bits = 1; bits <= 8; ++bits)
      for (int content = 0; content < 3; ++content)
        for (bool interlaced : {false, true}) {
          // Noise (short strings), runs (long strings, the free-code case) and a gradient.
          Bytes image(size_t{shape.Width} * shape.Height);
          const int colours = 1 << bits;
          for (size_t i = 0; i < image.size(); ++i) {
            const size_t x = i % shape.Width, y = i / shape.Width;
            if (content == 0)
              image[i] = uint8_t(Uniform(rng, 0, colours - 1));
            else if (content == 1)
              image[i] =
                  uint8_t(Chance(rng, 3) || i == 0 ? Uniform(rng, 0, colours - 1) : image[i - 1]);
            else
              image[i] = uint8_t(((x + 2 * y) / 7 + (Chance(rng, 10) ? 1 : 0)) % colours);
          }
          const Bytes gif =
              gif_oracle::EncodeWithGiflib(image, shape.Width, shape.Height, bits, interlaced);
          // The oracle's own round trip, which other tests lean on.
          if (content == 0 && bits % 4 == 0) {
            ASSERT_EQ(gif_oracle::DecodeWithGiflib(gif).Frames.at(0).Indices, image);
          }
          const gif_oracle::FrameData where = gif_oracle::FindFirstFrameData(gif);
          const Bytes data(gif.begin() + ptrdiff_t(where.Begin), gif.end());
          const Outcome outcome =
              RunDecoder(DecodeOurs, data, {shape.Width, shape.Height, interlaced, 0});
          ASSERT_EQ(outcome, (Outcome{image, {}, "", int64_t(where.End - where.Begin)}))
              << shape.Width << "x" << shape.Height << " bits " << bits << " content " << content
              << (interlaced ? " interlaced" : "");
        }
}
#endif

}  // namespace

}  // namespace gif2bmp
