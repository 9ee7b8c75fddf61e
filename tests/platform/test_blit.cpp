// Block copies: raster operations on colour and index values, monochrome to colour and back,
// MaskBlt's mask, stretching, clipping and overlapping copies.

#include <gtest/gtest.h>

#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

// Checks BitBlt, MaskBlt and StretchBlt by copying between small painted bitmaps and comparing the
// resulting pixels with values worked out by hand. A test typically selects source and destination
// into TSelectedDC contexts inside an inner scope, copies, and reads the pixels once that scope
// has released them. Several monochrome and mask tests share one 10 by 3 bit pattern, and MaskBit
// reads the same bytes to tell which outcome each pixel must show.
TPaint Solid(TColor color) {
  return [color](int, int) { return color; };
}

// Returns the stored values of a row rather than colours, so for an indexed bitmap these are the
// palette indices. ReadRaw unpacks them according to the bitmap's own layout, one value per pixel.
std::vector<uint32_t> RawRow(const TBitmap& bitmap, int y) {
  std::vector<uint32_t> values(static_cast<size_t>(bitmap.Width()));
  pixelrows::ReadRaw(bitmap.Handle()->Layout, bitmap.ScanLine(y), 0, bitmap.Width(), values.data());
  return values;
}

TEST(RasterOps, CombineColorChannelsBitwise) {
  // The channels mix set and clear bits so that the operations give different results. For red, F0
  // and CC give C0 with SRCAND, FC with SRCPAINT and 3C with SRCINVERT.
  const TColor s = RGB(0xF0, 0x0F, 0x55), d = RGB(0xCC, 0xAA, 0x0F);
  struct {
    const char* Name;
    uint32_t Rop;
    TColor Want;
  } rows[] = {
      {"SRCCOPY", SRCCOPY, s},
      {"SRCAND", SRCAND, RGB(0xC0, 0x0A, 0x05)},
      {"SRCPAINT", SRCPAINT, RGB(0xFC, 0xAF, 0x5F)},
      {"SRCINVERT", SRCINVERT, RGB(0x3C, 0xA5, 0x5A)},
      {"NOTSRCCOPY", NOTSRCCOPY, RGB(0x0F, 0xF0, 0xAA)},
      {"DSTINVERT", DSTINVERT, RGB(0x33, 0x55, 0xF0)},
      {"BLACKNESS", BLACKNESS, clBlack},
      {"WHITENESS", WHITENESS, clWhite},
      {"DSTCOPY", DSTCOPY, d},
  };
  for (TPixelFormat srcFormat : {pf24bit, pf32bit})
    for (TPixelFormat dstFormat : {pf24bit, pf32bit, pfDevice})
      for (const auto& r : rows) {
        auto src = MakeBitmap(srcFormat, 2, 1, Solid(s));
        // One pixel wider than the source: the copy starts at x = 1, so pixel 0 must keep its
        // colour and shows a write too far left.
        auto dst = MakeBitmap(dstFormat, 3, 1, Solid(d));
        {
          TSelectedDC from(*src), to(*dst);
          ASSERT_TRUE(BitBlt(to.Dc, 1, 0, 2, 1, from.Dc, 0, 0, r.Rop)) << r.Name;
        }
        const std::string where = std::string(r.Name) + " " + std::to_string(srcFormat) + "->" +
                                  std::to_string(dstFormat);
        EXPECT_EQ(PixelAt(*dst, 0, 0), d) << where;
        EXPECT_EQ(PixelAt(*dst, 1, 0), r.Want) << where;
        EXPECT_EQ(PixelAt(*dst, 2, 0), r.Want) << where;
        // Byte 7 is the fourth byte of pixel 1 (4 * 1 + 3). It must be FF after every operation;
        // running BLACKNESS over all four bytes, for example, would leave 0 there.
        if (BitsPerPixel(dst->Handle()->Layout) == 32) {
          EXPECT_EQ(dst->ScanLine(0)[7], 0xFF) << where;
        }
      }
}

TEST(RasterOps, IndexedTargetsCombineIndices) {
  // The operation works on the indices, not on the colours they stand for: F0 and 0F give FF with
  // SRCPAINT, 00 with SRCAND, and NOTSRCCOPY turns F0 into 0F.
  struct {
    uint32_t Rop;
    uint32_t Want;
  } rows[] = {
      {SRCCOPY, 0xF0}, {SRCPAINT, 0xFF}, {SRCAND, 0x00}, {NOTSRCCOPY, 0x0F}, {SRCINVERT, 0xFF}};
  for (const auto& r : rows) {
    TBitmap src, dst;
    for (TBitmap* b : {&src, &dst}) {
      b->SetPixelFormat(pf8bit);  // both on the halftone table
      b->SetSize(1, 1);
    }
    src.ScanLine(0)[0] = 0xF0;
    dst.ScanLine(0)[0] = 0x0F;
    {
      TSelectedDC from(src), to(dst);
      BitBlt(to.Dc, 0, 0, 1, 1, from.Dc, 0, 0, r.Rop);
    }
    EXPECT_EQ(dst.ScanLine(0)[0], r.Want) << std::hex << r.Rop;
  }
}

TEST(RasterOps, PatternOperationsAreRefusedAndTheBareScreenIgnoresCopies) {
  auto bitmap = MakeBitmap(pf24bit, 2, 2, Solid(clRed));
  TSelectedDC dc(*bitmap);
  EXPECT_FALSE(BitBlt(dc.Dc, 0, 0, 2, 2, dc.Dc, 0, 0, 0x00F00021));  // PATCOPY
  HDC screen = GetDC(nullptr);
  // The copy to the screen context reports success although it has nothing to draw on, while a
  // null destination below is a failure.
  EXPECT_TRUE(BitBlt(screen, 0, 0, 2, 2, dc.Dc, 0, 0, SRCCOPY));
  ReleaseDC(nullptr, screen);
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 2, 2, dc.Dc, 0, 0, SRCCOPY));
}

// 10 × 3 monochrome bits, rows padded to 16 bits: 1010 0101 11, 0000 0000 01, 1111 1111 00.
constexpr int kMaskRows = 3;
const uint8_t kMaskBits[] = {0xA5, 0xC0, 0x00, 0x40, 0xFF, 0x00};
// The leftmost pixel is the highest bit of its byte, and a row takes two bytes. For x = 9, y = 1
// this reads byte 1 of the row, 0x40, and shifts it by 6, which gives 1.
bool MaskBit(int x, int y) {
  const uint8_t* row = kMaskBits + 2 * y;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

TEST(MonochromeCopies, OneBitsTakeTheBackgroundAndZeroBitsTheTextColor) {
  for (TPixelFormat format : {pf24bit, pfDevice, pf16bit, pf8bit, pf4bit}) {
    HBITMAP mono = CreateBitmap(10, kMaskRows, 1, 1, kMaskBits);
    auto dst = MakeBitmap(format, 10, kMaskRows, Solid(clSilver));
    {
      TSelectedDC from(mono), to(*dst);
      // The two colours are taken from the destination context, so they are set there and not on
      // the monochrome source.
      SetTextColor(to.Dc, clRed);
      SetBkColor(to.Dc, clBlue);
      ASSERT_TRUE(BitBlt(to.Dc, 0, 0, 10, kMaskRows, from.Dc, 0, 0, SRCCOPY));
    }
    DeleteObject(mono);
    for (int y = 0; y < kMaskRows; ++y)
      for (int x = 0; x < 10; ++x)
        EXPECT_EQ(PixelAt(*dst, x, y), MaskBit(x, y) ? clBlue : clRed)
            << int{format} << " at " << x << "," << y;
  }
}

TEST(MonochromeCopies, AndWithBlackTextAndWhiteBackgroundClearsWhereTheBitIsZero) {
  HBITMAP mono = CreateBitmap(10, kMaskRows, 1, 1, kMaskBits);
  auto dst = MakeBitmap(pf24bit, 10, kMaskRows, Solid(RGB(12, 34, 56)));
  {
    TSelectedDC from(mono), to(*dst);
    // Black and white turn AND into a stencil: a 0 bit becomes black and clears the pixel, a 1 bit
    // becomes white and keeps it. In row 0, pixel 0 keeps RGB(12, 34, 56) and pixel 1 turns black.
    SetTextColor(to.Dc, clBlack);
    SetBkColor(to.Dc, clWhite);
    BitBlt(to.Dc, 0, 0, 10, kMaskRows, from.Dc, 0, 0, SRCAND);
  }
  DeleteObject(mono);
  for (int y = 0; y < kMaskRows; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(PixelAt(*dst, x, y), MaskBit(x, y) ? RGB(12, 34, 56) : clBlack) << x << "," << y;
}

TEST(MonochromeCopies, ColorSourceGivesOneWhereItHasTheSourceBackgroundColor) {
  auto src = MakeBitmap(pf24bit, 3, 1, [](int x, int) { return x == 1 ? clRed : clLime; });
  HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
  {
    TSelectedDC from(*src), to(mono);
    // In this direction the background colour of the source context decides: lime pixels match it
    // and give 1, the red one gives 0.
    SetBkColor(from.Dc, clLime);
    BitBlt(to.Dc, 0, 0, 3, 1, from.Dc, 0, 0, SRCCOPY);
  }
  std::vector<uint32_t> bits(3);
  pixelrows::ReadRaw(TPixelLayout::Bits1, mono->Row(0), 0, 3, bits.data());
  EXPECT_EQ(bits, (std::vector<uint32_t>{1, 0, 1}));
  DeleteObject(mono);
}

// The frame drawing case: an 8-bit frame through its transparency mask onto a screen bitmap.
TEST(MaskedCopies, SourceWhereTheMaskIsZeroDestinationKeptWhereOne) {
  const TPaletteEntry entries[4] = {
      {0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}};
  const TColor colors[4] = {clBlack, clWhite, clRed, clBlue};
  HPALETTE palette = CreatePalette(0x300, entries, 4);
  TBitmap frame;
  frame.SetPalette(palette);
  frame.SetPixelFormat(pf8bit);
  frame.SetSize(10, kMaskRows);
  // The frame is still drawn from below, so the test also relies on the bitmap not needing the
  // caller's palette handle any more.
  DeleteObject(palette);
  for (int y = 0; y < kMaskRows; ++y)
    for (int x = 0; x < 10; ++x) frame.ScanLine(y)[x] = static_cast<uint8_t>((x + y) % 4);
  HBITMAP mask = CreateBitmap(10, kMaskRows, 1, 1, kMaskBits);

  // The colours used have channels of 0 or 255 only, so they survive the 15 and 16-bit formats
  // exactly and one expected value serves all formats.
  for (TPixelFormat format : {pfDevice, pf32bit, pf24bit, pf16bit, pf15bit, pf8bit, pf4bit}) {
    auto dst = MakeBitmap(format, 10, kMaskRows, Solid(clLime));
    {
      TSelectedDC from(frame), to(*dst);
      // MAKEROP4 takes the operation for 1 bits first and the one for 0 bits second. Pixel (0, 0)
      // has a 1 bit and stays lime; pixel (1, 0) has a 0 bit and takes index 1, white.
      ASSERT_TRUE(MaskBlt(to.Dc, 0, 0, 10, kMaskRows, from.Dc, 0, 0, mask, 0, 0,
                          MAKEROP4(DSTCOPY, SRCCOPY)));
    }
    for (int y = 0; y < kMaskRows; ++y)
      for (int x = 0; x < 10; ++x)
        EXPECT_EQ(PixelAt(*dst, x, y), MaskBit(x, y) ? clLime : colors[(x + y) % 4])
            << int{format} << " at " << x << "," << y;
  }

  // Clipped on the left: destination, source and mask move together.
  auto dst = MakeBitmap(pfDevice, 10, kMaskRows, Solid(clLime));
  {
    TSelectedDC from(frame), to(*dst);
    ASSERT_TRUE(MaskBlt(to.Dc, -1, 0, 10, kMaskRows, from.Dc, 0, 0, mask, 0, 0,
                        MAKEROP4(DSTCOPY, SRCCOPY)));
    // A mask that does not cover the rectangle is refused.
    EXPECT_FALSE(
        MaskBlt(to.Dc, 0, 0, 10, kMaskRows, from.Dc, 0, 0, mask, 1, 0, MAKEROP4(DSTCOPY, SRCCOPY)));
  }
  // Column x now shows source and mask column x + 1, so column 9 has no source and stays lime. The
  // refused call must not have drawn either: its mask starts at column 1 and has only 9 of the 10
  // columns needed.
  for (int x = 0; x < 9; ++x)
    EXPECT_EQ(PixelAt(*dst, x, 0), MaskBit(x + 1, 0) ? clLime : colors[(x + 1) % 4]) << x;
  EXPECT_EQ(PixelAt(*dst, 9, 0), clLime);
  DeleteObject(mask);
}

TEST(MaskedCopies, OtherOperationPairsApplyPerPixel) {
  HBITMAP mask = CreateBitmap(10, kMaskRows, 1, 1, kMaskBits);
  auto src = MakeBitmap(pf24bit, 10, kMaskRows, Solid(RGB(0xF0, 0xF0, 0xF0)));
  auto dst = MakeBitmap(pf24bit, 10, kMaskRows, Solid(RGB(0x0F, 0x0F, 0x0F)));
  {
    TSelectedDC from(*src), to(*dst);
    // Where the bit is 1, F0 or 0F gives FF, hence white; where it is 0, BLACKNESS ignores both
    // bitmaps.
    MaskBlt(to.Dc, 0, 0, 10, kMaskRows, from.Dc, 0, 0, mask, 0, 0, MAKEROP4(SRCPAINT, BLACKNESS));
  }
  for (int x = 0; x < 10; ++x) EXPECT_EQ(PixelAt(*dst, x, 0), MaskBit(x, 0) ? clWhite : clBlack);
  DeleteObject(mask);
}

TEST(StretchedCopies, NearestPixelScalingUpAndDown) {
  const TColor quad[4] = {clRed, clLime, clBlue, clWhite};
  auto small = MakeBitmap(pf24bit, 2, 2, [&](int x, int y) { return quad[2 * y + x]; });
  auto big = MakeBitmap(pf24bit, 4, 4, Solid(clBlack));
  {
    TSelectedDC from(*small), to(*big);
    ASSERT_TRUE(StretchBlt(to.Dc, 0, 0, 4, 4, from.Dc, 0, 0, 2, 2, SRCCOPY));
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*big, x, y), quad[2 * (y / 2) + x / 2]);

  // Down: destination pixel i takes source pixel 2i + 1.
  auto source = MakeBitmap(pf24bit, 4, 4, [](int x, int y) { return RGB(x * 60, y * 60, 7); });
  auto half = MakeBitmap(pf16bit, 2, 2, Solid(clBlack));
  {
    TSelectedDC from(*source), to(*half);
    ASSERT_TRUE(StretchBlt(to.Dc, 0, 0, 2, 2, from.Dc, 0, 0, 4, 4, SRCCOPY));
  }
  // 60 becomes 7 in five bits, which widens to 7 * 8 + 1 = 57, and 15 in six bits, which widens
  // back to 60. The blue value 7 is below one five-bit step and becomes 0.
  EXPECT_EQ(PixelAt(*half, 0, 0), RGB(57, 60, 0));    // source (1, 1) in 5-6-5
  EXPECT_EQ(PixelAt(*half, 1, 1), RGB(181, 182, 0));  // source (3, 3)
}

TEST(StretchedCopies, DestinationOutsideTheBitmapIsClipped) {
  const TColor quad[4] = {clRed, clLime, clBlue, clWhite};
  auto small = MakeBitmap(pf24bit, 2, 2, [&](int x, int y) { return quad[2 * y + x]; });
  auto dst = MakeBitmap(pf24bit, 3, 3, Solid(clBlack));
  {
    TSelectedDC from(*small), to(*dst);
    // Only the lower right quarter of the 4 by 4 target lands on the bitmap. Scaling still counts
    // from the unclipped corner: pixel (0, 0) is target pixel (2, 2) and takes source (1, 1),
    // white.
    ASSERT_TRUE(StretchBlt(to.Dc, -2, -2, 4, 4, from.Dc, 0, 0, 2, 2, SRCCOPY));
  }
  EXPECT_EQ(PixelAt(*dst, 0, 0), clWhite);
  EXPECT_EQ(PixelAt(*dst, 1, 1), clWhite);
  EXPECT_EQ(PixelAt(*dst, 2, 0), clBlack);
  EXPECT_EQ(PixelAt(*dst, 0, 2), clBlack);
}

TEST(StretchedCopies, MonochromeMaskStretchedWithAnd) {
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, "\x80\x00");  // 1 0
  auto dst = MakeBitmap(pf24bit, 4, 2, Solid(clRed));
  {
    TSelectedDC from(mono), to(*dst);
    SetTextColor(to.Dc, clBlack);
    SetBkColor(to.Dc, clWhite);
    // Each bit covers two columns: the 1 bit turns white and keeps the red of columns 0 and 1, the
    // 0 bit blackens columns 2 and 3.
    ASSERT_TRUE(StretchBlt(to.Dc, 0, 0, 4, 2, from.Dc, 0, 0, 2, 1, SRCAND));
  }
  DeleteObject(mono);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*dst, x, y), x < 2 ? clRed : clBlack);
}

TEST(Clipping, SourceOutsideItsBitmapShiftsTheDestination) {
  const TColor row[3] = {clRed, clLime, clBlue};
  auto src = MakeBitmap(pf24bit, 3, 1, [&](int x, int) { return row[x]; });
  auto dst = MakeBitmap(pf24bit, 3, 1, Solid(clWhite));
  {
    TSelectedDC from(*src), to(*dst);
    // Source column -1 does not exist, so destination column 0 is left alone and column x takes
    // source x - 1. Blue would land in column 3, outside the bitmap.
    BitBlt(to.Dc, 0, 0, 3, 1, from.Dc, -1, 0, SRCCOPY);
  }
  EXPECT_EQ(PixelAt(*dst, 0, 0), clWhite);
  EXPECT_EQ(PixelAt(*dst, 1, 0), clRed);
  EXPECT_EQ(PixelAt(*dst, 2, 0), clLime);
}

TEST(Clipping, OverlappingCopiesWithinOneBitmapReadBeforeWriting) {
  const TColor colors[4] = {clRed, clLime, clBlue, clWhite};
  auto column = MakeBitmap(pf24bit, 1, 4, [&](int, int y) { return colors[y]; });
  auto row = MakeBitmap(pf1bit, 12, 1, [](int x, int) { return x % 3 ? clBlack : clWhite; });
  {
    TSelectedDC c(*column), r(*row);
    // Source and destination are the same context, shifted down by one row. Copying top down
    // without reading ahead would smear the red of row 0 over the whole column.
    BitBlt(c.Dc, 0, 1, 1, 3, c.Dc, 0, 0, SRCCOPY);
    // The same within one row of packed bits: the shift by a single pixel makes source and
    // destination share bytes, and the 11 pixels run across a byte boundary.
    BitBlt(r.Dc, 1, 0, 11, 1, r.Dc, 0, 0, SRCCOPY);
  }
  for (int y = 0; y < 4; ++y) EXPECT_EQ(PixelAt(*column, 0, y), colors[y == 0 ? 0 : y - 1]);
  // Before the copy the row is 1 0 0 repeated. Pixel 0 stays 1 and the others each take their left
  // neighbour, so the row begins 1 1 0 0 1.
  EXPECT_EQ(RawRow(*row, 0), (std::vector<uint32_t>{1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
}

}  // namespace

}  // namespace gif2bmp
