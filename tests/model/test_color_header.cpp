// Colour tables and the logical screen header.

#include <gtest/gtest.h>

#include <functional>

#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "support/FakeOwner.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

// Checks how colour tables store, search, pad, convert and sort their entries, and how the logical
// screen header loads, refreshes its flags and saves. The tests run on a fake owner and fake frame
// that record warnings, palette drops and pixels, so effects outside a table can be read back.
// Header tests load built byte sequences, and thrown errors are turned into text for comparison. A
// colour holds red in its low byte, so small numbers serve as labels that come back in Red.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;

// Returns an empty string when the action ends normally, so a test can expect success with "".
// What does not derive from std::exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A frame whose local table counts its change notifications through the frame's palette drop.
struct TableFixture : ::testing::Test {
  FakeOwner owner;
  FakeFrame frame{&owner};
  TGIFLocalColorMap& table = *frame.LocalColorTable();
};

TEST_F(TableFixture, SavePadsToAPowerOfTwoWithBlack) {
  // Each pair is the entry count and the entries written: 5 entries become 8, so 24 bytes. An
  // empty table writes nothing, not the smallest size of 2.
  for (auto [count, written] : {std::pair{0, 0}, {1, 2}, {5, 8}, {256, 256}}) {
    table.Reset();
    // The factor runs from 1 to 200, so no entry is black and a zero at the end of the output must
    // come from the padding.
    for (int i = 0; i < count; ++i) table.AppendColor(0x010101u * static_cast<TColor>(i % 200 + 1));
    TMemoryStream out;
    table.SaveToStream(out);
    ASSERT_EQ(out.Size(), written * 3) << count;
    if (written > count) {
      EXPECT_EQ(out.Bytes().back(), 0);
    }
  }
}

TEST_F(TableFixture, ReserveGrowsInSteps) {
  // The sizes fit a first step of 16 and then multiples of 32: 200 gives 224, which is 7 times 32,
  // where doubling would give 256.
  for (auto [request, allocated] :
       {std::pair{0, 16}, {16, 16}, {17, 32}, {33, 64}, {200, 224}, {255, 256}, {256, 256}}) {
    table.Reset();
    table.Reserve(request);
    EXPECT_EQ(table.Allocated(), allocated) << request;
  }
}

TEST_F(TableFixture, FindColorAnswersHighestUnsortedLowestSorted) {
  // Red lands at 1 and 4. The unsorted search answers the later one, the search under the sort
  // mark the earlier one.
  for (TColor c : {kGreen, kRed, kGreen, kGreen, kRed}) table.AppendColor(c);
  EXPECT_EQ(table.FindColor(kRed), 4);
  table.SetSortedByUse(true);
  EXPECT_EQ(table.FindColor(kRed), 1);
  EXPECT_EQ(table.FindColor(0x123456), -1);
}

TEST_F(TableFixture, AppendAndDeleteLimitsAndErrors) {
  for (int i = 0; i < 256; ++i) table.AppendColor(static_cast<TColor>(i));
  EXPECT_EQ(ErrorOf([&] { table.AppendColor(kRed); }), "Color table overflow");
  EXPECT_EQ(table.ColorCount(), 256);
  EXPECT_EQ(ErrorOf([&] { table.DeleteColor(256); }), "Invalid color index");
  table.DeleteColor(0);
  EXPECT_EQ(table.ColorAt(0), 1u);
  table.DeleteColor(table.ColorCount() - 1);
  EXPECT_EQ(table.ColorCount(), 254);
}

TEST_F(TableFixture, FindOrAppendOfAPresentColourSendsNoNotification) {
  table.AppendColor(kRed);
  // Made after the first append, whose notification is already counted; the frame then holds it,
  // so a later drop shows as a null handle.
  HPALETTE palette = table.MakePalette();
  frame.SetPaletteHandle(palette);
  EXPECT_EQ(table.FindOrAppendColor(kRed), 0);
  EXPECT_EQ(frame.PaletteHandle(), palette);  // not dropped
  EXPECT_EQ(frame.PaletteDrops, 1);           // the append above
  EXPECT_EQ(table.FindOrAppendColor(kGreen), 1);
  EXPECT_EQ(frame.PaletteHandle(), nullptr);
  EXPECT_EQ(frame.PaletteDrops, 2);
}

TEST_F(TableFixture, ColorAtOutsideWarnsAndFallsBackOrFailsWhenEmpty) {
  // An empty table has no entry to fall back on, so the lookup throws, but it warns first: this
  // call gives the first of the two messages below.
  EXPECT_EQ(ErrorOf([&] { table.ColorAt(0); }), "Color table is empty");
  table.AppendColor(kRed);
  table.AppendColor(kGreen);
  EXPECT_EQ(table.ColorAt(-1), kRed);
  EXPECT_EQ(owner.Messages(), (TStrings{"Invalid color index", "Invalid color index"}));
  EXPECT_EQ(owner.Warnings[1].Sender, &table);
}

TEST(ColorMap, TripleConversionIgnoresTheHighByte) {
  const TGIFColor c = TGIFColorMap::ColorToTriple(0x12345678);
  EXPECT_EQ(c, (TGIFColor{0x78, 0x56, 0x34}));
  EXPECT_EQ(TGIFColorMap::TripleToColor(0x78, 0x56, 0x34), 0x345678u);
}

TEST_F(TableFixture, PaletteConversions) {
  EXPECT_EQ(table.MakePalette(), nullptr);
  for (TColor c : {kRed, kGreen, 0x0000FFu << 16}) table.AppendColor(c);
  HPALETTE palette = table.MakePalette();
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 3u);
  TGIFLocalColorMap other(&frame);
  other.LoadFromPalette(palette);
  EXPECT_EQ(other.ColorCount(), 3);
  EXPECT_EQ(other.ColorAt(2), 0xFF0000u);
  DeleteObject(palette);

  // A quad stores blue, green, red, so {1, 2, 3} must come out as red 3, green 2, blue 1.
  const TRGBQuad quads[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  other.LoadFromRGBQuads(quads, 2);
  EXPECT_EQ(other.ColorAt(0), TGIFColorMap::TripleToColor(3, 2, 1));
  other.LoadFromRGBQuads(quads, 0);
  EXPECT_EQ(other.ColorCount(), 0);
}

TEST_F(TableFixture, AssignCopiesEntriesAndSortMark) {
  table.AppendColor(kRed);
  table.SetSortedByUse(true);
  TGIFLocalColorMap copy(&frame);
  copy.AssignFrom(&table);
  EXPECT_EQ(copy.ColorCount(), 1);
  EXPECT_TRUE(copy.SortedByUse());
  EXPECT_EQ(ErrorOf([&] { copy.AssignFrom(&frame); }),
            "Cannot assign a FakeFrame to a TGIFLocalColorMap");
}

// ---- sorting by use

struct SortRow {
  std::vector<int> uses;
  std::vector<int> order;  // old indices in their new order
  int newCount;
};

// The rows pin the order of ties too: counts 7, 0, 7, 0, 7 give 2, 4, 0, so equal counts do not
// keep their index order. A single unused entry stays, as 10, 5, 0 keeps 3 colours, while 10, 5,
// 0, 0 ends with 2.
TEST(ColorMapSort, WorkedResults) {
  const SortRow rows[] = {{{10, 5, 1}, {0, 1, 2}, 3},
                          {{10, 5, 0}, {0, 1, 2}, 3},
                          {{10, 5, 0, 0}, {0, 1, 3, 2}, 2},
                          {{0, 5, 10, 0}, {2, 1, 3, 0}, 2},
                          {{3, 4}, {1, 0}, 2},
                          {{0, 0}, {1, 0}, 0},
                          {{7, 0, 7, 0, 7}, {2, 4, 0, 3, 1}, 3}};
  for (const SortRow& row : rows) {
    FakeOwner owner;
    FakeFrame frame(&owner);
    owner.Frames.push_back(&frame);
    for (size_t i = 0; i < row.uses.size(); ++i) {
      frame.LocalColorTable()->AppendColor(static_cast<TColor>(i + 1));
      // Pixels lie in runs, index 0 first; the last loop walks the runs in the same order to know
      // each pixel's old index.
      frame.Pixels.insert(frame.Pixels.end(), static_cast<size_t>(row.uses[i]),
                          static_cast<uint8_t>(i));
    }
    TGIFLocalColorMap& table = *frame.LocalColorTable();
    EXPECT_TRUE(table.SortByUse());
    EXPECT_TRUE(table.SortedByUse());
    EXPECT_EQ(table.ColorCount(), row.newCount);
    for (int k = 0; k < row.newCount; ++k)
      EXPECT_EQ(table.Triples()[k].Red, row.order[static_cast<size_t>(k)] + 1) << k;
    // Every pixel still shows its old colour.
    for (int x = 0, i = 0; i < static_cast<int>(row.uses.size()); ++i)
      for (int k = 0; k < row.uses[static_cast<size_t>(i)]; ++k, ++x)
        EXPECT_EQ(table.Triples()[frame.Pixels[static_cast<size_t>(x)]].Red, i + 1);
  }
}

// The global table counts and renumbers only the frames that draw with it, and keeps their
// transparent index on the same colour.
TEST(ColorMapSort, GlobalTableSortsOverTheFramesThatUseIt) {
  FakeOwner owner;
  TGIFGlobalColorMap& global = *owner.GIFHeader()->GlobalTable();
  for (TColor c : {1u, 2u, 3u}) global.AppendColor(c);
  FakeFrame withLocal(&owner), withGlobal(&owner);
  withLocal.LocalColorTable()->AppendColor(kRed);
  withLocal.Pixels.assign(8, 0);  // would put entry 0 first if it were counted
  // Entry 2 is used three times, entries 1 and 0 once each, so the new order is 2, 1, 0: index 2
  // becomes 0 and 0 becomes 2.
  withGlobal.Pixels = {2, 2, 1, 0, 2};
  auto control = std::make_unique<TGIFGraphicControlExtension>(&withGlobal);
  control->SetTransparentFlag(true);
  control->SetTransparentIndex(2);
  withGlobal.Extensions()->Append(std::move(control));
  owner.Frames = {&withLocal, &withGlobal};

  EXPECT_TRUE(global.SortByUse());
  ASSERT_EQ(global.ColorCount(), 3);
  EXPECT_EQ(global.Triples()[0].Red, 3);
  EXPECT_EQ(withGlobal.Pixels, (std::vector<uint8_t>{0, 0, 1, 2, 0}));
  EXPECT_EQ(withGlobal.ControlExtension->TransparentIndex(), 0);
  EXPECT_EQ(withLocal.Pixels, std::vector<uint8_t>(8, 0));
  EXPECT_TRUE(owner.Warnings.empty());
}

TEST(ColorMapSort, SingleEntryIsLeftAlone) {
  FakeOwner owner;
  FakeFrame frame(&owner);
  frame.LocalColorTable()->AppendColor(kRed);
  // One entry leaves nothing to order, so the table does not get the sort mark either.
  EXPECT_FALSE(frame.LocalColorTable()->SortByUse());
  EXPECT_FALSE(frame.LocalColorTable()->SortedByUse());
  EXPECT_FALSE(owner.GIFHeader()->GlobalTable()->SortByUse());  // no frames
}

// ---- header

struct HeaderFixture : ::testing::Test {
  FakeOwner owner;
  TGIFHeader& header = *owner.GIFHeader();
  std::string Load(const std::vector<uint8_t>& bytes) {
    TMemoryStream in(bytes.data(), bytes.size());
    return ErrorOf([&] { header.LoadFromStream(in); });
  }
};

TEST_F(HeaderFixture, SignatureChecks) {
  struct Row {
    std::vector<uint8_t> prefix;
    std::string version;
    std::string error;
  };
  // Up to four bytes before the signature are skipped; a fifth makes it invalid. The version is
  // not checked on loading, so two zero bytes and an x pass. Their length is given because a plain
  // literal would end at the first zero.
  const Row rows[] = {{{}, "89a", ""},
                      {{}, std::string("\0\0x", 3), ""},
                      {{1, 2, 3, 4}, "87a", ""},
                      {{1, 2, 3, 4, 5}, "87a", "Invalid GIF signature"}};
  for (const Row& row : rows) {
    GifBuilder gif;
    gif.Raw(row.prefix).Header(300, 200, 0x80, 1, 0, row.version);
    EXPECT_EQ(Load(gif.Bytes()), row.error) << row.prefix.size();
    if (row.error.empty()) {
      EXPECT_EQ(header.Width(), 300);
      EXPECT_EQ(header.GlobalTable()->ColorCount(), 2);
    }
  }
  EXPECT_EQ(Load({'g', 'i', 'f', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}), "");
  EXPECT_EQ(Load({'G', 'I', 'F'}), "Premature end of data");
  EXPECT_EQ(Load({'G', 'I', 'F', '8', '9', 'a', 1, 0}), "Premature end of data");
  // 0x81 announces 4 entries, which is 12 bytes, but three follow.
  EXPECT_EQ(Load(GifBuilder().Text("GIF89a").Word(1).Word(1).Raw({0x81, 0, 0, 1, 2, 3}).Bytes()),
            "Premature end of data");
}

TEST_F(HeaderFixture, TableSizeFromFlags) {
  // Low bits n mean 2^(n+1) entries of three bytes: 0 gives 2 and 7 gives 256. With the high bit
  // clear, 0x07 announces no table.
  for (auto [flags, entries, bytes] : {std::tuple{0x80, 2, 6}, {0x87, 256, 768}, {0x07, 0, 0}}) {
    GifBuilder gif;
    gif.Header(1, 1, static_cast<uint8_t>(flags));
    ASSERT_EQ(Load(gif.Bytes()), "");
    EXPECT_EQ(header.GlobalTable()->ColorCount(), entries);
    EXPECT_EQ(gif.Bytes().size(), 13u + static_cast<size_t>(bytes));
  }
}

// The resolution comes from the image; the table size from the global table when it has
// entries, else from the image's index bits.
TEST_F(HeaderFixture, RefreshFlagsFromTheTablesAndTheImageBits) {
  struct Row {
    int global;
    int resolution, indexBits;  // as the image reports them
    uint8_t flags;
  };
  // 0x80 marks a table, the next three bits hold the resolution and the low three the size. Three
  // colours count as 4, so 0x80 + 0x10 + 1 is 0x91. Without a table, 4 index bits give 3, hence
  // 0x33; a resolution of -1 and 0 index bits both end as 7, hence 0x77.
  for (const Row& row : {Row{256, 7, 8, 0xF7}, Row{0, 3, 4, 0x33}, Row{3, 1, 2, 0x91},
                         Row{0, -1, 0, 0x77}, Row{4, 7, 8, 0xF1}}) {
    header.GlobalTable()->Reset();
    for (int i = 0; i < row.global; ++i) header.GlobalTable()->AppendColor(static_cast<TColor>(i));
    owner.ResolutionBitCount = row.resolution;
    owner.IndexBitCount = row.indexBits;
    header.RefreshFlags();
    EXPECT_EQ(header.Screen.ScreenFlags(), row.flags) << row.global << "/" << row.resolution;
  }
}

TEST_F(HeaderFixture, SaveWritesTheImageVersionAndClearsTheLoadedSortFlag) {
  owner.Version = versionUnknown;
  EXPECT_EQ(ErrorOf([&] {
              TMemoryStream out;
              header.SaveToStream(out);
              EXPECT_EQ(out.Size(), 0);
            }),
            "Unsupported GIF version");
  ASSERT_EQ(Load(GifBuilder().Header(2, 2, 0x88, 0, 49).Bytes()), "");
  EXPECT_EQ(header.RequiredVersion(), version89a);  // aspect byte set
  // Set below what the header asks for, to show that the save does not raise it.
  owner.Version = version87a;
  TMemoryStream out;
  header.SaveToStream(out);
  const std::vector<uint8_t>& bytes = out.Bytes();
  ASSERT_EQ(bytes.size(), 13u + 6);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");  // the image's version
  EXPECT_EQ(bytes[10], 0x80);  // sort flag cleared, one table bit, resolution 0
  EXPECT_EQ(bytes[12], 49);
}

TEST_F(HeaderFixture, BackgroundOfAnEmptyTableWarnsThenFails) {
  EXPECT_EQ(ErrorOf([&] { header.BackgroundRGB(); }), "Color table is empty");
  EXPECT_EQ(owner.Messages(), TStrings{"Invalid color index"});
}

TEST_F(HeaderFixture, AssignFromHeaderAndFromATable) {
  ASSERT_EQ(Load(GifBuilder().Header(7, 9, 0x81, 3).Bytes()), "");
  FakeOwner other;
  other.GIFHeader()->AssignFrom(&header);
  EXPECT_EQ(other.GIFHeader()->Screen.Bytes, header.Screen.Bytes);
  EXPECT_EQ(other.GIFHeader()->GlobalTable()->ColorCount(), 4);
  // A table as source replaces the colours and clears the screen fields: the width was 7 after the
  // assignment before and is now 0.
  other.GIFHeader()->AssignFrom(header.GlobalTable());
  EXPECT_EQ(other.GIFHeader()->Width(), 0);
  EXPECT_EQ(other.GIFHeader()->GlobalTable()->ColorCount(), 4);
}

}  // namespace

}  // namespace gif2bmp
