// Extension blocks: their layouts, the class resolution through the registries, and the loading
// of a frame's extension list.

#include <gtest/gtest.h>

#include <cstring>

#include "gif/model/GIFExtension.h"
#include "support/FakeOwner.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

// Feeds byte sequences to a frame's extension list and checks the fields read, the state set on
// the frame, the warnings and the bytes written back. The list picks a class for a block by its
// label and, for application blocks, by the identifier, and stops at a byte that starts no
// extension. Load returns the error as text, so a failed load can be compared like a result.
// Warnings pile up in the owner across the loads of one test. Later tests ask helper functions
// what several extensions together mean for one frame.
struct ExtensionFixture : ::testing::Test {
  FakeOwner owner;
  FakeFrame frame{&owner};
  TGIFExtensionList& list = *frame.Extensions();

  // Loads the bytes as the extension list of the frame; returns the error text or "".
  std::string Load(const std::vector<uint8_t>& bytes, int64_t* endPosition = nullptr) {
    TMemoryStream in(bytes.data(), bytes.size());
    std::string error;
    try {
      list.LoadFromStream(in, &frame);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (endPosition != nullptr) *endPosition = in.Position();
    return error;
  }
  std::vector<uint8_t> Saved() {
    TMemoryStream out;
    list.SaveToStream(out);
    return out.Bytes();
  }
  // Null when the extension is of another class, so a check against null also proves which class
  // the loader chose.
  template <class T>
  T* At(int i) {
    return dynamic_cast<T*>(list.Extension(i));
  }
};

TEST_F(ExtensionFixture, GraphicControlFieldsAndFrameState) {
  // Flags 0x09 are the transparent bit 0x01 plus disposal 2 shifted left by two; the delay is
  // stored low byte first, so 100, 0 is 100.
  const std::vector<uint8_t> bytes = {0x21, 0xF9, 4, 0x09, 100, 0, 7, 0, 0x2C};
  int64_t end = 0;
  ASSERT_EQ(Load(bytes, &end), "");
  EXPECT_EQ(end, 8);  // the image separator stays for the caller
  auto* gce = At<TGIFGraphicControlExtension>(0);
  ASSERT_NE(gce, nullptr);
  EXPECT_EQ(gce->DisposalMode(), disposeBackground);
  EXPECT_FALSE(gce->WaitsForInput());
  EXPECT_TRUE(gce->TransparentFlag());
  EXPECT_EQ(gce->TransparentIndex(), 7);
  EXPECT_EQ(gce->DelayHundredths(), 100);
  EXPECT_TRUE(frame.HasTransparency);
  EXPECT_EQ(frame.ControlExtension, gce);
  EXPECT_EQ(Saved(), std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));

  list.DeleteAt(0);  // destroying the transparent control extension clears the frame's state
  EXPECT_FALSE(frame.HasTransparency);
  EXPECT_EQ(frame.ControlExtension, nullptr);
}

TEST_F(ExtensionFixture, GraphicControlOddSizeByteIsKeptAndTwoBlocksStayInOrder) {
  // The size byte 5 does not change what is read: four field bytes and the terminator follow, as
  // for size 4. The first block becomes the frame's control extension.
  ASSERT_EQ(Load({0x21, 0xF9, 5, 0, 1, 0, 0, 0, 0x21, 0xF9, 4, 0, 2, 0, 0, 0, 0x3B}), "");
  ASSERT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(frame.ControlExtension, list.Extension(0));
  EXPECT_EQ(At<TGIFGraphicControlExtension>(1)->DelayHundredths(), 2);
  EXPECT_EQ(Saved()[2], 5);
}

TEST_F(ExtensionFixture, GraphicControlCutShortWarnsAndGoesOn) {
  // The flags byte has the transparent bit, but the frame is not marked transparent because the
  // block is incomplete. Unlike a broken loop extension, the block stays in the list.
  ASSERT_EQ(Load({0x21, 0xF9, 4, 0x01, 1}), "");
  EXPECT_EQ(owner.Messages(), TStrings{"Premature end of data"});
  EXPECT_FALSE(frame.HasTransparency);
  EXPECT_EQ(list.ItemCount(), 1);
}

TEST_F(ExtensionFixture, GraphicControlSetters) {
  TGIFGraphicControlExtension gce(&frame);
  gce.SetDisposalMode(7);
  EXPECT_EQ(gce.ControlFlags(), 0x1C);
  gce.SetDisposalMode(disposePrevious);
  EXPECT_EQ(gce.DisposalMode(), 3);
  gce.SetTransparentIndex(200);  // no table: unchecked
  EXPECT_EQ(gce.TransparentIndex(), 200);
  // With four colours the range is 0 to 3, so index 4 warns and is stored as 0.
  for (int i = 0; i < 4; ++i) frame.LocalColorTable()->AppendColor(static_cast<TColor>(i));
  gce.SetTransparentIndex(4);
  EXPECT_EQ(gce.TransparentIndex(), 0);
  EXPECT_EQ(owner.Messages(), TStrings{"Invalid color index"});
  gce.SetTransparentFlag(true);
  EXPECT_TRUE(frame.HasTransparency);
  gce.SetTransparentFlag(false);
  EXPECT_FALSE(frame.HasTransparency);
}

TEST_F(ExtensionFixture, CommentAndPlainTextRoundTrip) {
  const std::vector<uint8_t> comment = GifBuilder().Comment({"hello", "world"}).Bytes();
  GifBuilder text;
  // The 12 header bytes are four words for the text grid, then cell width, cell height and two
  // colour indices. An entry of TextLines is one sub-block, which lets the save repeat the same
  // division.
  text.Raw({0x21, 0x01, 12})
      .Word(1)
      .Word(2)
      .Word(30)
      .Word(40)
      .Raw({8, 16, 1, 0})
      .Raw({3, 'a', 'b', 'c', 0});
  std::vector<uint8_t> both = comment;
  both.insert(both.end(), text.Bytes().begin(), text.Bytes().end());
  ASSERT_EQ(Load(both), "");
  EXPECT_EQ(At<TGIFCommentExtension>(0)->TextLines, (TStrings{"hello", "world"}));
  auto* plain = At<TGIFTextExtension>(1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->TextHeader.GridWidth(), 30);
  EXPECT_EQ(plain->TextHeader.CharHeight(), 16);
  EXPECT_EQ(plain->TextLines, TStrings{"abc"});
  EXPECT_EQ(Saved(), both);
}

TEST_F(ExtensionFixture, LoopExtensionReadsLoopAndBufferAndWritesThemBack) {
  GifBuilder gif;
  // Sub-block 1 holds the loop count, sub-block 2 a four-byte buffer size, low byte first: 0x00,
  // 0x10, 0, 0 is 0x1000, or 4096.
  gif.Raw({0x21, 0xFF, 11})
      .Text("ANIMEXTS1.0")
      .Raw({3, 1, 0, 0})
      .Raw({5, 2, 0x00, 0x10, 0, 0})
      .Byte(0);
  ASSERT_EQ(Load(gif.Bytes()), "");
  auto* loop = At<TGIFAppExtNSLoop>(0);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->LoopCount, 0);
  EXPECT_EQ(loop->BufferBytes, 4096u);
  EXPECT_EQ(Saved(), gif.Bytes());
}

TEST_F(ExtensionFixture, LoopSubBlockIdentifiers) {
  struct Row {
    std::vector<uint8_t> data;
    std::string error;
    uint16_t loops;
  };
  // Each row starts with a sub-block length. In the second, 9 has 1 in its low three bits, the
  // loop count; in the third, length 2 leaves one byte for a two-byte count; in the fourth, the
  // sub-block with id 6 is passed over and the next one gives 7.
  const Row rows[] = {{{3, 1, 0, 0, 0}, "", 0},
                      {{3, 9, 2, 0, 0}, "", 2},                 // only the low three bits count
                      {{2, 1, 5, 0}, "Invalid GIF data", 0},    // loop count cut short
                      {{4, 6, 1, 2, 3, 3, 1, 7, 0, 0}, "", 7},  // unknown id skipped
                      {{3, 1, 4}, "Premature end of data", 0}};
  for (const Row& row : rows) {
    list.DeleteAll();
    GifBuilder gif;
    gif.Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0").Raw(row.data);
    EXPECT_EQ(Load(gif.Bytes()), row.error);
    if (row.error.empty()) {
      EXPECT_EQ(At<TGIFAppExtNSLoop>(0)->LoopCount, row.loops);
    } else {
      EXPECT_EQ(list.ItemCount(), 0);  // a failed extension is not kept
    }
  }
}

TEST_F(ExtensionFixture, UnknownApplicationKeepsItsSubBlocks) {
  GifBuilder gif;
  gif.Raw({0x21, 0xFF, 11}).Text("XMP DataXMP").SubBlocks({1, 2, 3, 4, 5, 6, 7}, 3);
  ASSERT_EQ(Load(gif.Bytes()), "");
  auto* unknown = At<TGIFUnknownAppExtension>(0);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Blocks.size(), 3u);
  EXPECT_EQ(Saved(), gif.Bytes());
}

TEST_F(ExtensionFixture, ApplicationBlockSizes) {
  // 10: the identifier borrows the byte after the block; written back with size 11.
  GifBuilder ten;
  ten.Raw({0x21, 0xFF, 10}).Text("ABCDEFGHIJ").Raw({1, 'z', 0});
  ASSERT_EQ(Load(ten.Bytes()), "");
  auto* app = At<TGIFApplicationExtension>(0);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->AppId[10], 1);
  EXPECT_EQ(Saved()[2], 11);

  // 12: kept as an unknown application block; the 12th byte is skipped, the data kept.
  list.DeleteAll();
  GifBuilder twelve;
  twelve.Raw({0x21, 0xFF, 12}).Text("NETSCAPE2.0!").Raw({3, 1, 5, 0, 0, 0x2C});
  int64_t end = 0;
  ASSERT_EQ(Load(twelve.Bytes(), &end), "");
  // The first 11 bytes name the loop extension, yet the odd size keeps the block from being read
  // as one.
  ASSERT_NE(At<TGIFUnknownAppExtension>(0), nullptr);
  EXPECT_EQ(end, static_cast<int64_t>(twelve.Bytes().size()) - 1);
  EXPECT_TRUE(owner.Messages().empty());

  list.DeleteAll();
  EXPECT_EQ(Load({0x21, 0xFF, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}),
            "Unsupported Application Extension block size");
}

TEST_F(ExtensionFixture, ListEndsAtForeignBytes) {
  int64_t end = 0;
  EXPECT_EQ(Load({0x21, 0x02, 1, 2, 3}), "Unknown extension type");
  // The class of an application block depends on its identifier, which must be read to choose it,
  // so data that ends there shows as an unknown type instead of a premature end.
  EXPECT_EQ(Load({0x21, 0xFF}), "Unknown extension type");  // ends while it is resolved
  list.DeleteAll();
  // An empty comment loads, then the 0 byte ends the list with a warning. The two loads above
  // threw without adding one.
  ASSERT_EQ(Load({0x21, 0xFE, 0, 0x00, 0x2C}, &end), "");
  EXPECT_EQ(end, 3);  // the 0 byte stays in the stream
  EXPECT_EQ(owner.Messages(), TStrings{"Invalid extension introducer"});
  EXPECT_EQ(list.ItemCount(), 1);
}

TEST_F(ExtensionFixture, DirectLoadChecksIntroducerAndLabel) {
  TGIFCommentExtension comment(&frame);
  const uint8_t wrongIntroducer[] = {0x22, 0xFE, 0};
  const uint8_t wrongLabel[] = {0x21, 0xF9, 0};
  TMemoryStream a(wrongIntroducer, 3), b(wrongLabel, 3);
  // The extension is loaded without the list here, so it has to check both bytes itself: 0xF9 is a
  // known label, but it belongs to the graphic control class.
  try {
    comment.LoadFromStream(a);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid extension introducer");
  }
  try {
    comment.LoadFromStream(b);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Internal error: Extension Instance does not match Extension Label");
  }
}

TEST_F(ExtensionFixture, ParentMustBeAFrame) {
  TMemoryStream in;
  // The stream is empty, so the exception shows that the parent is checked even with nothing to
  // read.
  EXPECT_THROW(list.LoadFromStream(in, owner.GIFHeader()), EInvalidCast);
}

TEST(ExtensionRegistries, ResolveAndRecreateAfterShutdown) {
  EXPECT_EQ(ExtensionRegistry().ClassForLabel(0xF9), &TGIFGraphicControlExtension::StaticClass());
  TGIFAppId id{};
  std::memcpy(id.data(), "ANIMEXTS1.0", 11);
  EXPECT_EQ(AppExtensionRegistry().ClassForAppId(id), &TGIFAppExtNSLoop::StaticClass());
  // The next access builds the registries again; one left empty would answer null for the comment
  // label below as well.
  FreeExtensionRegistries();
  EXPECT_EQ(ExtensionRegistry().ClassForLabel(0x02), nullptr);
  EXPECT_EQ(ExtensionRegistry().ClassForLabel(0xFE), &TGIFCommentExtension::StaticClass());
}

// Every prefix of a block sequence loads or fails with GIFException, never anything else.
TEST_F(ExtensionFixture, EveryPrefixLoadsOrRaisesGIFException) {
  GifBuilder gif;
  gif.GraphicControl(0x05, 10, 3)
      .Comment({"abc"})
      .Loop(0)
      .Raw({0x21, 0xFF, 11})
      .Text("XMP DataXMP")
      .SubBlocks({1, 2, 3})
      .Raw({0x21, 0x01, 12})
      .Word(1)
      .Word(1)
      .Word(1)
      .Word(1)
      .Raw({1, 1, 1, 1})
      .SubBlocks({'a'})
      .Byte(0x2C);
  const std::vector<uint8_t>& all = gif.Bytes();
  // Runs from the empty stream to the whole sequence, so the cut falls once at each place, inside
  // headers, identifiers and sub-blocks.
  for (size_t n = 0; n <= all.size(); ++n) {
    list.DeleteAll();
    TMemoryStream in(all.data(), n);
    try {
      // Called directly because Load catches every std::exception and would hide a wrong type;
      // here such an exception escapes and fails the test.
      list.LoadFromStream(in, &frame);
    } catch (const GIFException&) {
    }
  }
}

// ---- what a frame's extensions say

TEST_F(ExtensionFixture, FrameWithoutExtensionsKeepsItsPictureForTheDefaultDelay) {
  EXPECT_EQ(TransparentIndexOrNone(frame), -1);
  EXPECT_EQ(FrameDisposal(frame), disposeKeep);
  EXPECT_EQ(ControlDisposal(frame), disposeUnspecified);
  EXPECT_EQ(ShownDelay(frame), kDefaultFrameDelay);
  EXPECT_EQ(LoopExtensionOf(frame), nullptr);
}

// A frame may carry several control and loop extensions: the painter composes with the last
// control's disposal, takes transparency, delay and its buffers from the first, and obeys the
// first loop extension.
TEST_F(ExtensionFixture, FirstControlGivesTransparencyAndDelayLastGivesTheDisposal) {
  // The mode sits above the two low flag bits: 2 becomes 8 and 6 becomes 24.
  const uint8_t background = disposeBackground << 2, reserved = 6 << 2;
  ASSERT_EQ(Load(GifBuilder()
                     .Loop(3)
                     .GraphicControl(background | kControlTransparent, 1, 5)
                     .GraphicControl(reserved | kControlTransparent, 40, 9)
                     .Loop(0)
                     .Bytes()),
            "");
  EXPECT_EQ(TransparentIndexOrNone(frame), 5);
  EXPECT_EQ(ShownDelay(frame), kMinimumFrameDelay);
  EXPECT_EQ(ControlDisposal(frame), disposeBackground);
  EXPECT_EQ(FrameDisposal(frame), disposeUnspecified);  // the reserved 6 reads as 0
  ASSERT_NE(LoopExtensionOf(frame), nullptr);
  EXPECT_EQ(LoopExtensionOf(frame)->LoopCount, 3);
}

TEST_F(ExtensionFixture, TransparentIndexOnlyWithTheTransparentFlag) {
  // The index 7 is stored although the flag is clear, so setting the flag alone brings it out.
  ASSERT_EQ(Load(GifBuilder().GraphicControl(0, 0, 7).Bytes()), "");
  EXPECT_EQ(TransparentIndexOrNone(frame), -1);
  At<TGIFGraphicControlExtension>(0)->SetTransparentFlag(true);
  EXPECT_EQ(TransparentIndexOrNone(frame), 7);
}

TEST_F(ExtensionFixture, ShownDelayIsTheStoredDelayFromTheMinimumOn) {
  TGIFGraphicControlExtension& control = EnsureControlExtension(frame);
  // A stored 0 takes the default delay instead of being raised to the minimum, while 1 is raised
  // to 3. The largest 16-bit value, 65535, passes unchanged.
  const struct {
    uint16_t Stored;
    int Shown;
  } rows[] = {{0, kDefaultFrameDelay},
              {1, kMinimumFrameDelay},
              {kMinimumFrameDelay, 3},
              {4, 4},
              {1000, 1000},
              {65535, 65535}};
  for (const auto& row : rows) {
    control.SetDelayHundredths(row.Stored);
    EXPECT_EQ(ShownDelay(frame), row.Shown) << row.Stored;
  }
}

TEST_F(ExtensionFixture, EnsureControlExtensionAppendsOneOnlyWhenThereIsNone) {
  ASSERT_EQ(Load(GifBuilder().Comment({"x"}).Bytes()), "");
  TGIFGraphicControlExtension& made = EnsureControlExtension(frame);
  EXPECT_EQ(frame.ControlExtension, &made);
  ASSERT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(list.Extension(1), &made);  // after what the frame had
  EXPECT_EQ(&EnsureControlExtension(frame), &made);
  EXPECT_EQ(list.ItemCount(), 2);
}

TEST(DisposalMethod, ReservedValuesStayAndOnlyTwoAndThreeRestore) {
  const struct {
    uint8_t Mode, Known;
    bool Background, Previous;
  } rows[] = {{0, disposeUnspecified, false, false}, {1, disposeKeep, false, false},
              {2, disposeBackground, true, false},   {3, disposePrevious, false, true},
              {4, disposeUnspecified, false, false}, {7, disposeUnspecified, false, false}};
  for (const auto& row : rows) {
    // The mode is reduced first: 4 and 7 become unspecified, so the checks on the reduced value
    // find nothing to restore.
    const uint8_t known = KnownDisposal(row.Mode);
    EXPECT_EQ(known, row.Known) << int{row.Mode};
    EXPECT_EQ(RestoresBackground(known), row.Background) << int{row.Mode};
    EXPECT_EQ(RestoresPrevious(known), row.Previous) << int{row.Mode};
    EXPECT_EQ(RestoresAfterDisplay(known), row.Background || row.Previous) << int{row.Mode};
  }
}

}  // namespace

}  // namespace gif2bmp
