// TBitmap as a graphic: which operations send the change notification, lending its handle out
// of the canvas, the transparency mask, monochrome bitmaps, files and equality.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

// Drives a TBitmap through its public calls and checks what its owner can observe: OnChange and
// Modified, the context its handle sits in, the mask derived from its pixels, and its format after
// a monochrome switch. The small bitmaps are painted by functions of x and y handed to MakeBitmap,
// so expected values can be worked out by hand. The last test goes through the TGraphic base for
// files, equality and creation by class.
TPaint Solid(TColor color) {
  return [color](int, int) { return color; };
}

TEST(BitmapChange, NotifiesChangesOfPixelsSizeFormatAndPalette) {
  TMemoryStream bmp;
  MakeBitmap(pf24bit, 3, 3, Solid(clRed))->SaveToStream(bmp);
  auto other = MakeBitmap(pf8bit, 2, 2, Solid(clBlue));
  TPaletteEntry grey{128, 128, 128, 0};
  HPALETTE palette = CreatePalette(0x300, &grey, 1);

  // Each row runs one operation on a fresh 24-bit, 4 by 4 bitmap and gives the number of
  // notifications it must cause. The zero rows are calls that leave size or format as they were, a
  // raw write through the scan line pointer, and merely asking for the handle.
  struct {
    const char* Name;
    std::function<void(TBitmap&)> Act;
    int Want;
  } rows[] = {
      {"new size", [](TBitmap& b) { b.SetSize(5, 4); }, 1},
      {"same size", [](TBitmap& b) { b.SetSize(4, 4); }, 0},
      {"width", [](TBitmap& b) { b.SetWidth(2); }, 1},
      {"new format", [](TBitmap& b) { b.SetPixelFormat(pf8bit); }, 1},
      {"same format", [](TBitmap& b) { b.SetPixelFormat(pf24bit); }, 0},
      {"palette", [&](TBitmap& b) { b.SetPalette(palette); }, 1},
      {"monochrome", [](TBitmap& b) { b.SetMonochrome(true); }, 1},
      {"transparent", [](TBitmap& b) { b.SetTransparent(true); }, 1},
      {"transparent colour", [](TBitmap& b) { b.SetTransparentColor(clRed); }, 1},
      {"assign", [&](TBitmap& b) { b.Assign(*other); }, 1},
      {"load",
       [&](TBitmap& b) {
         bmp.SetPosition(0);
         b.LoadFromStream(bmp);
       },
       1},
      {"canvas fill", [](TBitmap& b) { b.Canvas().FillRect(Rect(0, 0, 1, 1)); }, 1},
      {"canvas pixel", [](TBitmap& b) { b.Canvas().SetPixels(0, 0, clRed); }, 1},
      {"scan line write", [](TBitmap& b) { b.ScanLine(0)[0] = 1; }, 0},
      {"handle", [](TBitmap& b) { b.Handle(); }, 0},
  };
  for (const auto& r : rows) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(4, 4);
    // Setting the format and size counts as a change too, so the flag is cleared and the handler
    // attached only afterwards.
    bitmap.Modified = false;
    std::vector<TObject*> senders;
    bitmap.OnChange = [&](TObject* sender) { senders.push_back(sender); };
    r.Act(bitmap);
    // Compares count and sender at once: Want 1 expects a list holding just this bitmap, Want 0 an
    // empty list.
    EXPECT_EQ(senders, std::vector<TObject*>(static_cast<size_t>(r.Want), &bitmap)) << r.Name;
    EXPECT_EQ(bitmap.Modified, r.Want > 0) << r.Name;
  }
  DeleteObject(palette);
}

TEST(BitmapHandle, IsLentOutOfTheCanvasAndTakenBack) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(2, 1);
  HDC canvasDC = bitmap.Canvas().Handle();
  // Drawing makes the canvas hold the bitmap, so the next context has to get it out of there
  // first.
  bitmap.Canvas().SetPixels(0, 0, clRed);
  {
    // Another context can hold the bitmap meanwhile and draw on it.
    TSelectedDC other(bitmap);
    ASSERT_EQ(other.Dc->Bitmap, bitmap.Handle());
    SetPixel(other.Dc, 1, 0, clBlue);
    // The canvas, used while the bitmap is still lent out, takes it back.
    EXPECT_EQ(bitmap.Canvas().Pixels(1, 0), clBlue);
    // A bitmap sits in one context at a time, so the one that lost it is left with the stock
    // monochrome bitmap.
    EXPECT_EQ(other.Dc->Bitmap, GetStockMonoBitmap());
  }
  EXPECT_EQ(bitmap.Canvas().Handle(), canvasDC);  // the same context throughout
  EXPECT_EQ(bitmap.Canvas().Pixels(0, 0), clRed);
}

TEST(BitmapMask, MarksThePixelsOfTheTransparentColour) {
  // Row 0: red green red green red green red green red (9 pixels, so a second mask byte).
  auto bitmap = MakeBitmap(
      pf24bit, 9, 2, [](int x, int y) { return y == 1 ? clBlue : (x % 2 == 0 ? clRed : clLime); });
  // Asks for the mask anew on each call, so later checks see the mask for the pixels and colour of
  // that moment.
  auto maskBits = [&](int y) {
    std::vector<uint32_t> bits(9);
    pixelrows::ReadRaw(TPixelLayout::Bits1, bitmap->MaskHandle()->Row(y), 0, 9, bits.data());
    return bits;
  };
  // tmAuto: the bottom left pixel, blue.
  EXPECT_EQ(bitmap->TransparentColor(), clBlue);
  // A mask bit is 1 where the pixel is transparent: row 0 has no blue, row 1 is nothing else.
  EXPECT_EQ(maskBits(0), std::vector<uint32_t>(9, 0));
  EXPECT_EQ(maskBits(1), std::vector<uint32_t>(9, 1));
  EXPECT_TRUE(bitmap->MaskHandle()->Monochrome);

  bitmap->SetTransparentColor(clRed);
  EXPECT_EQ(bitmap->TransparentMode(), tmFixed);
  EXPECT_EQ(maskBits(0), (std::vector<uint32_t>{1, 0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(maskBits(1), std::vector<uint32_t>(9, 0));

  // The mask follows the pixels: drawing on the canvas and writing a scan line.
  bitmap->Canvas().SetPixels(1, 0, clRed);
  EXPECT_EQ(maskBits(0)[1], 1u);
  bitmap->ScanLine(0)[2] = 0;  // the red byte of pixel 0: it becomes black
  EXPECT_EQ(maskBits(0)[0], 0u);

  bitmap->SetTransparentColor(clDefault);
  EXPECT_EQ(bitmap->TransparentMode(), tmAuto);
  TBitmap empty;
  EXPECT_EQ(empty.MaskHandle(), nullptr);
}

TEST(BitmapMonochrome, MapsToTheNearerOfBlackAndWhite) {
  auto bitmap = MakeBitmap(pf24bit, 4, 1, [](int x, int) {
    // Yellow differs from white in one channel and from black in two, so it turns white; navy has
    // only a half-strength blue and turns black.
    const TColor colors[] = {RGB(200, 200, 200), RGB(40, 40, 40), clYellow, clNavy};
    return colors[x];
  });
  bitmap->SetMonochrome(true);
  EXPECT_TRUE(bitmap->Monochrome());
  EXPECT_EQ(bitmap->PixelFormat(), pf1bit);
  const std::vector<TColor> want{clWhite, clBlack, clWhite, clBlack};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*bitmap, x, 0), want[x]) << x;
  EXPECT_EQ(bitmap->TransparentColor(), clWhite);

  TBitmap copy;
  copy.Assign(*bitmap);
  EXPECT_TRUE(copy.Monochrome());

  // Leaving monochrome changes the format but cannot bring the colours back: the pixels stay black
  // and white.
  bitmap->SetMonochrome(false);
  EXPECT_FALSE(bitmap->Monochrome());
  EXPECT_EQ(bitmap->PixelFormat(), pfDevice);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*bitmap, x, 0), want[x]) << x;
}

TEST(BitmapGraphic, FilesEqualityAndClassGoThroughTheGraphicBase) {
  auto bitmap = MakeBitmap(pf16bit, 3, 2, [](int x, int y) { return RGB(x * 80, y * 90, 8); });
  TGraphic& graphic = *bitmap;
  const std::string path = ::testing::TempDir() + "bitmap_graphic.bmp";
  graphic.SaveToFile(path);

  TBitmap loaded;
  static_cast<TGraphic&>(loaded).LoadFromFile(path);
  std::remove(path.c_str());
  EXPECT_TRUE(loaded.SameGraphic(graphic));
  // One differing pixel is enough to end equality; this one was RGB(0, 0, 8) before.
  loaded.Canvas().SetPixels(0, 0, clWhite);
  EXPECT_FALSE(loaded.SameGraphic(graphic));

  EXPECT_EQ(graphic.GraphicClass(), TBitmap::StaticClass());
  std::unique_ptr<TGraphic> made = TBitmap::StaticClass()->Create();
  EXPECT_EQ(made->ClassName(), "TBitmap");
  EXPECT_TRUE(made->Empty());
}

}  // namespace

}  // namespace gif2bmp
