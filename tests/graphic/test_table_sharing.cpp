// The colour-table steps before the optimiser: the local table that the most bytes of others
// start with becomes the global table, and the frames it stands for drop theirs; the frames that
// draw with the global table get a transparent colour for the merge, except where the table
// cannot take one more entry without cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFOptimize.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

namespace {

constexpr TColor kPool[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x000000, 0x808080};

void Fill(TGIFColorMap& table, int first, int count) {
  for (int i = 0; i < count; ++i) table.AppendColor(kPool[(first + i) % 6]);
}

// A 2 x 2 frame of one index, with a local table of count colours from the pool's entry first
// on (none for count 0) and a transparent index (none for -1).
TGIFSubImage& AddFrame(TGIFImage& image, uint8_t index, int first, int count, int transparent) {
  auto owned = std::make_unique<TGIFSubImage>(&image);
  TGIFSubImage& frame = *owned;
  image.Frames()->Append(std::move(owned));
  Fill(*frame.LocalColorTable(), first, count);
  frame.SetFrameBounds(0, 0, 2, 2);
  for (int y = 0; y < 2; ++y) std::fill_n(frame.PixelRow(y), 2, index);
  if (transparent >= 0) {
    TGIFGraphicControlExtension& control = EnsureControlExtension(frame);
    control.SetTransparentFlag(true);
    control.SetTransparentIndex(static_cast<uint8_t>(transparent));
  }
  return frame;
}

std::vector<TGIFColor> Entries(const TGIFColorMap& table) {
  return {table.Triples(), table.Triples() + table.ColorCount()};
}

TEST(ShareCommonTable, TheTableMostLocalBytesStartWithBecomesGlobal) {
  TGIFImage image;
  Fill(*image.GIFHeader()->GlobalTable(), 5, 1);  // replaced
  AddFrame(image, 1, 0, 2, -1);                   // red, green: the start of the next
  AddFrame(image, 2, 0, 3, -1);                   // red, green, blue
  AddFrame(image, 0, 3, 2, -1);                   // white, black: its own
  AddFrame(image, 0, 0, 0, -1);                   // no table at all
  ShareCommonTable(image);
  TGIFImage expected;
  Fill(*expected.GIFHeader()->GlobalTable(), 0, 3);
  EXPECT_TRUE(Entries(*image.GIFHeader()->GlobalTable()) ==
              Entries(*expected.GIFHeader()->GlobalTable()));
  std::vector<int> locals;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i)
    locals.push_back(image.Frames()->Frame(i)->LocalColorTable()->ColorCount());
  EXPECT_EQ(locals, (std::vector<int>{0, 0, 2, 0}));
  EXPECT_EQ(image.Frames()->Frame(1)->PixelAt(1, 1), 2);
}

struct PrepareCase {
  const char* Name;
  int GlobalColors;
  // Per frame: its index, its local table's colours, its transparent index.
  std::vector<std::array<int, 3>> Frames;
  bool KeepLoadedCode;
  int WantGlobalColors;
  std::vector<int> WantTransparent;  // per frame; -1: none
};

class PrepareTransparentColorTest : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareTransparentColorTest, GivesTheGlobalFramesAnUnusedEntry) {
  const PrepareCase& c = GetParam();
  TGIFImage built;
  Fill(*built.GIFHeader()->GlobalTable(), 0, c.GlobalColors);
  for (const auto& [index, locals, transparent] : c.Frames)
    AddFrame(built, static_cast<uint8_t>(index), 2, locals, transparent);
  built.GrowScreenToFrames();
  // Frames with their loaded data: saved and loaded again, as the maker reads a GIF file.
  TGIFImage loaded;
  if (c.KeepLoadedCode) {
    TMemoryStream saved;
    built.SaveToStream(saved);
    loaded.KeepLoadedCode = true;
    saved.SetPosition(0);
    loaded.LoadFromStream(saved);
  }
  TGIFImage& image = c.KeepLoadedCode ? loaded : built;

  PrepareTransparentColor(image);
  EXPECT_EQ(image.GIFHeader()->GlobalTable()->ColorCount(), c.WantGlobalColors);
  std::vector<int> transparent;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i)
    transparent.push_back(TransparentIndexOrNone(*image.Frames()->Frame(i)));
  EXPECT_EQ(transparent, c.WantTransparent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareTransparentColorTest,
    testing::Values(
        // Frame 0 keeps what it is; the frame with a table of its own is not served.
        PrepareCase{"ANewBlackEntry",
                    3,
                    {{0, 0, -1}, {1, 0, -1}, {2, 0, -1}, {0, 2, -1}},
                    false,
                    4,
                    {-1, 3, 3, -1}},
        // Another frame's transparent index serves, unless a frame's pixels use it.
        PrepareCase{"AnotherFramesTransparentIndex",
                    3,
                    {{0, 0, -1}, {1, 0, 2}, {0, 0, -1}, {2, 0, -1}},
                    false,
                    3,
                    {-1, 2, 2, -1}},
        PrepareCase{"AFullTableStays", 256, {{0, 0, -1}, {1, 0, -1}}, false, 256, {-1, -1}},
        // A table filled to a power of two stays so while loaded data draws with it.
        PrepareCase{
            "LoadedFramesKeepTheirTablesWidth", 4, {{0, 0, -1}, {1, 0, -1}}, true, 4, {-1, -1}},
        PrepareCase{"NewFramesWidenIt", 4, {{0, 0, -1}, {1, 0, -1}}, false, 5, {-1, 4}}),
    [](const testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace gif2bmp
