// Colour reduction driver: for every kind, the palette is the builder's and every index is the
// one the kind's lookup and engine give pixel by pixel; the source stays as it was whatever its
// format; the cases that give an empty bitmap; colour bits; web colours keep their cube index.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/color/ColorLookup.h"
#include "gif/color/Dither.h"
#include "gif/color/FixedPalettes.h"
#include "gif/color/Quantizer.h"
#include "gif/color/Reduce.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

// A 24-bit row of 37 pixels is 111 bytes, not a multiple of four, so rows can carry padding. Pixel
// loops therefore reach each row through ScanLine(y) and never run a pointer on from one row into
// the next.
constexpr int kWidth = 37, kHeight = 23;

// A 24-bit picture: soft gradients with noise, and a few colours that repeat.
std::unique_ptr<TBitmap> TestPicture(uint32_t seed = 1) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(kWidth, kHeight);
  // The standard fixes the mt19937 sequence, so a seed names the same picture on every run. Each
  // channel draws in a statement of its own, which keeps the order of the draws defined.
  std::mt19937 rng(seed);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = bitmap->ScanLine(y) + 3 * x;
      // Every fifth diagonal gets one fixed colour and draws no noise; pixel (0, 0) is on such a
      // diagonal.
      if ((x + y) % 5 == 0) {
        p[0] = 250, p[1] = 10, p[2] = 120;
        continue;
      }
      // The largest sums are 36 * 6 + 15 = 231, 22 * 10 + 15 = 235 and 58 * 4 + 15 = 247, so no
      // channel wraps and the gradients stay smooth.
      p[0] = static_cast<uint8_t>(x * 6 + rng() % 16);
      p[1] = static_cast<uint8_t>(y * 10 + rng() % 16);
      p[2] = static_cast<uint8_t>((x + y) * 4 + rng() % 16);
    }
  return bitmap;
}

// Comparing serialised bytes covers everything the bitmap saves, so one equality stands for a
// whole set of property and pixel checks.
std::vector<uint8_t> Saved(const TBitmap& bitmap) {
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

std::vector<TPaletteEntry> EntriesOf(HPALETTE palette) {
  // With a null buffer the call only returns the number of entries, which sizes the vector for the
  // second call.
  std::vector<TPaletteEntry> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
  return entries;
}

// The caller owns the handle and has to delete it. 0x300 is the version number that Windows
// logical palettes require.
HPALETTE CustomPalette() {
  TPaletteEntry entries[5] = {
      {0, 0, 0, 0}, {255, 255, 255, 0}, {200, 30, 30, 0}, {30, 200, 30, 0}, {30, 30, 200, 0}};
  return CreatePalette(0x300, entries, 5);
}

// Only the copy is converted, so a source in another format can still be compared with its earlier
// state afterwards.
std::unique_ptr<TBitmap> Copy24(const TBitmap& source) {
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(source);
  copy->SetPixelFormat(pf24bit);
  return copy;
}

// One row of the kind table: what to ask of ReduceToPalette, and the parts from which the test
// rebuilds the expected answer. Palette is null for the custom kind, whose palette comes from the
// test itself.
struct TKindCase {
  std::string Name;
  ReductionKind Kind;
  DitherAlgorithm Dither;
  // The palette the kind's builder makes for the picture (a 24-bit copy), owned by the caller.
  std::function<HPALETTE(const TBitmap&)> Palette;
  std::function<std::unique_ptr<TColorLookup>(HPALETTE)> Lookup;
};

// Gives every lookup class the same signature, so that an instance of this template can be stored
// in TKindCase::Lookup.
template <class Lookup>
std::unique_ptr<TColorLookup> Make(HPALETTE palette) {
  return std::make_unique<Lookup>(palette);
}

// The builder works on a private 24-bit copy. 256 colours match the 8 colour bits that the kinds
// test passes to ReduceToPalette; withSystemColors separates reduceQuantizeWindows from
// reduceQuantize.
HPALETTE Optimized(const TBitmap& picture, bool withSystemColors) {
  auto copy = Copy24(picture);
  return BuildBitmapPalette(*copy, 256, 8, withSystemColors);
}

class ReduceKinds : public testing::TestWithParam<TKindCase> {};

// The oracle: the kind's palette from its builder, and per pixel the lookup's MapColor (nearest)
// or the engine's QuantizePixel in its serpentine order (diffusing engines).
TEST_P(ReduceKinds, PaletteIsTheBuildersAndIndicesAreTheLookupsAndEnginesAnswers) {
  const TKindCase& c = GetParam();
  const auto source = TestPicture();
  // Has to be taken before the reduction, as it is the only record of the untouched source.
  const std::vector<uint8_t> before = Saved(*source);
  // Created for every kind but passed on only for the custom one. It lives to the end of the test
  // because the lookup below is built on the same handle.
  TPaletteOwner custom(CustomPalette());
  const std::unique_ptr<TBitmap> result = ReduceToPalette(
      *source, c.Kind, c.Dither, 8, c.Kind == reduceCustomPalette ? custom.get() : nullptr);
  EXPECT_EQ(Saved(*source), before);

  ASSERT_EQ(result->PixelFormat(), pf8bit);
  ASSERT_EQ(result->Width(), kWidth);
  ASSERT_EQ(result->Height(), kHeight);
  // The custom kind must not reach c.Palette: calling an empty std::function throws.
  HPALETTE built = c.Kind == reduceCustomPalette ? custom.get() : c.Palette(*source);
  // Takes ownership only of palettes the builder made for this test. The stock palette belongs to
  // the system and the custom one already has an owner, so deleting either here would be wrong.
  TPaletteOwner owned(c.Kind == reduceWindows20 || c.Kind == reduceCustomPalette ? nullptr : built);
  const std::vector<TPaletteEntry> want = EntriesOf(built);
  const std::vector<TPaletteEntry> got = EntriesOf(result->Palette());
  // The result may hold more entries than the builder's palette, and the surplus must be black.
  // With the custom palette, entries 0 to 4 are compared with its five colours and entries from 5
  // on with 0, 0, 0.
  ASSERT_GE(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const TPaletteEntry w = i < want.size() ? want[i] : TPaletteEntry{0, 0, 0, 0};
    EXPECT_EQ(got[i].peRed, w.peRed) << "entry " << i;
    EXPECT_EQ(got[i].peGreen, w.peGreen) << "entry " << i;
    EXPECT_EQ(got[i].peBlue, w.peBlue) << "entry " << i;
  }

  // Declared before the engine, which receives only a raw pointer to it, so the engine is
  // destroyed first.
  const std::unique_ptr<TColorLookup> lookup = c.Lookup(built);
  // Made for the nearest kinds too, where it serves only to step through the columns.
  const std::unique_ptr<TDitherEngine> engine = CreateDitherEngine(c.Dither, kWidth, lookup.get());
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = source->ScanLine(y);
    // The engine decides which column comes next, so x has no increment of its own. Both bounds
    // are tested because a serpentine row may run right to left and end below zero.
    for (int x = engine->ScanColumn(); x >= 0 && x < kWidth; x = engine->ScanColumn()) {
      // Pixels are stored blue, green, red, hence the reversed order p[2], p[1], p[0] in the calls
      // below.
      const uint8_t* p = row + 3 * x;
      uint8_t r, g, b;
      // For nearest the lookup is asked directly, so the expected index does not depend on the
      // engine's arithmetic.
      const uint8_t index = c.Dither == ditherNearest
                                ? lookup->MapColor(p[2], p[1], p[0], r, g, b)
                                : engine->QuantizePixel(p[2], p[1], p[0], r, g, b);
      // MapColor does not move the engine; without this step the loop would stay on the same
      // column for ever.
      if (c.Dither == ditherNearest) engine->SkipPixel();
      ASSERT_EQ(result->ScanLine(y)[x], index) << "pixel " << x << "," << y;
      // The bound is the builder's size, not the result's, so an index into the black filler
      // entries fails even though the bitmap has a palette entry for it.
      ASSERT_LT(index, want.size()) << "pixel " << x << "," << y;
    }
    // Prepares the engine for the next row, including its direction; the expected indices depend
    // on this call coming after the last pixel of each row.
    engine->TurnLine();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReduceKinds,
    testing::Values(
        TKindCase{"Windows20", reduceWindows20, ditherNearest,
                  [](const TBitmap&) { return GetStockDefaultPalette(); }, Make<TSlowColorLookup>},
        TKindCase{"Halftone", reduceWindowsHalftone, ditherNearest,
                  [](const TBitmap&) { return BuildHalftonePalette(); }, Make<TSlowColorLookup>},
        TKindCase{"WindowsGray", reduceWindowsGray, ditherNearest,
                  [](const TBitmap&) { return BuildSystemGrayPalette(); }, Make<TSlowColorLookup>},
        TKindCase{"Monochrome", reduceMonochrome, ditherNearest,
                  [](const TBitmap&) { return BuildMonochromePalette(); }, Make<TMonochromeLookup>},
        TKindCase{"GrayScale", reduceGrayScale, ditherNearest,
                  [](const TBitmap&) { return BuildGrayPalette(); }, Make<TGrayScaleLookup>},
        TKindCase{"Netscape", reduceNetscape, ditherNearest,
                  [](const TBitmap&) { return BuildWebPalette(); }, Make<TNetscapeColorLookup>},
        TKindCase{"Quantize", reduceQuantize, ditherNearest,
                  [](const TBitmap& p) { return Optimized(p, false); }, Make<TFastColorLookup>},
        TKindCase{"QuantizeWindows", reduceQuantizeWindows, ditherNearest,
                  [](const TBitmap& p) { return Optimized(p, true); }, Make<TSlowColorLookup>},
        TKindCase{"Custom", reduceCustomPalette, ditherNearest, nullptr, Make<TSlowColorLookup>},
        TKindCase{"QuantizeFloydSteinberg", reduceQuantize, ditherFloydSteinberg,
                  [](const TBitmap& p) { return Optimized(p, false); }, Make<TFastColorLookup>},
        TKindCase{"NetscapeStucki", reduceNetscape, ditherStucki,
                  [](const TBitmap&) { return BuildWebPalette(); }, Make<TNetscapeColorLookup>},
        TKindCase{"CustomBurkes", reduceCustomPalette, ditherBurkes, nullptr,
                  Make<TSlowColorLookup>}),
    [](const auto& info) { return info.param.Name; });

struct TFormatCase {
  std::string Name;
  TPixelFormat Format;
};

class ReduceSourceFormats : public testing::TestWithParam<TFormatCase> {};

// Any source reduces as its 24-bit conversion does, and keeps its format and pixels.
TEST_P(ReduceSourceFormats, ReduceAsTheTrueColourConversionAndStayUntouched) {
  auto source = TestPicture(3);
  // Converting may lose colours, so both the saved state and the 24-bit reference are taken after
  // this line, not from the original picture.
  source->SetPixelFormat(GetParam().Format);
  const std::vector<uint8_t> before = Saved(*source);
  const auto converted = Copy24(*source);
  // One kind has a fixed palette and the other derives it from the pixels, so the source format is
  // tested in both the palette building and the pixel walk.
  for (ReductionKind kind : {reduceNetscape, reduceQuantize}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto result = ReduceToPalette(*source, kind, ditherFloydSteinberg, 8, nullptr);
    const auto want = ReduceToPalette(*converted, kind, ditherFloydSteinberg, 8, nullptr);
    EXPECT_EQ(source->PixelFormat(), GetParam().Format);
    EXPECT_EQ(Saved(*source), before);
    EXPECT_EQ(result->PixelFormat(), pf8bit);
    EXPECT_EQ(Saved(*result), Saved(*want));
  }
  // reduceNone: a 24-bit copy.
  const auto copy = ReduceToPalette(*source, reduceNone, ditherNearest, 8, nullptr);
  EXPECT_EQ(copy->PixelFormat(), pf24bit);
  EXPECT_EQ(Saved(*copy), Saved(*converted));
  EXPECT_EQ(Saved(*source), before);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReduceSourceFormats,
    testing::Values(TFormatCase{"OneBit", pf1bit}, TFormatCase{"FourBit", pf4bit},
                    TFormatCase{"EightBit", pf8bit}, TFormatCase{"SixteenBit", pf16bit},
                    TFormatCase{"TwentyFourBit", pf24bit}, TFormatCase{"ThirtyTwoBit", pf32bit},
                    TFormatCase{"Device", pfDevice}),
    [](const auto& info) { return info.param.Name; });

// Rejected arguments are reported by a non-null, empty bitmap and not by an exception. The dither
// is tried with a fixed and with an optimised palette, and the null palette passed to every case
// matters only for the custom kind.
TEST(Reduce, UnknownKindOrDitherAndCustomWithoutPaletteGiveAnEmptyBitmap) {
  const auto source = TestPicture();
  const std::vector<uint8_t> before = Saved(*source);
  struct {
    const char* Name;
    ReductionKind Kind;
    DitherAlgorithm Dither;
  } const cases[] = {
      {"kind 10", static_cast<ReductionKind>(10), ditherNearest},
      {"kind 255", static_cast<ReductionKind>(255), ditherFloydSteinberg},
      {"dither 7", reduceNetscape, static_cast<DitherAlgorithm>(7)},
      {"dither 7 quantize", reduceQuantize, static_cast<DitherAlgorithm>(7)},
      {"custom without palette", reduceCustomPalette, ditherNearest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::unique_ptr<TBitmap> result = ReduceToPalette(*source, c.Kind, c.Dither, 8, nullptr);
    // Stops here on null, since the next line dereferences the pointer.
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->Empty());
    EXPECT_EQ(Saved(*source), before);
  }
}

struct TBitsCase {
  std::string Name;
  // Signed, so that a value below the range can be passed: -3 clamps to 1 and gives 2 colours, 12
  // clamps to 8 and gives 256.
  int32_t Bits;
  size_t Colors;
};

class ReduceColorBits : public testing::TestWithParam<TBitsCase> {};

// 2^bits colours, bits clamped to 1..8: the palette's first entries are the optimised palette
// of that many colours, the rest black, and no index reaches past them.
TEST_P(ReduceColorBits, QuantizeUsesTwoToTheBitsColours) {
  const auto source = TestPicture(5);
  const auto result =
      ReduceToPalette(*source, reduceQuantize, ditherFloydSteinberg, GetParam().Bits, nullptr);
  auto copy = Copy24(*source);
  // The colour count comes from the case table and is not computed from Bits, so the clamping is
  // checked against independent numbers.
  TPaletteOwner built(BuildBitmapPalette(*copy, static_cast<int32_t>(GetParam().Colors), 8, false));
  const std::vector<TPaletteEntry> want = EntriesOf(built.get());
  ASSERT_EQ(want.size(), GetParam().Colors);
  const std::vector<TPaletteEntry> got = EntriesOf(result->Palette());
  for (size_t i = 0; i < got.size(); ++i) {
    const TPaletteEntry w = i < want.size() ? want[i] : TPaletteEntry{0, 0, 0, 0};
    // Packs the three channels into one number for a single comparison; entry (1, 2, 3) becomes 1
    // + 512 + 196608 = 197121.
    EXPECT_EQ(got[i].peRed + 256 * got[i].peGreen + 65536 * got[i].peBlue,
              w.peRed + 256 * w.peGreen + 65536 * w.peBlue)
        << "entry " << i;
  }
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_LT(result->ScanLine(y)[x], GetParam().Colors);
}

INSTANTIATE_TEST_SUITE_P(Bits, ReduceColorBits,
                         testing::Values(TBitsCase{"Four", 4, 16}, TBitsCase{"One", 1, 2},
                                         TBitsCase{"ZeroAsOne", 0, 2},
                                         TBitsCase{"NegativeAsOne", -3, 2},
                                         TBitsCase{"TwelveAsEight", 12, 256}),
                         [](const auto& info) { return info.param.Name; });

// Pure web colours are their own cube entries, with no error left to spread.
TEST(Reduce, WebColoursMapToTheirCubeIndex) {
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  // 36 by 6 gives 216 pixels, one for each colour of the 6 x 6 x 6 cube.
  source.SetSize(36, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 36; ++x) {
      uint8_t* p = source.ScanLine(y) + 3 * x;
      // Red follows the row, green the group of six columns, blue the column within it. Pixel (20,
      // 2) has red 102, green 153 and blue 102, and its index is 36 * 2 + 6 * 3 + 2 = 92, the same
      // as 36 * y + x.
      p[2] = static_cast<uint8_t>(51 * y), p[1] = static_cast<uint8_t>(51 * (x / 6));
      p[0] = static_cast<uint8_t>(51 * (x % 6));
    }
  // Exact matches leave an error of zero, so the diffusing engines must agree with the nearest
  // one.
  for (DitherAlgorithm dither : {ditherNearest, ditherFloydSteinberg, ditherSteveArche}) {
    const auto result = ReduceToPalette(source, reduceNetscape, dither, 8, nullptr);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 36; ++x)
        ASSERT_EQ(result->ScanLine(y)[x], 36 * y + x) << "dither " << int(dither);
  }
}

// A platform failure while building the palette reaches the caller.
TEST(Reduce, PaletteFailureReachesTheCaller) {
  const auto source = TestPicture();
  SetScreenAvailable(false);
  // EXPECT_THROW lets the test continue after a failure, so the line that makes the screen
  // available again still runs and later tests are not affected.
  EXPECT_THROW(ReduceToPalette(*source, reduceWindowsHalftone, ditherNearest, 8, nullptr),
               EOutOfResources);
  SetScreenAvailable(true);
}

// A picture that differs from the one before it in one pixel is dithered anew far beyond that
// pixel; with the previous indices kept where the colours are equal only the changed pixel, and
// those whose previous index is the one skipped, keep indices of their own.
TEST(Reduce, KeepUnchangedIndicesLeavesOnlyChangedAndSkippedPixelsTheirOwn) {
  const auto before = TestPicture();
  TBitmap now;
  now.Assign(*before);
  uint8_t* changed = now.ScanLine(3) + 3 * 5;
  // Flipping the top bit shifts blue by 128, so the pixel is certain to differ from the one
  // before.
  changed[0] ^= 0x80;
  // Copies the rows without padding, so that pixel (x, y) is at y * kWidth + x. The result owns
  // its bytes and outlives the temporary bitmap passed in.
  const auto indices = [](const TBitmap& reduced) {
    std::vector<uint8_t> flat;
    for (int y = 0; y < reduced.Height(); ++y)
      flat.insert(flat.end(), reduced.ScanLine(y), reduced.ScanLine(y) + reduced.Width());
    return flat;
  };
  const std::vector<uint8_t> previous =
      indices(*ReduceToPalette(*before, reduceNetscape, ditherFloydSteinberg, 8, nullptr));
  const std::vector<uint8_t> own =
      indices(*ReduceToPalette(now, reduceNetscape, ditherFloydSteinberg, 8, nullptr));
  int differing = 0;
  for (size_t i = 0; i < own.size(); ++i) differing += own[i] != previous[i];
  ASSERT_GT(differing, 1);  // the dither carried the change on

  // Taken from an index in use, so that at least pixel (0, 0) falls under the skip rule.
  const int skip = previous[0];
  // The call edits the indices in place, so it gets a copy and own stays available for comparison.
  std::vector<uint8_t> kept = own;
  ASSERT_TRUE(KeepUnchangedIndices(now, *before, previous.data(), skip, kept.data()));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      const bool ownIndex = (x == 5 && y == 3) || previous[i] == skip;
      ASSERT_EQ(kept[i], ownIndex ? own[i] : previous[i]) << x << ", " << y;
    }

  TBitmap taller;
  taller.Assign(now);
  // One extra row is enough to make the sizes differ. The call must then return false before it
  // writes anything; the skip value -1 equals no byte index.
  taller.SetHeight(kHeight + 1);
  std::vector<uint8_t> untouched = own;
  EXPECT_FALSE(KeepUnchangedIndices(taller, *before, previous.data(), -1, untouched.data()));
  EXPECT_TRUE(untouched == own);
}

}  // namespace

}  // namespace gif2bmp
