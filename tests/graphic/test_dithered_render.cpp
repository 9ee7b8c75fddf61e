// Dithered rendering for palette displays: frames come out as web-cube indices chosen by the
// Floyd–Steinberg engine's own calling loop (transparent pixels skipped, holding the web colour
// of the transparent colour), with the plain renderer's mask, and a painter on an 8-bit screen
// shows only web colours.

#include <gtest/gtest.h>

#include <random>

#include "gif/color/ColorLookup.h"
#include "gif/color/Dither.h"
#include "platform/graphics/Gdi.h"
#include "test_painter_support.h"

namespace gif2bmp {

namespace {

using namespace painter_test;

constexpr DrawFlagSet kDitherFlags =
    static_cast<DrawFlagSet>((kDefaultDrawFlags | drawDither) & ~drawAutoDither);
constexpr DrawFlagSet kPlainFlags = static_cast<DrawFlagSet>(kDefaultDrawFlags & ~drawDither);

// The web cube's entry for a colour, level (c + 3) div 51 per component, and its colour.
int WebIndex(const TGIFColor& c) {
  return 36 * ((c.Red + 3) / 51) + 6 * ((c.Green + 3) / 51) + (c.Blue + 3) / 51;
}
TColor WebColor(int index) {
  return TGIFColorMap::TripleToColor(static_cast<uint8_t>(51 * (index / 36)),
                                     static_cast<uint8_t>(51 * (index / 6 % 6)),
                                     static_cast<uint8_t>(51 * (index % 6)));
}
bool IsWebColor(TColor c) {
  return (c & 0xFF) % 51 == 0 && (c >> 8 & 0xFF) % 51 == 0 && (c >> 16 & 0xFF) % 51 == 0;
}

// One frame covering its screen: a global table, the pixels row by row, and the transparent
// index (or −1).
struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<TGIFColor> Table;
  std::vector<uint8_t> Pixels;
  int Transparent = -1;

  // The colour of an index; black at or past the table's end.
  TGIFColor ColorOf(uint8_t index) const {
    return index < Table.size() ? Table[index] : TGIFColor{};
  }
};

// Random colours and indices below colors; the last pixel is transparent when there is a
// transparent index, so that every such picture has a mask.
Picture RandomPicture(int width, int height, int colors, int transparent, uint32_t seed) {
  std::mt19937 random(seed);
  Picture p{width, height, {}, {}, transparent};
  for (int i = 0; i < colors; ++i)
    p.Table.push_back({static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                       static_cast<uint8_t>(random())});
  for (int i = 0; i < width * height; ++i)
    p.Pixels.push_back(static_cast<uint8_t>(random() % static_cast<uint32_t>(colors)));
  if (transparent >= 0) p.Pixels.back() = static_cast<uint8_t>(transparent);
  return p;
}

TGIFSubImage* BuildFrame(TGIFImage& image, const Picture& p, DrawFlagSet flags) {
  image.Reset();
  image.SetDrawFlags(flags);
  for (const TGIFColor& c : p.Table)
    image.GIFHeader()->GlobalTable()->AppendColor(
        TGIFColorMap::TripleToColor(c.Red, c.Green, c.Blue));
  image.SetLogicalWidth(p.Width);
  image.SetLogicalHeight(p.Height);
  auto owned = std::make_unique<TGIFSubImage>(&image);
  TGIFSubImage* frame = owned.get();
  image.Frames()->Append(std::move(owned));
  if (p.Transparent >= 0) {
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
    control->SetTransparentIndex(static_cast<uint8_t>(p.Transparent));
    control->SetTransparentFlag(true);
    frame->Extensions()->Append(std::move(control));
  }
  frame->SetFrameBounds(0, 0, p.Width, p.Height);
  std::copy(p.Pixels.begin(), p.Pixels.end(), frame->PixelRow(0));
  return frame;
}

// The engine driven pixel by pixel in its own calling loop: transparent pixels only move its
// column on and keep the web entry of the transparent colour.
std::vector<uint8_t> EngineIndices(const Picture& p) {
  TNetscapeColorLookup lookup(nullptr);
  TFloydSteinbergDitherer engine(p.Width, &lookup);
  const int fill =
      p.Transparent >= 0 ? WebIndex(p.ColorOf(static_cast<uint8_t>(p.Transparent))) : 0;
  std::vector<uint8_t> indices(p.Pixels.size());
  for (int y = 0; y < p.Height; ++y) {
    for (int x = engine.ScanColumn(); x >= 0 && x < p.Width; x = engine.ScanColumn()) {
      const size_t at = static_cast<size_t>(y * p.Width + x);
      if (p.Pixels[at] == p.Transparent) {
        indices[at] = static_cast<uint8_t>(fill);
        engine.SkipPixel();
      } else {
        const TGIFColor c = p.ColorOf(p.Pixels[at]);
        uint8_t r, g, b;
        indices[at] = engine.QuantizePixel(c.Red, c.Green, c.Blue, r, g, b);
      }
    }
    engine.TurnLine();
  }
  return indices;
}

// The mask's bits, one per pixel row by row (1 = transparent); empty without a mask.
std::vector<bool> MaskBits(HBITMAP mask, int width, int height) {
  std::vector<bool> bits;
  if (mask == nullptr) return bits;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bits.push_back(mask->Row(y)[x >> 3] & (0x80 >> (x & 7)));
  return bits;
}

struct RenderCase {
  const char* Name;
  int Width, Height, Colors, Transparent;
};

// Widths 10 and 17 leave part of the last mask byte and of the 16-bit row padding unused; rows
// alternate between both scan directions.
const RenderCase kRenderCases[] = {
    {"Width10Opaque", 10, 5, 12, -1},
    {"Width10Transparent", 10, 5, 12, 3},
    {"Width17Transparent", 17, 4, 40, 7},
    {"Width1TwoRows", 1, 2, 3, 1},
    {"Width17FewColoursManyTransparent", 17, 6, 2, 0},
};

class DitheredRender : public testing::TestWithParam<RenderCase> {};

TEST_P(DitheredRender, FollowsTheEngineKeepsThePlainMaskAndUsesTheWebPalette) {
  const RenderCase& row = GetParam();
  const Picture p = RandomPicture(row.Width, row.Height, row.Colors, row.Transparent, 1234);
  TGIFImage dithered, plain;
  TGIFSubImage* frame = BuildFrame(dithered, p, kDitherFlags);
  TGIFSubImage* plainFrame = BuildFrame(plain, p, kPlainFlags);
  TBitmap* bitmap = frame->RenderedBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(plainFrame->RenderedBitmap(), nullptr);
  ASSERT_EQ(bitmap->PixelFormat(), pf8bit);

  const std::vector<uint8_t> want = EngineIndices(p);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      const uint8_t index = bitmap->ScanLine(y)[x];
      const uint8_t pixel = p.Pixels[static_cast<size_t>(y * p.Width + x)];
      ASSERT_LT(index, 216) << x << "," << y;
      EXPECT_EQ(index, want[static_cast<size_t>(y * p.Width + x)]) << x << "," << y;
      if (pixel == p.Transparent) {
        EXPECT_EQ(index, WebIndex(p.ColorOf(pixel))) << x << "," << y;
      }
      EXPECT_EQ(bitmap->Canvas().Pixels(x, y), WebColor(index)) << x << "," << y;
    }

  const std::vector<bool> mask = MaskBits(frame->CachedMask(), p.Width, p.Height);
  EXPECT_EQ(mask, MaskBits(plainFrame->CachedMask(), p.Width, p.Height));
  EXPECT_EQ(mask.empty(), row.Transparent < 0);
  EXPECT_FALSE(frame->MaskPending);
}

INSTANTIATE_TEST_SUITE_P(Rows, DitheredRender, testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DitheredRenderColours, IndexPastTheTableAndEmptyTableRenderAsBlack) {
  // Pixels of index 7 with a table cut from eight white entries to two (the entries past its
  // end still hold white), and with no colour table at all.
  for (int colors : {2, 0}) {
    Picture p{5, 3, std::vector<TGIFColor>(colors ? 8 : 0, TGIFColor{255, 255, 255}),
              std::vector<uint8_t>(15, 7)};
    TGIFImage image;
    TGIFSubImage* frame = BuildFrame(image, p, kDitherFlags);
    TGIFColorMap* table = image.GIFHeader()->GlobalTable();
    while (table->ColorCount() > colors) table->DeleteColor(table->ColorCount() - 1);
    TBitmap* bitmap = frame->RenderedBitmap();
    ASSERT_NE(bitmap, nullptr) << colors;
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        EXPECT_EQ(bitmap->ScanLine(y)[x], 0) << colors << ": " << x << "," << y;
        EXPECT_EQ(bitmap->Canvas().Pixels(x, y), 0u) << colors << ": " << x << "," << y;
      }
  }
}

struct FlatCase {
  const char* Name;
  int TransparentEvery;  // every n-th pixel transparent, 0 for none
};

class DitheredFlatColour : public testing::TestWithParam<FlatCase> {};

// Error diffusion keeps a flat colour's mean, also when transparent pixels interrupt the rows.
TEST_P(DitheredFlatColour, KeepsItsMeanWithinTwoLevels) {
  const int every = GetParam().TransparentEvery;
  Picture p{64, 64, {{200, 120, 30}, {0, 0, 0}}, std::vector<uint8_t>(64 * 64, 0), every ? 1 : -1};
  for (size_t i = 0; every && i < p.Pixels.size(); i += static_cast<size_t>(every)) p.Pixels[i] = 1;
  TGIFImage image;
  TBitmap* bitmap = BuildFrame(image, p, kDitherFlags)->RenderedBitmap();
  ASSERT_NE(bitmap, nullptr);
  double sum[3] = {};
  int count = 0;
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      if (p.Pixels[static_cast<size_t>(y * p.Width + x)] != 0) continue;
      const TColor c = WebColor(bitmap->ScanLine(y)[x]);
      sum[0] += c & 0xFF;
      sum[1] += c >> 8 & 0xFF;
      sum[2] += c >> 16 & 0xFF;
      ++count;
    }
  EXPECT_NEAR(sum[0] / count, 200, 2);
  EXPECT_NEAR(sum[1] / count, 120, 2);
  EXPECT_NEAR(sum[2] / count, 30, 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, DitheredFlatColour,
                         testing::Values(FlatCase{"Opaque", 0},
                                         FlatCase{"EveryFifthTransparent", 5},
                                         FlatCase{"EveryThirdTransparent", 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DitheredRenderProgress, SilentAbortLeavesNoBitmapAndRaisesNothing) {
  const Picture p = RandomPicture(20, 40, 16, 2, 99);
  TGIFImage image;
  TGIFSubImage* frame = BuildFrame(image, p, kDitherFlags);
  std::vector<std::pair<TProgressStage, int>> reports;
  image.OnProgress = [&](TObject*, TProgressStage stage, int percent, bool, const TRect&,
                         const std::string&) {
    reports.emplace_back(stage, percent);
    if (stage == psRunning && percent > 0) throw EAbort("cancelled");  // the second band of rows
  };
  EXPECT_EQ(frame->RenderedBitmap(), nullptr);
  EXPECT_FALSE(frame->HasCachedBitmap());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(psEnding, 0));

  image.OnProgress = nullptr;
  EXPECT_NE(frame->RenderedBitmap(), nullptr);
}

// ---- a painter on an 8-bit screen

struct Mode {
  const char* Name;
  bool Threaded;
};

// The screen of the UI backend set to 8 bits, and measured as the program does at start.
class PainterOnPaletteScreen : public PainterTest, public testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override { UseScreen(8); }
  void TearDown() override {
    PainterTest::TearDown();
    SetScreenBitsPerPixel(32);
    DisplayNeedsDither = SavedNeedsDither_;
  }
  static void UseScreen(int bits) {
    SetScreenBitsPerPixel(bits);
    GIFImageStartup();
  }

  // Plays the image once with the default options and returns the picture the painter draws on
  // after every painted frame.
  std::vector<std::vector<TColor>> Play(TGIFImage& image) {
    TClockScope clock;
    image.PlaybackSpeed = -1;
    image.SetDrawFlags(GetParam().Threaded ? kDefaultDrawFlags : kDefaultDrawFlags & ~drawThreaded);
    std::unique_ptr<TClockTicker> ticker;
    if (!GetParam().Threaded) ticker = std::make_unique<TClockTicker>(clock.Clock, 1000);
    const int width = image.LogicalWidth(), height = image.LogicalHeight();
    auto target = Target(width, height);
    std::vector<std::vector<TColor>> shots;
    EventLog log(image);
    log.Hooks["Painted"] = [&](TGIFPainter& painter) {
      std::vector<TColor> shot;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) shot.push_back(painter.TargetCanvas()->Pixels(x, y));
      shots.push_back(std::move(shot));
    };
    image.RenderTo(target->Canvas(), TRect{0, 0, width, height});
    EXPECT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
    return shots;
  }

  // A full-screen frame, then transparent frames of a pattern over it (every third pixel
  // transparent), with the given disposals.
  static void BuildLayers(TGIFImage& image, std::vector<uint8_t> disposals) {
    std::vector<FrameDesc> frames{{TRect{0, 0, 9, 7}, kBlue}};
    const TRect at[] = {{2, 1, 7, 6}, {0, 2, 5, 7}, {4, 0, 9, 4}};
    for (size_t i = 0; i < disposals.size(); ++i)
      frames.push_back({at[i % 3], static_cast<uint8_t>(i % 4), disposals[i], 0, kWhite});
    BuildImage(image, 9, 7, frames);
    for (int i = 1; i < image.Frames()->ItemCount(); ++i) {
      TGIFSubImage* frame = image.Frames()->Frame(i);
      for (int y = 0; y < frame->FrameHeight(); ++y)
        for (int x = 0; x < frame->FrameWidth(); ++x)
          if ((x + y + i) % 3 == 0) frame->PixelRow(y)[x] = kWhite;
    }
  }

  const bool SavedNeedsDither_ = DisplayNeedsDither;
};

TEST_P(PainterOnPaletteScreen, ShowsOnlyWebColours) {
  ASSERT_TRUE(DisplayNeedsDither);
  TGIFImage image;
  BuildLayers(image, {1, 1});
  // Colours off the web cube.
  TGIFColor* table = image.GIFHeader()->GlobalTable()->Triples();
  table[0] = {10, 200, 77};
  table[1] = {123, 45, 250};
  table[2] = {99, 99, 99};
  table[3] = {250, 128, 3};
  const auto shots = Play(image);
  ASSERT_EQ(shots.size(), 3u);
  for (size_t i = 0; i < shots.size(); ++i)
    for (size_t at = 0; at < shots[i].size(); ++at)
      EXPECT_TRUE(IsWebColor(shots[i][at]))
          << "frame " << i << " pixel " << at << ": " << std::hex << shots[i][at];
}

TEST_P(PainterOnPaletteScreen, ComposesAsOnATrueColourScreenWhenFramesUseWebColours) {
  // Red, green, blue and white are web colours; disposals keep, restore the background and
  // restore the previous picture.
  TGIFImage image;
  BuildLayers(image, {1, 2, 3, 1});
  const auto onPalette = Play(image);
  UseScreen(32);
  ASSERT_FALSE(DisplayNeedsDither);
  TGIFImage trueColour;
  BuildLayers(trueColour, {1, 2, 3, 1});
  const auto onTrueColour = Play(trueColour);
  ASSERT_EQ(onPalette.size(), 5u);
  EXPECT_EQ(onPalette, onTrueColour);
}

INSTANTIATE_TEST_SUITE_P(Modes, PainterOnPaletteScreen,
                         testing::Values(Mode{"Threaded", true}, Mode{"InCaller", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace gif2bmp
