// Colour lookups: the arithmetic lookups' rules, the fast lookup's per-cell cache against a
// brute-force search, the slow lookup's cache against the platform's own answers, and the
// defined answers where the platform has none.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/color/ColorLookup.h"
#include "gif/color/FixedPalettes.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

struct TPaletteDeleter {
  void operator()(TGdiPalette* palette) const { DeleteObject(palette); }
};
using TOwnedPalette = std::unique_ptr<TGdiPalette, TPaletteDeleter>;

TOwnedPalette MakePalette(const std::vector<TPaletteEntry>& entries) {
  return TOwnedPalette(CreatePalette(0x300, entries.data(), static_cast<int>(entries.size())));
}

TPaletteEntry Entry(int r, int g, int b) {
  return TPaletteEntry{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                       0};
}

std::vector<TPaletteEntry> RandomEntries(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(Entry(static_cast<int>(rng() & 0xFF), static_cast<int>(rng() & 0xFF),
                            static_cast<int>(rng() & 0xFF)));
  return entries;
}

struct TMapped {
  int Index;
  TColor Color;
};

TMapped Map(TColorLookup& lookup, int r, int g, int b) {
  uint8_t outR = 1, outG = 2, outB = 3;
  const int index = lookup.MapColor(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                    static_cast<uint8_t>(b), outR, outG, outB);
  return {index, RGB(outR, outG, outB)};
}

// ---- the arithmetic lookups

struct THandCase {
  const char* Name;
  std::function<std::unique_ptr<TColorLookup>()> Make;
  int EntryCount;
  int R, G, B;
  int Index;
  TColor Color;
};

class ArithmeticLookup : public testing::TestWithParam<THandCase> {};

TEST_P(ArithmeticLookup, GivesTheIndexAndColourOfItsRule) {
  const THandCase& c = GetParam();
  std::unique_ptr<TColorLookup> lookup = c.Make();
  EXPECT_EQ(lookup->EntryCount(), c.EntryCount);
  const TMapped m = Map(*lookup, c.R, c.G, c.B);
  EXPECT_EQ(m.Index, c.Index);
  EXPECT_EQ(m.Color, c.Color);
}

std::unique_ptr<TColorLookup> Web() { return std::make_unique<TNetscapeColorLookup>(nullptr); }
std::unique_ptr<TColorLookup> Gray() { return std::make_unique<TGrayScaleLookup>(nullptr); }
std::unique_ptr<TColorLookup> Mono() { return std::make_unique<TMonochromeLookup>(nullptr); }

INSTANTIATE_TEST_SUITE_P(
    HandCases, ArithmeticLookup,
    testing::Values(
        // Level (c + 3) div 51: 47 is still level 0, 48 already level 1.
        THandCase{"WebBelowAndAboveFirstStep", Web, 216, 0, 47, 48, 1, RGB(0, 0, 51)},
        THandCase{"WebWhite", Web, 216, 255, 255, 255, 215, RGB(255, 255, 255)},
        THandCase{"WebMixed", Web, 216, 26, 128, 230, 16, RGB(0, 102, 204)},
        THandCase{"WebLevelFiveFrom252", Web, 216, 251, 252, 0, 4 * 36 + 5 * 6, RGB(204, 255, 0)},
        THandCase{"GrayWhite", Gray, 256, 255, 255, 255, 255, RGB(255, 255, 255)},
        THandCase{"GrayRed", Gray, 256, 255, 0, 0, 76, RGB(76, 76, 76)},
        THandCase{"GrayBlue", Gray, 256, 0, 0, 255, 28, RGB(28, 28, 28)},
        // 77 + 150 + 29 = 256: grey 128 sums to 32768, above 0x7F00; grey 127 sums to exactly it.
        THandCase{"MonoGray128IsWhite", Mono, 2, 128, 128, 128, 1, RGB(255, 255, 255)},
        THandCase{"MonoGray127IsBlack", Mono, 2, 127, 127, 127, 0, RGB(0, 0, 0)}),
    [](const testing::TestParamInfo<THandCase>& info) { return std::string(info.param.Name); });

// Every colour a lookup delivers is the colour of the entry whose index it returns, in the
// palette the lookup stands for, and that index is below EntryCount.
struct TPaletteCase {
  const char* Name;
  std::function<TOwnedPalette()> Palette;
  std::function<std::unique_ptr<TColorLookup>(HPALETTE)> Make;
};

class LookupDelivers : public testing::TestWithParam<TPaletteCase> {};

TEST_P(LookupDelivers, AnEntryOfItsPaletteBelowEntryCount) {
  const TPaletteCase& c = GetParam();
  TOwnedPalette palette = c.Palette();
  std::unique_ptr<TColorLookup> lookup = c.Make(palette.get());
  std::vector<TPaletteEntry> entries(GetPaletteEntries(palette.get(), 0, 0, nullptr));
  GetPaletteEntries(palette.get(), 0, static_cast<unsigned>(entries.size()), entries.data());
  ASSERT_GT(lookup->EntryCount(), 0);
  ASSERT_LE(static_cast<size_t>(lookup->EntryCount()), entries.size());

  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t c24 = rng();
    const TMapped m = Map(*lookup, c24 & 0xFF, (c24 >> 8) & 0xFF, (c24 >> 16) & 0xFF);
    ASSERT_LT(m.Index, lookup->EntryCount()) << std::hex << c24;
    const TPaletteEntry& e = entries[static_cast<size_t>(m.Index)];
    ASSERT_EQ(m.Color, RGB(e.peRed, e.peGreen, e.peBlue)) << std::hex << c24;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllLookups, LookupDelivers,
    testing::Values(
        TPaletteCase{"Web", [] { return TOwnedPalette(BuildWebPalette()); },
                     [](HPALETTE p) { return std::make_unique<TNetscapeColorLookup>(p); }},
        TPaletteCase{"Gray", [] { return TOwnedPalette(BuildGrayPalette()); },
                     [](HPALETTE p) { return std::make_unique<TGrayScaleLookup>(p); }},
        TPaletteCase{"Monochrome", [] { return TOwnedPalette(BuildMonochromePalette()); },
                     [](HPALETTE p) { return std::make_unique<TMonochromeLookup>(p); }},
        TPaletteCase{"FastRandom100", [] { return MakePalette(RandomEntries(100, 3)); },
                     [](HPALETTE p) { return std::make_unique<TFastColorLookup>(p); }},
        TPaletteCase{"SlowHalftone", [] { return TOwnedPalette(BuildHalftonePalette()); },
                     [](HPALETTE p) { return std::make_unique<TSlowColorLookup>(p); }}),
    [](const testing::TestParamInfo<TPaletteCase>& info) { return std::string(info.param.Name); });

TEST(NetscapeColorLookup, LevelsFollowTheRuleForEveryComponentValue) {
  TNetscapeColorLookup lookup(nullptr);
  for (int v = 0; v < 256; ++v) {
    const int level = (v + 3) / 51;
    EXPECT_EQ(Map(lookup, v, 0, 0).Index, 36 * level) << v;
    EXPECT_EQ(Map(lookup, 0, v, 0).Index, 6 * level) << v;
    EXPECT_EQ(Map(lookup, 0, 0, v).Index, level) << v;
    EXPECT_EQ(Map(lookup, v, v, v).Color, RGB(51 * level, 51 * level, 51 * level)) << v;
  }
}

// ---- TFastColorLookup

TEST(FastColorLookup, TheFirstColourOfACellDecidesForTheWholeCell) {
  // Entries 0 (black) and 1 (grey 32): grey 16 lies at equal distance (48) from both, grey 23
  // is nearer to entry 1. Both fall into the cell of the box 16..23.
  TOwnedPalette palette = MakePalette({Entry(0, 0, 0), Entry(32, 32, 32)});
  {
    TFastColorLookup lookup(palette.get());
    EXPECT_EQ(Map(lookup, 16, 16, 16).Index, 0) << "a tie goes to the lower index";
    EXPECT_EQ(Map(lookup, 23, 23, 23).Index, 0) << "answered from the cell";
  }
  {
    TFastColorLookup lookup(palette.get());
    EXPECT_EQ(Map(lookup, 23, 23, 23).Index, 1);
    const TMapped m = Map(lookup, 16, 16, 16);
    EXPECT_EQ(m.Index, 1) << "answered from the cell";
    EXPECT_EQ(m.Color, RGB(32, 32, 32));
  }
}

TEST(FastColorLookup, PaletteColoursMapToThemselvesUnlessALowerEntrySharesTheirCell) {
  TOwnedPalette palette =
      MakePalette({Entry(8, 8, 8), Entry(9, 9, 9), Entry(200, 0, 0), Entry(201, 0, 0)});
  TFastColorLookup lookup(palette.get());
  EXPECT_EQ(Map(lookup, 8, 8, 8).Index, 0);
  EXPECT_EQ(Map(lookup, 9, 9, 9).Index, 0);
  EXPECT_EQ(Map(lookup, 9, 9, 9).Color, RGB(8, 8, 8));
  EXPECT_EQ(Map(lookup, 201, 0, 0).Index, 2);
  EXPECT_EQ(Map(lookup, 200, 0, 0).Index, 2);
}

// Oracle: a cell holding an entry's own colour answers the lowest such entry; any other cell
// answers the Manhattan-nearest entry (lowest index on ties) of the first colour asked in it.
class FastColorLookupCells : public testing::TestWithParam<int> {};

TEST_P(FastColorLookupCells, MatchABruteForceSearchForTheFirstColourOfEachCell) {
  std::vector<TPaletteEntry> entries = RandomEntries(GetParam(), 11);
  // Duplicates and colours sharing a cell with a lower entry.
  entries.push_back(entries[0]);
  entries.push_back(Entry(entries[1].peRed ^ 1, entries[1].peGreen, entries[1].peBlue));
  TOwnedPalette palette = MakePalette(entries);
  TFastColorLookup lookup(palette.get());
  ASSERT_EQ(lookup.EntryCount(), static_cast<int>(entries.size()));

  std::vector<int> expected(32768, -1);
  for (size_t i = 0; i < entries.size(); ++i) {
    int& cell = expected[ColorCell(entries[i].peRed, entries[i].peGreen, entries[i].peBlue)];
    if (cell < 0) cell = static_cast<int>(i);
  }
  std::mt19937 rng(5);
  for (int n = 0; n < 300000; ++n) {
    // About nine colours per cell: cells are met again after their first colour.
    const uint32_t c24 = rng();
    const int r = c24 & 0xFF, g = (c24 >> 8) & 0xFF, b = (c24 >> 16) & 0xFF;
    int& cell = expected[ColorCell(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                   static_cast<uint8_t>(b))];
    if (cell < 0) {
      int best = 0, bestDistance = 1 << 30;
      for (size_t i = 0; i < entries.size(); ++i) {
        const int d = std::abs(entries[i].peRed - r) + std::abs(entries[i].peGreen - g) +
                      std::abs(entries[i].peBlue - b);
        if (d < bestDistance) {
          bestDistance = d;
          best = static_cast<int>(i);
        }
      }
      cell = best;
    }
    const TMapped m = Map(lookup, r, g, b);
    ASSERT_EQ(m.Index, cell) << r << "," << g << "," << b;
    const TPaletteEntry& e = entries[static_cast<size_t>(cell)];
    ASSERT_EQ(m.Color, RGB(e.peRed, e.peGreen, e.peBlue));
  }
}

INSTANTIATE_TEST_SUITE_P(EntryCounts, FastColorLookupCells, testing::Values(1, 16, 254),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Entries" + std::to_string(info.param);
                         });

TEST(FastColorLookup, CopiesAtMost256EntriesAndNoneOfAnEmptyPalette) {
  TOwnedPalette large = MakePalette(RandomEntries(300, 2));
  EXPECT_EQ(TFastColorLookup(large.get()).EntryCount(), 256);
  EXPECT_EQ(TFastColorLookup(nullptr).EntryCount(), 0);
}

// ---- TSlowColorLookup

// The cache must give the platform's answer for every colour. Palettes with ties (duplicates,
// entries symmetric about a colour) and with narrow regions between close entries.
struct TSlowCase {
  const char* Name;
  std::function<TOwnedPalette()> Palette;
  bool EveryColour;  // all 2^24 colours, else a random sample and every cell corner
};

class SlowColorLookupCache : public testing::TestWithParam<TSlowCase> {};

TEST_P(SlowColorLookupCache, GivesThePlatformsAnswerForEachColour) {
  const TSlowCase& c = GetParam();
  TOwnedPalette owned = c.Palette();
  HPALETTE palette = owned.get();
  TSlowColorLookup lookup(palette);
  std::vector<TPaletteEntry> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
  ASSERT_EQ(lookup.EntryCount(), static_cast<int>(entries.size()));

  const auto check = [&](uint32_t c24) {
    const int r = c24 & 0xFF, g = (c24 >> 8) & 0xFF, b = (c24 >> 16) & 0xFF;
    const unsigned want = GetNearestPaletteIndex(palette, RGB(r, g, b));
    const TMapped m = Map(lookup, r, g, b);
    if (static_cast<unsigned>(m.Index) != want) {
      ADD_FAILURE() << "colour " << r << "," << g << "," << b << ": " << m.Index << " instead of "
                    << want;
      return false;
    }
    return true;
  };
  if (c.EveryColour) {
    // Cell by cell, so that the cache is built while it is checked.
    for (uint32_t c24 = 0; c24 < (1u << 24); ++c24)
      if (!check(c24)) return;
  } else {
    std::mt19937 rng(9);
    for (int n = 0; n < 400000; ++n)
      if (!check(rng() & 0xFFFFFF)) return;
    for (int r = 0; r < 256; r += (r % 8 == 0 ? 7 : 1))
      for (int g = 0; g < 256; g += (g % 8 == 0 ? 7 : 1))
        for (int b = 0; b < 256; b += (b % 8 == 0 ? 7 : 1))
          if (!check(static_cast<uint32_t>(r | g << 8 | b << 16))) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, SlowColorLookupCache,
    testing::Values(
        TSlowCase{"Default20EveryColour",
                  [] { return TOwnedPalette(CopyPalette(GetStockDefaultPalette())); }, true},
        TSlowCase{"Halftone", [] { return TOwnedPalette(BuildHalftonePalette()); }, false},
        TSlowCase{"SystemGray", [] { return TOwnedPalette(BuildSystemGrayPalette()); }, false},
        TSlowCase{"Random200", [] { return MakePalette(RandomEntries(200, 21)); }, false},
        TSlowCase{"TiesAndDuplicates",
                  [] {
                    return MakePalette({Entry(100, 100, 100), Entry(102, 100, 100),
                                        Entry(100, 100, 100), Entry(101, 101, 100), Entry(0, 0, 0),
                                        Entry(255, 255, 255), Entry(101, 99, 101), Entry(200, 8, 8),
                                        Entry(200, 8, 9)});
                  },
                  false},
        // Two colours, each repeated 128 times in turn: the boundary between them crosses
        // cells whose every entry is a candidate, so a sub-cell list has all 256 records and ties
        // throughout.
        TSlowCase{"TwoColoursAlternating256",
                  [] {
                    std::vector<TPaletteEntry> entries;
                    for (int i = 0; i < 128; ++i) {
                      entries.push_back(Entry(98, 98, 98));
                      entries.push_back(Entry(103, 103, 103));
                    }
                    return MakePalette(entries);
                  },
                  false},
        // Entries on the borders of cells (levels 7 and 8) and of their halves (3 and 4).
        TSlowCase{"CellBordersEveryColour",
                  [] {
                    return MakePalette({Entry(3, 4, 7), Entry(4, 3, 8), Entry(7, 8, 3),
                                        Entry(8, 7, 4), Entry(11, 12, 12), Entry(12, 11, 11),
                                        Entry(0, 0, 0), Entry(255, 255, 255), Entry(131, 132, 135),
                                        Entry(132, 131, 136)});
                  },
                  true}),
    [](const testing::TestParamInfo<TSlowCase>& info) { return std::string(info.param.Name); });

TEST(SlowColorLookup, EmptyPaletteAnswersZeroAndTheWantedColour) {
  TSlowColorLookup lookup(nullptr);
  EXPECT_EQ(lookup.EntryCount(), 0);
  EXPECT_EQ(lookup.EntryCopy(), nullptr);
  const TMapped m = Map(lookup, 10, 20, 30);
  EXPECT_EQ(m.Index, 0);
  EXPECT_EQ(m.Color, RGB(10, 20, 30));
}

TEST(SlowColorLookup, PlatformWithoutAnIndexBelowEntryCountGivesEntryZero) {
  TOwnedPalette palette = MakePalette({Entry(10, 10, 10), Entry(200, 0, 0)});
  {
    // The palette gains an entry that is nearest to white: the platform answers 2.
    TSlowColorLookup lookup(palette.get());
    palette->Entries.push_back(Entry(255, 255, 255));
    ASSERT_EQ(GetNearestPaletteIndex(palette.get(), clWhite), 2u);
    const TMapped m = Map(lookup, 255, 255, 255);
    EXPECT_EQ(m.Index, 0);
    EXPECT_EQ(m.Color, RGB(10, 10, 10));
    EXPECT_EQ(Map(lookup, 200, 0, 0).Index, 1);
    palette->Entries.pop_back();
  }
  {
    // The palette loses its entries: the platform answers 0xFFFFFFFF.
    TSlowColorLookup lookup(palette.get());
    const auto saved = palette->Entries;
    palette->Entries.clear();
    ASSERT_EQ(GetNearestPaletteIndex(palette.get(), clRed), 0xFFFFFFFFu);
    for (const TColor color : {clRed, clWhite, clBlack}) {
      const TMapped m = Map(lookup, GetRValue(color), GetGValue(color), GetBValue(color));
      EXPECT_EQ(m.Index, 0);
      EXPECT_EQ(m.Color, RGB(10, 10, 10));
    }
    palette->Entries = saved;
  }
}

TEST(SlowColorLookup, EntriesFrom256OnCannotBeAnswered) {
  // An index is one byte: a palette of 300 entries is looked up in its first 256.
  std::vector<TPaletteEntry> entries(300, Entry(0, 0, 0));
  entries[299] = Entry(255, 255, 255);
  TOwnedPalette palette = MakePalette(entries);
  TSlowColorLookup lookup(palette.get());
  EXPECT_EQ(lookup.EntryCount(), 256);
  const TMapped m = Map(lookup, 255, 255, 255);
  EXPECT_EQ(m.Index, 0);
  EXPECT_EQ(m.Color, RGB(0, 0, 0));
}

}  // namespace

}  // namespace gif2bmp
