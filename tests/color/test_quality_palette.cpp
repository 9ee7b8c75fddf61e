// The quality palette and the stable dither: the palette's size, exact colours for pictures of
// few colours, a palette close to the picture; no noise on flat areas; each row's indices
// depend only on the rows above it, so pictures alike at the top stay alike there.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gif/color/QualityPalette.h"
#include "gif/color/Quantizer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

using TColorAt = std::function<uint32_t(int x, int y)>;  // 0xRRGGBB

std::unique_ptr<TBitmap> Picture(int width, int height, const TColorAt& color) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = color(x, y);
      uint8_t* p = bitmap->ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c >> 16);
    }
  return bitmap;
}

uint32_t Rgb(const TPaletteEntry& e) {
  return uint32_t{e.peRed} << 16 | uint32_t{e.peGreen} << 8 | e.peBlue;
}

std::vector<TPaletteEntry> PaletteOf(const TBitmap& picture, int colors) {
  TQualityPaletteBuilder builder;
  builder.AddPicture(picture);
  return builder.Build(colors);
}

// Noisy gradients: far more colours than any palette.
uint32_t Busy(int x, int y) {
  const uint32_t noise = (static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761U) >> 28;
  return (static_cast<uint32_t>(x * 3 + noise) & 0xFF) << 16 |
         (static_cast<uint32_t>(y * 2 + noise) & 0xFF) << 8 | (static_cast<uint32_t>(x + y) & 0xFF);
}

}  // namespace

struct SizeCase {
  const char* Name;
  int Colors;
};

class QualityPaletteSize : public testing::TestWithParam<SizeCase> {};

// The squared error per component left when each pixel takes its nearest entry.
double MeanSquareError(const std::vector<TPaletteEntry>& palette, int width, int height,
                       const TColorAt& color) {
  TNearestColor nearest(palette);
  double error = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = color(x, y);
      const int r = static_cast<int>(c >> 16), g = static_cast<int>(c >> 8 & 0xFF),
                b = static_cast<int>(c & 0xFF);
      const TPaletteEntry& e = nearest.Entry(nearest.Nearest(r, g, b));
      error += (r - e.peRed) * (r - e.peRed) + (g - e.peGreen) * (g - e.peGreen) +
               (b - e.peBlue) * (b - e.peBlue);
    }
  return error / (3.0 * width * height);
}

// At most the colours asked for (255 leaves the merge's transparent entry free), and closer to
// the picture than the octree's palette of as many colours.
TEST_P(QualityPaletteSize, KeepsToTheCountAndBeatsTheOctree) {
  const int colors = GetParam().Colors;
  const auto picture = Picture(160, 120, Busy);
  const std::vector<TPaletteEntry> palette = PaletteOf(*picture, colors);
  ASSERT_FALSE(palette.empty());
  EXPECT_LE(palette.size(), static_cast<size_t>(colors));
  TColorQuantizer octree(colors, 8);
  for (int y = 0; y < 120; ++y) octree.AddRow(picture->ScanLine(y), 160);
  TPaletteOwner octreePalette(octree.CreatePalette(colors));
  std::vector<TPaletteEntry> octreeEntries(GetPaletteEntries(octreePalette.get(), 0, 0, nullptr));
  GetPaletteEntries(octreePalette.get(), 0, static_cast<unsigned>(octreeEntries.size()),
                    octreeEntries.data());
  EXPECT_LT(MeanSquareError(palette, 160, 120, Busy),
            MeanSquareError(octreeEntries, 160, 120, Busy));
}

INSTANTIATE_TEST_SUITE_P(QualityPalette, QualityPaletteSize,
                         testing::Values(SizeCase{"Full", 256}, SizeCase{"TransparentKept", 255},
                                         SizeCase{"Sixteen", 16}, SizeCase{"Two", 2}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.Name);
                         });

// A picture of no more colours than the palette keeps every colour exactly, and the dither then
// gives each pixel its own colour.
TEST(QualityPalette, PicturesOfFewColoursComeOutExactly) {
  for (const int distinct : {1, 200, 255}) {
    SCOPED_TRACE(distinct);
    std::mt19937 rng(static_cast<uint32_t>(distinct));
    std::vector<uint32_t> colors;
    for (int k = 0; k < distinct; ++k) colors.push_back(rng() & 0xFFFFFF);
    const TColorAt at = [&](int x, int y) {
      return colors[static_cast<size_t>(x * 13 + y * 7) % colors.size()];
    };
    const auto picture = Picture(64, 48, at);
    const std::vector<TPaletteEntry> palette = PaletteOf(*picture, 255);
    std::set<uint32_t> inPalette;
    for (const TPaletteEntry& e : palette) inPalette.insert(Rgb(e));
    EXPECT_EQ(inPalette, std::set<uint32_t>(colors.begin(), colors.end()));
    const auto reduced = DitherStable(*picture, palette, kMaxQuality);
    ASSERT_EQ(reduced->PixelFormat(), pf8bit);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(Rgb(palette[reduced->ScanLine(y)[x]]), at(x, y)) << x << "," << y;
  }
}

// Every colour asked for gets the entry of least weighted squared distance (red 3, green 4,
// blue 2), the lowest index among equals (the palette repeats entries), with its colour packed
// beside the index; asked again (from the cache), the same.
TEST(NearestColor, FindsTheNearestEntryOfLowestIndex) {
  std::mt19937 rng(5);
  std::vector<TPaletteEntry> palette;
  for (int k = 0; k < 200; ++k)
    palette.push_back(
        {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0});
  for (int k = 0; k < 40; ++k) palette.push_back(palette[static_cast<size_t>(k * 3)]);
  // A tight cluster, where a cell holds many entries.
  for (int k = 0; k < 15; ++k)
    palette.push_back({static_cast<uint8_t>(100 + k % 3), static_cast<uint8_t>(100 + k / 3 % 3),
                       static_cast<uint8_t>(100 + k / 9), 0});
  const auto brute = [&](int r, int g, int b) {
    int best = 0, bestDistance = INT32_MAX;
    for (size_t k = 0; k < palette.size(); ++k) {
      const int dr = palette[k].peRed - r, dg = palette[k].peGreen - g, db = palette[k].peBlue - b;
      const int distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (distance < bestDistance) bestDistance = distance, best = static_cast<int>(k);
    }
    return best;
  };
  TNearestColor nearest(palette);
  std::vector<uint32_t> asked;
  for (int k = 0; k < 20000; ++k) asked.push_back(rng() & 0xFFFFFF);
  for (int k = 0; k < 4096; ++k) asked.push_back(0x646464u + (k & 15) + (k >> 4 & 15) * 0x100u);
  for (const uint32_t corner : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu})
    asked.push_back(corner);
  for (int pass = 0; pass < 2; ++pass)
    for (const uint32_t c : asked) {
      const int r = static_cast<int>(c >> 16), g = static_cast<int>(c >> 8 & 0xFF),
                b = static_cast<int>(c & 0xFF);
      const uint32_t packed = nearest.NearestPacked(r, g, b);
      const int index = static_cast<int>(packed & 0xFF);
      ASSERT_EQ(index, brute(r, g, b)) << std::hex << c;
      ASSERT_EQ(packed >> 8, Rgb(palette[static_cast<size_t>(index)])) << std::hex << c;
    }
}

TEST(QualityPalette, NothingAddedGivesNoPaletteAndNoPicture) {
  TQualityPaletteBuilder builder;
  EXPECT_TRUE(builder.Build(256).empty());
  const auto picture = Picture(4, 4, [](int, int) { return 0x808080u; });
  EXPECT_TRUE(DitherStable(*picture, {}, kDefaultQuality)->Empty());
}

// A flat area whose colour lies a little off an entry takes that entry everywhere: no noise, at
// the default quality and below. (Floyd–Steinberg would mix in the next entry.)
TEST(StableDither, LeavesFlatAreasWithoutNoise) {
  const std::vector<TPaletteEntry> palette = {
      {0, 0, 0, 0}, {100, 100, 100, 0}, {110, 110, 110, 0}, {255, 255, 255, 0}};
  const auto picture = Picture(50, 30, [](int x, int y) {
    return x < 25 || y < 10 ? 0x666666u : 0xFFFFFFu;  // 102: two from 100, eight from 110
  });
  for (const int quality : {kMinQuality, kDefaultQuality}) {
    SCOPED_TRACE(quality);
    const auto reduced = DitherStable(*picture, palette, quality);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 50; ++x)
        ASSERT_EQ(reduced->ScanLine(y)[x], x < 25 || y < 10 ? 1 : 3) << x << "," << y;
  }
}

// Between palette levels a smooth ramp is still dithered: the mean of the indices' colours
// follows the picture's (no banding to the nearest level).
TEST(StableDither, DithersWhereTheErrorIsLarge) {
  const std::vector<TPaletteEntry> palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  const auto picture = Picture(64, 64, [](int, int) { return 0x404040u; });
  const auto reduced = DitherStable(*picture, palette, kDefaultQuality);
  int white = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) white += reduced->ScanLine(y)[x];
  const double mean = 255.0 * white / (64 * 64);
  EXPECT_NEAR(mean, 64.0, 12.0);
}

// Two frames alike in their upper half and different below get the same indices in the upper
// half: nothing of a change reaches the pixels above it, and the same pixels dither the same.
TEST(StableDither, RowsAboveAChangeKeepTheirIndices) {
  const auto before = Picture(80, 60, Busy);
  const auto after =
      Picture(80, 60, [](int x, int y) { return y < 30 ? Busy(x, y) : Busy(x + 5, y + 9); });
  TQualityPaletteBuilder builder;
  builder.AddPicture(*before);
  builder.AddPicture(*after);
  const std::vector<TPaletteEntry> palette = builder.Build(64);
  const auto one = DitherStable(*before, palette, kDefaultQuality);
  const auto two = DitherStable(*after, palette, kDefaultQuality);
  const auto again = DitherStable(*before, palette, kDefaultQuality);
  int changedBelow = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(one->ScanLine(y)[x], again->ScanLine(y)[x]);
      if (y < 30)
        ASSERT_EQ(one->ScanLine(y)[x], two->ScanLine(y)[x]) << x << "," << y;
      else
        changedBelow += one->ScanLine(y)[x] != two->ScanLine(y)[x];
    }
  EXPECT_GT(changedBelow, 0);
}

}  // namespace gif2bmp
