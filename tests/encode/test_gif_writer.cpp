// The sub-block writer: how written bytes are cut into sub-blocks, when blocks reach the
// destination, and the stream operations it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/encode/GIFWriter.h"
#include "gif/model/GIFItem.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"

namespace gif2bmp {

namespace {

// A destination that records each write call and can refuse to take bytes.
class RecordingStream : public TMemoryStream {
 public:
  // The call is recorded before the refusal, so Calls counts attempts, with the size asked for.
  // Returning 0 reports that no byte was taken.
  int64_t Write(const void* buffer, int64_t count) override {
    Calls.push_back(count);
    if (Refuse) return 0;
    return TMemoryStream::Write(buffer, count);
  }
  std::vector<int64_t> Calls;
  bool Refuse = false;
};

// The sub-block lengths of a chain without terminator, checking that the data is intact.
std::vector<int> BlockLengths(const std::vector<uint8_t>& bytes) {
  std::vector<int> lengths;
  size_t at = 0;
  // Wraps from 255 to 0 just as the test data does, so the check runs on across sub-blocks: the
  // 256th data byte is expected to be 0 again.
  uint8_t expected = 0;
  while (at < bytes.size()) {
    const int length = bytes[at++];
    lengths.push_back(length);
    // The second condition keeps a truncated last block from reading past the end; its announced
    // length is still listed.
    for (int i = 0; i < length && at < bytes.size(); ++i, ++at)
      EXPECT_EQ(bytes[at], expected++) << "data byte at " << at;
  }
  return lengths;
}

// Blocks holds the final chain and BeforeEnd the part that needs no flush: 600 bytes give 255, 255
// before destruction and a last block of 90 after it.
struct SplitCase {
  const char* Name;
  int Bytes;
  std::vector<int> Blocks;     // sub-block lengths in the destination at the end
  std::vector<int> BeforeEnd;  // sub-block lengths emitted before destruction
};

class SubBlockSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SubBlockSplit, FullBlocksLeaveAtOnceAndThePartialBlockAtDestruction) {
  const SplitCase& c = GetParam();
  std::vector<uint8_t> data(static_cast<size_t>(c.Bytes));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);

  for (const bool byteAtATime : {false, true}) {
    SCOPED_TRACE(byteAtATime ? "one byte per write" : "one write");
    // Declared outside the inner scope because the writer still writes to it while being
    // destroyed.
    RecordingStream destination;
    {
      TGIFWriter writer(destination);
      if (byteAtATime) {
        for (uint8_t b : data) EXPECT_EQ(writer.Write(&b, 1), 1);
      } else {
        EXPECT_EQ(writer.Write(data.data(), c.Bytes), c.Bytes);
      }
      // Read while the writer is alive, which shows that full blocks do not wait for destruction
      // and that a partial one does.
      EXPECT_EQ(BlockLengths(destination.Bytes()), c.BeforeEnd);
    }
    EXPECT_EQ(BlockLengths(destination.Bytes()), c.Blocks);
    // One write call per sub-block, length byte and data together.
    ASSERT_EQ(destination.Calls.size(), c.Blocks.size());
    // The extra one is the length byte: a block of 90 arrives as a single write of 91 bytes.
    for (size_t i = 0; i < c.Blocks.size(); ++i) EXPECT_EQ(destination.Calls[i], c.Blocks[i] + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, SubBlockSplit,
                         testing::Values(SplitCase{"Nothing", 0, {}, {}},
                                         SplitCase{"OneByte", 1, {1}, {}},
                                         SplitCase{"Exactly255", 255, {255}, {255}},
                                         SplitCase{"Bytes256", 256, {255, 1}, {255}},
                                         SplitCase{"Bytes510", 510, {255, 255}, {255, 255}},
                                         SplitCase{"Bytes600", 600, {255, 255, 90}, {255, 255}}),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return info.param.Name;
                         });

TEST(Writer, WriteByteAndWriteWord32MatchPlainWrites) {
  std::vector<uint8_t> data(1000);
  // Stepping by 7 visits all 256 byte values before repeating, so swapped or dropped neighbours
  // change the output.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  TMemoryStream plain;
  TMemoryStream fast;
  {
    // The inner scope ends the writer, which sends the last partial block before the streams are
    // compared.
    TGIFWriter writer(plain);
    writer.Write(data.data(), static_cast<int64_t>(data.size()));
  }
  {
    // Word writes straddle every block boundary offset: start 1, 2 and 3 bytes in.
    TGIFWriter writer(fast);
    // Six bytes go out singly, so words start at offset 6. The word at offset 254 puts one byte
    // into the first block and three into the second.
    size_t at = 0;
    for (int lead = 1; lead <= 3; ++lead)
      for (int i = 0; i < lead; ++i) writer.WriteByte(data[at++]);
    while (at + 4 <= data.size()) {
      // Get32 reads the lowest byte first, so the writer has to send the word's low byte first to
      // match the plain stream.
      writer.WriteWord32(littleendian::Get32(&data[at]));
      at += 4;
    }
    while (at < data.size()) writer.WriteByte(data[at++]);
  }
  EXPECT_EQ(fast.Bytes(), plain.Bytes());
}

TEST(Writer, RefusesReadingSeekingAndBaseWriting) {
  TMemoryStream destination;
  // GIFException is caught first and gets a fixed name, so a returned message text proves that the
  // error was an Exception of another type.
  const auto message = [](auto&& operation) -> std::string {
    try {
      operation();
    } catch (const GIFException&) {
      return "GIFException";
    } catch (const Exception& e) {
      return e.Message;
    }
    return "no error";
  };
  TGIFWriter writer(destination);
  uint8_t b = 1;
  // Leaves one byte waiting in the block, so the refused calls below run with data that could be
  // lost.
  writer.Write(&b, 1);
  EXPECT_EQ(message([&] { writer.Read(&b, 1); }), "Invalid stream operation");
  EXPECT_EQ(message([&] { writer.Seek(0, TSeekOrigin::soBeginning); }), "Invalid stream operation");
  EXPECT_EQ(message([&] { writer.Position(); }), "Invalid stream operation");
  TGIFStream base(destination);
  EXPECT_EQ(message([&] { base.Write(&b, 1); }), "Invalid stream operation");
  // The refused seek left the pending byte alone.
  writer.Finish();
  // One length byte and the one data byte: neither the refused calls nor the base stream's write
  // added anything.
  EXPECT_EQ(destination.Bytes(), (std::vector<uint8_t>{1, 1}));
}

TEST(Writer, DestinationWriteErrorPropagatesFromTheWriteThatFillsABlock) {
  RecordingStream destination;
  destination.Refuse = true;
  std::vector<uint8_t> data(300, 9);
  TGIFWriter writer(destination);
  // 254 bytes are one short of a full block, so the destination is not touched yet.
  EXPECT_NO_THROW(writer.Write(data.data(), 254));
  // The first of these 46 bytes completes the block of 255; the refused write surfaces here, and
  // the single recorded call shows that it was not repeated.
  EXPECT_THROW(writer.Write(data.data(), 46), EWriteError);
  EXPECT_EQ(destination.Calls.size(), 1u);
}

}  // namespace

}  // namespace gif2bmp
