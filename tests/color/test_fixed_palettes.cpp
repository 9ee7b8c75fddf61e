// Fixed palettes: the web cube, grey ramp, black and white, system greys and the halftone palette
// of the screen.

#include <gtest/gtest.h>

#include <vector>

#include "gif/color/FixedPalettes.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

// Takes over the handle it is given: the call with a null buffer only returns the entry count, the
// second call fills a vector of that size, and DeleteObject then frees the palette. Pass a freshly
// built palette and do not use its handle afterwards.
std::vector<TPaletteEntry> Entries(HPALETTE palette) {
  std::vector<TPaletteEntry> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
  DeleteObject(palette);
  return entries;
}

TColor ColorOf(const TPaletteEntry& e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

TEST(FixedPalettes, WebPaletteIsTheSixLevelCubeWithoutFlags) {
  const std::vector<TPaletteEntry> web = Entries(BuildWebPalette());
  ASSERT_EQ(web.size(), 216u);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // Blue runs fastest, then green, then red, in steps of 51. Index 43 is 36 + 6 + 1, so r, g
        // and b are all 1 and the entry is (51, 51, 51).
        const TPaletteEntry& e = web[36 * r + 6 * g + b];
        EXPECT_EQ(ColorOf(e), RGB(51 * r, 51 * g, 51 * b));
        EXPECT_EQ(e.peFlags, 0);
      }
  EXPECT_EQ(ColorOf(web[215]), RGB(255, 255, 255));
  EXPECT_EQ(ColorOf(web[1]), RGB(0, 0, 51));
  EXPECT_EQ(ColorOf(web[36]), RGB(51, 0, 0));
  EXPECT_EQ(ColorOf(web[43]), RGB(51, 51, 51));
}

TEST(FixedPalettes, RuleTablesCarryTheNoCollapseFlag) {
  struct {
    const char* Name;
    HPALETTE (*Build)();
    std::vector<int> Levels;  // grey level of each entry; empty: the 256-level ramp
  } rows[] = {
      {"gray", BuildGrayPalette, {}},
      {"monochrome", BuildMonochromePalette, {0, 255}},
      {"system gray", BuildSystemGrayPalette, {0, 128, 192, 255}},
  };
  for (const auto& r : rows) {
    std::vector<int> levels = r.Levels;
    // The gray row leaves Levels empty, so its expected list is filled here with 0 to 255, entry i
    // being grey level i.
    if (levels.empty())
      for (int i = 0; i < 256; ++i) levels.push_back(i);
    const std::vector<TPaletteEntry> entries = Entries(r.Build());
    ASSERT_EQ(entries.size(), levels.size()) << r.Name;
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(ColorOf(entries[i]), RGB(levels[i], levels[i], levels[i])) << r.Name << " " << i;
      EXPECT_EQ(entries[i].peFlags, PC_NOCOLLAPSE) << r.Name << " " << i;
    }
  }
}

TEST(FixedPalettes, HalftonePaletteComesFromTheScreen) {
  const std::vector<TPaletteEntry> halftone = Entries(BuildHalftonePalette());
  ASSERT_EQ(halftone.size(), 256u);
  EXPECT_EQ(ColorOf(halftone[0]), clBlack);
  EXPECT_EQ(ColorOf(halftone[255]), clWhite);

  // The switch outlives this test, so it is turned back on at the end; otherwise later tests would
  // run without a screen. ADD_FAILURE does not return, so that restoring line is still reached
  // when no exception comes.
  SetScreenAvailable(false);
  try {
    BuildHalftonePalette();
    ADD_FAILURE() << "built without a screen";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Invalid device context (DC) handle.");
  }
  SetScreenAvailable(true);
}

}  // namespace

}  // namespace gif2bmp
