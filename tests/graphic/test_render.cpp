// Frame rendering: the 8-bit bitmap, the mask bit layout, scaled rectangles, transparent, opaque
// and tiled drawing, and the still bitmap of the logical screen.

#include <gtest/gtest.h>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "support/FilledBitmap.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

// This grey differs from all four table colours, so a pixel that still reads 0xF0F0F0 after a draw
// was left alone by it.
constexpr TColor kBackground = 0xF0F0F0;  // RGB(240, 240, 240)

// An image of one frame whose pixels are given row by row, with a 4-entry global table: index 0
// red, 1 green, 2 blue, 3 white; transparent index 2 when asked for.
struct RenderFixture : ::testing::Test {
  TGIFImage image;
  // Borrowed pointer: the image's frame list owns the frame, and each Build sets it anew.
  TGIFSubImage* frame = nullptr;

  // The rectangle is left, top, right, bottom, so {1, 0, 4, 2} is a 3 × 2 frame and needs six
  // pixels. A second call in the same test starts the image over.
  void Build(int screenWidth, int screenHeight, TRect at, const std::vector<uint8_t>& pixels,
             bool transparent) {
    image.Reset();
    // Red is the low byte of a TColor, so 0x0000FF is red and 0xFF0000 blue.
    for (TColor c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu})
      image.GIFHeader()->GlobalTable()->AppendColor(c);
    image.SetLogicalWidth(screenWidth);
    image.SetLogicalHeight(screenHeight);
    auto owned = std::make_unique<TGIFSubImage>(&image);
    // Taken before the move, which leaves owned null.
    frame = owned.get();
    image.Frames()->Append(std::move(owned));
    frame->SetFrameBounds(at.Left, at.Top, at.Width(), at.Height());
    // One copy from the first row fills the whole frame, which relies on the rows lying one after
    // another without padding.
    std::copy(pixels.begin(), pixels.end(), frame->PixelRow(0));
    if (transparent) {
      auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
      gce->SetTransparentIndex(2);
      gce->SetTransparentFlag(true);
      frame->Extensions()->Append(std::move(gce));
    }
  }

  static std::unique_ptr<TBitmap> Target(int width, int height) {
    return FilledBitmap(width, height, kBackground);
  }
};

TEST_F(RenderFixture, RenderedBitmapHoldsTheIndicesAndThePalette) {
  Build(3, 2, TRect{0, 0, 3, 2}, {0, 1, 2, 3, 3, 0}, false);
  TBitmap* bitmap = frame->RenderedBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
  // Scan lines of this format hold table indices, not colours: pixel (2, 0) is the third value
  // given, (0, 1) the fourth.
  EXPECT_EQ(bitmap->ScanLine(0)[2], 2);
  EXPECT_EQ(bitmap->ScanLine(1)[0], 3);
  // The image's table, then black: the whole table of an 8-bit DIB.
  TPaletteEntry entries[256];
  ASSERT_EQ(GetPaletteEntries(bitmap->Palette(), 0, 256, entries), 256u);
  EXPECT_EQ(entries[1].peGreen, 255);
  EXPECT_EQ(entries[3].peRed + entries[3].peGreen + entries[3].peBlue, 3 * 255);
  EXPECT_EQ(entries[4].peRed + entries[4].peGreen + entries[4].peBlue, 0);
  EXPECT_EQ(frame->RenderedBitmap(), bitmap);  // cached
  // The frame was built without a transparent index, so rendering it leaves no mask behind.
  EXPECT_EQ(frame->CachedMask(), nullptr);
}

TEST_F(RenderFixture, BitmapAssignedFromAFrameTakesACopyOfItsRenderedPicture) {
  Build(4, 3, TRect{1, 0, 4, 2}, {0, 1, 2, 3, 3, 0}, false);
  TBitmap bitmap;
  bitmap.AssignFrom(frame);
  // The frame alone, not the screen it stands on.
  EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Canvas().Pixels(2, 0), 0xFF0000u);
  EXPECT_EQ(bitmap.Canvas().Pixels(0, 1), 0xFFFFFFu);
  ASSERT_NE(frame->CachedBitmap(), nullptr);
  // Painting the copy green must leave the frame's cached picture red at the same place; shared
  // pixels would show here.
  bitmap.Canvas().SetPixels(0, 0, 0x00FF00u);
  EXPECT_EQ(frame->CachedBitmap()->Canvas().Pixels(0, 0), 0x0000FFu);

  // A frame that was never given bounds or pixels must replace the earlier 3 × 2 picture with an
  // empty one.
  TGIFSubImage empty(&image);
  bitmap.AssignFrom(&empty);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
}

TEST_F(RenderFixture, MaskBitsFollowTheRowLayout) {
  // Width 10: rows of 2 bytes; pixel 9 is bit 0x40 of the second byte.
  std::vector<uint8_t> pixels(20, 0);
  // At width 10, value 9 is the last pixel of row 0 and value 10 the first of row 1. With
  // byte-aligned rows the latter is bit 0x80 of a new byte; bits packed on without a row break
  // would put it at 0x20 of the second byte.
  pixels[9] = 2;
  pixels[10] = 2;
  Build(10, 2, TRect{0, 0, 10, 2}, pixels, true);
  ASSERT_TRUE(frame->MaskAvailable());
  auto target = Target(10, 2);
  // The last two arguments ask for transparent and for tiled drawing.
  frame->DrawOn(target->Canvas(), TRect{0, 0, 10, 2}, true, false);
  // Transparent pixels keep the background; the others show their colour.
  EXPECT_EQ(target->Canvas().Pixels(9, 0), kBackground);
  EXPECT_EQ(target->Canvas().Pixels(0, 1), kBackground);
  EXPECT_EQ(target->Canvas().Pixels(8, 0), 0x0000FFu);
  EXPECT_EQ(target->Canvas().Pixels(1, 1), 0x0000FFu);
}

TEST_F(RenderFixture, TransparentFrameWithoutTransparentPixelsHasNoMask) {
  // The control extension names index 2 as transparent, but the pixels use only 0 and 1. No mask
  // results, and a transparent draw must still paint the frame.
  Build(2, 1, TRect{0, 0, 2, 1}, {0, 1}, true);
  EXPECT_FALSE(frame->MaskAvailable());
  auto target = Target(2, 1);
  frame->DrawOn(target->Canvas(), TRect{0, 0, 2, 1}, true, false);
  EXPECT_EQ(target->Canvas().Pixels(1, 0), 0x00FF00u);
}

TEST_F(RenderFixture, OpaqueDrawingShowsTransparentPixelsInTheirColour) {
  Build(2, 1, TRect{0, 0, 2, 1}, {2, 0}, true);
  auto target = Target(2, 1);
  frame->DrawOn(target->Canvas(), TRect{0, 0, 2, 1}, false, false);
  EXPECT_EQ(target->Canvas().Pixels(0, 0), 0xFF0000u);
}

TEST_F(RenderFixture, TransparentDrawingKeepsTheTargetAtAnyScale) {
  Build(2, 2, TRect{0, 0, 2, 2}, {2, 0, 0, 2}, true);
  auto target = Target(4, 4);
  frame->DrawOn(target->Canvas(), TRect{0, 0, 4, 4}, true, false);
  // Each source pixel covers a 2 × 2 block of the target: (1, 1) still falls in the transparent
  // source pixel (0, 0), while (3, 0) comes from (1, 0), which is red.
  for (auto [x, y, want] : {std::tuple{0, 0, kBackground},
                            {1, 1, kBackground},
                            {3, 0, 0x0000FFu},
                            {3, 3, kBackground},
                            {0, 3, 0x0000FFu}})
    EXPECT_EQ(target->Canvas().Pixels(x, y), want) << x << "," << y;
}

TEST_F(RenderFixture, ScaledRectRoundsHalvesAwayFromZero) {
  Build(20, 20, TRect{5, 5, 15, 15}, std::vector<uint8_t>(100, 0), false);
  EXPECT_EQ(frame->ScaledRect(TRect{0, 0, 40, 40}), (TRect{10, 10, 30, 30}));
  // The scale is 1.5, so the edges fall on 7.5 and 22.5 and become 8 and 23. The second one tells
  // the rule apart from rounding halves to even, which would give 22.
  EXPECT_EQ(frame->ScaledRect(TRect{0, 0, 30, 30}), (TRect{8, 8, 23, 23}));
}

TEST_F(RenderFixture, TilesRepeatAtTheScreenPitch) {
  Build(2, 2, TRect{0, 0, 2, 2}, {0, 1, 1, 0}, false);
  auto target = Target(5, 3);
  frame->DrawOn(target->Canvas(), TRect{0, 0, 5, 3}, false, true);
  // With a pitch of 2 a target pixel shows the source pixel at its coordinates modulo 2: (3, 0)
  // shows (1, 0), green, and (4, 2) shows (0, 0), red. The 5 × 3 target is no multiple of the
  // tile, so the last column and row hold cut tiles.
  for (auto [x, y, want] : {std::tuple{2, 0, 0x0000FFu}, {3, 0, 0x00FF00u}, {4, 2, 0x0000FFu}})
    EXPECT_EQ(target->Canvas().Pixels(x, y), want) << x << "," << y;
}

TEST_F(RenderFixture, AcquireBitmapOfAFullAndOfASmallerFirstFrame) {
  Build(2, 1, TRect{0, 0, 2, 1}, {0, 1}, false);
  TBitmap* full = image.AcquireBitmap();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Width(), 2);
  EXPECT_EQ(full->Canvas().Pixels(1, 0), 0x00FF00u);

  // A 2 × 1 frame at (1, 1) on a 4 × 3 screen: the bitmap takes the size of the screen, and the
  // frame's pixels appear at their offset in it.
  Build(4, 3, TRect{1, 1, 3, 2}, {3, 0}, false);
  TBitmap* partial = image.AcquireBitmap();
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->Width(), 4);
  EXPECT_EQ(partial->Height(), 3);
  EXPECT_EQ(partial->Canvas().Pixels(1, 1), 0xFFFFFFu);
  EXPECT_EQ(partial->Canvas().Pixels(2, 1), 0x0000FFu);
}

TEST(ImageSettings, DefaultsAndPaletteQueries) {
  TGIFImage image;
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_EQ(image.DrawFlags(), 0x068F);
  EXPECT_EQ(image.PlaybackSpeed, 100);
  EXPECT_EQ(image.StillFrame, -1);
  EXPECT_EQ(image.BackdropColor, 0x1FFFFFFFu);
  EXPECT_EQ(image.AcquireBitmap(), nullptr);
  EXPECT_EQ(image.PaletteHandle(), nullptr);
  // Without frames the palette query gave null; with a frame but no colours in either table it
  // must raise instead.
  image.AddFrame(new TGIFSubImage(&image));
  try {
    image.PaletteHandle();
    // Reached only when the call above did not raise.
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "No global or local color table defined");
  }
}

TEST(ImageSettings, WantsDitherFollowsTheFlagsAndTheDisplay) {
  TGIFImage image;
  // The flag is shared by the whole process, so it is put back at the end. The checks in between
  // are EXPECTs, which carry on after a failure and so do not skip that.
  const bool saved = DisplayNeedsDither;
  for (bool shallow : {false, true}) {
    DisplayNeedsDither = shallow;
    // The default flags follow the display, drawDither dithers on both kinds of display, and
    // drawAutoDither alone dithers on neither.
    image.SetDrawFlags(kDefaultDrawFlags);
    EXPECT_EQ(image.WantsDither(), shallow);
    image.SetDrawFlags(drawDither);
    EXPECT_TRUE(image.WantsDither());
    image.SetDrawFlags(drawAutoDither);
    EXPECT_FALSE(image.WantsDither());
  }
  DisplayNeedsDither = saved;
}

TEST(ImageSettings, SetLogicalWidthRefusesToCutAFrameAndNotifiesOnce) {
  TGIFImage image;
  GifBuilder gif;
  // The image starts at 5 and is 20 wide, so it ends at 25, beyond the declared width of 10;
  // loading widens the screen to hold it.
  gif.Header(10, 10, 0x80).SolidImage(5, 5, 20, 20).Trailer();
  TMemoryStream in = gif.Stream();
  image.LoadFromStream(in);
  EXPECT_EQ(image.LogicalWidth(), 25);
  int changes = 0;
  // Set after loading, so that only the width changes below are counted.
  image.OnChange = [&](TObject*) { ++changes; };
  // A width of 24 would cut off the frame's last column. The refused call must change nothing and
  // notify nobody; of the two calls with 40 only the first is a change, which leaves the count at
  // 1.
  EXPECT_THROW(image.SetLogicalWidth(24), GIFException);
  EXPECT_EQ(image.LogicalWidth(), 25);
  image.SetLogicalWidth(40);
  image.SetLogicalWidth(40);
  EXPECT_EQ(changes, 1);
}

TEST(ImageSettings, NewDrawFlagsMoveASingleFramesColoursToTheGlobalTable) {
  TGIFImage image;
  GifBuilder gif;
  // There is no global table; the image flags 0x81 announce a local one of 2 << 1 = 4 colours.
  gif.Header(2, 2, 0).SolidImage(0, 0, 2, 2, 0x81).Trailer();
  TMemoryStream in = gif.Stream();
  image.LoadFromStream(in);
  int changes = 0;
  image.OnChange = [&](TObject*) { ++changes; };
  // Setting the flags to their present value is no change, so it neither notifies nor counts
  // towards the one change expected below.
  image.SetDrawFlags(image.DrawFlags());
  EXPECT_EQ(changes, 0);
  image.SetDrawFlags(image.DrawFlags() & ~drawAnimate);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.GIFHeader()->GlobalTable()->ColorCount(), 4);
  EXPECT_EQ(image.Frames()->Frame(0)->LocalColorTable()->ColorCount(), 0);
}

TEST(ImageSettings, AssignFromCopiesFramesAndSettingsButNotAllOfThem) {
  TGIFImage source;
  GifBuilder gif;
  gif.Header(2, 2, 0x80)
      .SolidImage(0, 0, 2, 2)
      .SolidImage(0, 0, 1, 1)
      .SolidImage(1, 1, 1, 1)
      .Trailer();
  TMemoryStream in = gif.Stream();
  source.LoadFromStream(in);
  // All four settings get values other than the defaults, so the checks can tell a copied setting
  // from one left alone: the still frame and the draw flags are copied, while the speed stays 100
  // and the depth 8.
  source.PlaybackSpeed = 50;
  source.ReductionDepth = 4;
  source.StillFrame = 2;
  source.SetDrawFlags(drawTile);
  std::vector<int> percents;
  source.OnProgress = [&](TObject*, TProgressStage stage, int percent, bool, const TRect&,
                          const std::string&) {
    // Other stages are left out, so the list holds just the running percentages.
    if (stage == psRunning) percents.push_back(percent);
  };
  TGIFImage copy;
  copy.AssignFrom(&source);
  EXPECT_EQ(copy.Frames()->ItemCount(), 3);
  EXPECT_EQ(copy.PlaybackSpeed, 100);
  EXPECT_EQ(copy.ReductionDepth, 8u);
  EXPECT_EQ(copy.StillFrame, 2);
  EXPECT_EQ(copy.DrawFlags(), drawTile);
  // One report for each of the three frames, rounded to the nearest percent: 1/3 gives 33 and 2/3
  // gives 67. They reach the source's handler, as the copy has none.
  EXPECT_EQ(percents, (std::vector<int>{33, 67, 100}));
  EXPECT_FALSE(copy.OnProgress);
  EXPECT_FALSE(copy.OnWarningMessage);
}

TEST(ImageSettings, AddFrameOfAnUnsupportedObjectRaises) {
  TGIFImage image;
  TPersistent other;
  // The object is a local variable and not a frame, so the call must raise and leave the list
  // empty.
  EXPECT_THROW(image.AddFrame(&other), GIFException);
  EXPECT_EQ(image.Frames()->ItemCount(), 0);
}

}  // namespace

}  // namespace gif2bmp
