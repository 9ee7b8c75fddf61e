// DIB access: the writer's geometry, header and colour table, row addressing, publishing to the
// host bitmap, its errors; the same picture prepared without a DIB; the reader's in-place
// conversion; CheckGdiResult.

#include <gtest/gtest.h>

#include <vector>

#include "gif/color/DIB.h"
#include "gif/model/GIFItem.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

using littleendian::Get16;
using littleendian::Get32;

// Comparing two results compares everything SaveToStream writes, not just the pixels, so a
// difference in layout or colours is found as well.
std::vector<uint8_t> Save(const TBitmap& bitmap) {
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

// The caller owns the palette and has to delete it. Each component follows its own formula, so
// swapped channels show up: entry 3 is red 48, green 103, blue 252. The flag is non-zero on
// purpose of the header test, where the fourth byte of a colour must still be 0.
HPALETTE SixteenColors() {
  TPaletteEntry entries[16];
  for (int i = 0; i < 16; ++i)
    entries[i] = TPaletteEntry{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(100 + i),
                               static_cast<uint8_t>(255 - i), PC_NOCOLLAPSE};
  return CreatePalette(0x300, entries, 16);
}

TEST(DIBWriter, RefusesOtherLayoutsAndEmptySizes) {
  TBitmap bitmap;
  struct {
    TPixelFormat Layout;
    int Width, Height;
    const char* Want;
  } rows[] = {
      {pf1bit, 4, 4, "Unsupported PixelFormat"},   {pf4bit, 4, 4, "Unsupported PixelFormat"},
      {pf16bit, 4, 4, "Unsupported PixelFormat"},  {pf32bit, 4, 4, "Unsupported PixelFormat"},
      {pfDevice, 4, 4, "Unsupported PixelFormat"}, {pf8bit, 0, 4, "Invalid image dimensions"},
      {pf24bit, 4, 0, "Invalid image dimensions"},
  };
  // Each row breaks one rule only: the bad layouts come with a valid 4 x 4 size, the bad sizes
  // with a valid layout. The message therefore tells which check refused.
  for (const auto& r : rows) {
    try {
      TDIBWriter writer(&bitmap, r.Layout, r.Width, r.Height, nullptr);
      ADD_FAILURE() << "accepted " << int{r.Layout} << " " << r.Width << "x" << r.Height;
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), r.Want);
    }
  }
}

TEST(DIBWriter, RowsArePaddedToFourBytesAndStoredBottomUp) {
  struct {
    TPixelFormat Layout;
    int Width, Height;
    int RowSize, PixelsSize, Row0Offset;
  } rows[] = {
      {pf24bit, 1, 1, 4, 4, 0},
      {pf8bit, 10, 3, 12, 36, 24},
      {pf8bit, 10, -3, 12, 36, 0},  // negative height: top-down
      {pf24bit, 5, 2, 16, 32, 16},
  };
  // Ten 8-bit pixels take 10 bytes, padded to 12, and three such rows make 36. Stored bottom-up,
  // row 0 begins at 2 * 12 = 24; stored top-down, at 0.
  for (const auto& r : rows) {
    TBitmap bitmap;
    TDIBWriter writer(&bitmap, r.Layout, r.Width, r.Height, nullptr);
    EXPECT_EQ(writer.DibPixels(), nullptr);  // nothing allocated before the first row
    uint8_t* row0 = writer.RowPointer(0);
    EXPECT_EQ(writer.RowSize(), r.RowSize);
    EXPECT_EQ(writer.DibPixelsSize(), r.PixelsSize);
    EXPECT_EQ(row0 - writer.DibPixels(), r.Row0Offset);
    const int last = (r.Height < 0 ? -r.Height : r.Height) - 1;
    // The last row sits at the opposite end: at 0 when bottom-up, at 2 * 12 = 24 for height -3.
    // With a single row both orders give 0.
    EXPECT_EQ(writer.RowPointer(last) - writer.DibPixels(),
              r.Row0Offset == 0 ? last * r.RowSize : 0);
  }
}

TEST(DIBWriter, RowOutsideTheHeightRaises) {
  TBitmap bitmap;
  TDIBWriter writer(&bitmap, pf8bit, 4, 3, nullptr);
  // These are the nearest values outside the valid rows 0 to 2.
  for (int row : {-1, 3}) {
    try {
      writer.RowPointer(row);
      ADD_FAILURE() << row;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
}

TEST(DIBWriter, EightBitHeaderCarriesThePaletteThenZeroEntries) {
  HPALETTE palette = SixteenColors();
  // The second pass has no palette; the table must keep its full size, with all 256 entries zero.
  for (HPALETTE source : {palette, static_cast<HPALETTE>(nullptr)}) {
    TBitmap bitmap;
    TDIBWriter writer(&bitmap, pf8bit, 7, 5, source);
    writer.RowPointer(0);
    // 40 bytes of header plus 256 entries of 4 bytes, even though the palette has at most 16
    // colours.
    ASSERT_EQ(writer.DibHeaderSize(), 1064);
    const uint8_t* h = writer.DibHeader();
    const uint32_t want[] = {40, 7, 5};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get32(h + 4 * i), want[i]);
    EXPECT_EQ(Get16(h + 12), 1);
    EXPECT_EQ(Get16(h + 14), 8);
    // Compression, image size and the two resolutions; zero is valid for an uncompressed DIB.
    for (int at = 16; at < 32; at += 4) EXPECT_EQ(Get32(h + at), 0u) << at;
    // The colours-used field states the full table, while the next field, important colours,
    // carries the number the palette really supplied.
    EXPECT_EQ(Get32(h + 32), 256u);
    const uint32_t count = source != nullptr ? 16 : 0;
    EXPECT_EQ(Get32(h + 36), count);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t* q = h + 40 + 4 * i;
      if (i < count) {
        EXPECT_EQ(q[0], 255 - i);  // blue, green, red, 0
        EXPECT_EQ(q[1], 100 + i);
        EXPECT_EQ(q[2], i * 16);
        EXPECT_EQ(q[3], 0);
      } else {
        ASSERT_EQ(Get32(q), 0u) << i;
      }
    }
  }
  DeleteObject(palette);
}

TEST(DIBWriter, TwentyFourBitHeaderHasNoColorTable) {
  TBitmap bitmap;
  HPALETTE palette = SixteenColors();
  // The palette is passed to show that a 24-bit writer ignores it: both colour counts stay 0 and
  // the header stays at 40 bytes.
  TDIBWriter writer(&bitmap, pf24bit, 3, 2, palette);
  writer.RowPointer(1);
  ASSERT_EQ(writer.DibHeaderSize(), 40);
  EXPECT_EQ(Get16(writer.DibHeader() + 14), 24);
  EXPECT_EQ(Get32(writer.DibHeader() + 32), 0u);
  EXPECT_EQ(Get32(writer.DibHeader() + 36), 0u);
  DeleteObject(palette);
}

TEST(DIBWriter, ReleasePublishesTheRowsToTheBitmap) {
  HPALETTE palette = SixteenColors();
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);  // as the reduction driver leaves a big result
  {
    // There is no explicit Release here, so the rows reach the bitmap when the writer goes out of
    // scope. The checks must come after this block.
    TDIBWriter writer(&bitmap, pf8bit, 5, 3, palette);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) writer.RowPointer(y)[x] = static_cast<uint8_t>(y * 5 + x);
  }
  ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
  ASSERT_EQ(bitmap.Width(), 5);
  ASSERT_EQ(bitmap.Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], y * 5 + x);
  TPaletteEntry entries[256];
  // The published palette has 256 entries although the source had 16, because it follows the
  // padded colour table.
  ASSERT_EQ(GetPaletteEntries(bitmap.Palette(), 0, 256, entries), 256u);
  EXPECT_EQ(entries[3].peRed, 48);
  EXPECT_EQ(entries[3].peBlue, 252);
  EXPECT_EQ(entries[16].peRed + entries[16].peGreen + entries[16].peBlue, 0);  // then black
  DeleteObject(palette);

  TBitmap truecolor;
  {
    TDIBWriter writer(&truecolor, pf24bit, 2, 2, nullptr);
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 6; ++i) writer.RowPointer(y)[i] = static_cast<uint8_t>(10 * y + i);
    // After an explicit Release the pixel buffer is no longer the writer's. Its destructor still
    // runs at the end of the block and must leave the published picture intact.
    writer.Release();
    EXPECT_EQ(writer.DibPixels(), nullptr);
  }
  ASSERT_EQ(truecolor.PixelFormat(), pf24bit);
  EXPECT_EQ(truecolor.ScanLine(0)[5], 5);
  EXPECT_EQ(truecolor.ScanLine(1)[0], 10);
}

TEST(DIBWriter, WriterWithoutRowsLeavesTheBitmapAlone) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(3, 3);
  // The writer below differs from this bitmap in both layout and size, so publishing anything
  // would change the saved bytes.
  const std::vector<uint8_t> before = Save(bitmap);
  { TDIBWriter writer(&bitmap, pf8bit, 9, 9, nullptr); }
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(Save(bitmap), before);
}

TEST(DIBWriter, PixelsThatCannotBeHadRaiseOutOfMemoryAndFreeTheHeader) {
  TBitmap bitmap;
  // One row takes 300,000 bytes and the whole picture 30,000,000,000, beyond 32 bits. The
  // constructor accepts the size; the failure comes with the first row, when memory is requested.
  TDIBWriter writer(&bitmap, pf24bit, 100000, 100000, nullptr);
  try {
    writer.RowPointer(0);
    FAIL();
  } catch (const EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "Failed to allocate memory for GIF DIB");
  }
  EXPECT_EQ(writer.DibHeader(), nullptr);
  EXPECT_EQ(writer.DibPixels(), nullptr);
}

// The renderer's way to the writer's picture: no palette, 16 entries and more than 256 (cut).
TEST(PrepareIndexedDIB, GivesThePictureTheWriterPublishes) {
  TPaletteEntry many[300];
  for (int i = 0; i < 300; ++i)
    many[i] = TPaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                            static_cast<uint8_t>(255 - i), 0};
  const HPALETTE palettes[] = {nullptr, SixteenColors(), CreatePalette(0x300, many, 300)};
  for (HPALETTE palette : palettes) {
    // The largest value is 2 * 90 + 4 * 17 = 248, so nothing wraps and all 15 pixels differ; a
    // misplaced row or column cannot go unnoticed.
    const auto fill = [](uint8_t* row, int y) {
      for (int x = 0; x < 5; ++x) row[x] = static_cast<uint8_t>(y * 90 + x * 17);
    };
    TBitmap written;
    {
      TDIBWriter writer(&written, pf8bit, 5, 3, palette);
      for (int y = 0; y < 3; ++y) fill(writer.RowPointer(y), y);
    }
    TBitmap prepared;
    // Starting from another layout makes the function switch the bitmap to 8 bits itself.
    prepared.SetPixelFormat(pf24bit);
    PrepareIndexedDIB(prepared, 5, 3, palette);
    // ScanLine is used after the call because the rows to fill belong to the prepared bitmap; no
    // publishing step follows.
    for (int y = 0; y < 3; ++y) fill(prepared.ScanLine(y), y);
    EXPECT_EQ(prepared.PixelFormat(), pf8bit);
    EXPECT_EQ(Save(prepared), Save(written));
    TPaletteEntry want[256], got[256];
    ASSERT_EQ(GetPaletteEntries(written.Palette(), 0, 256, want), 256u);
    ASSERT_EQ(GetPaletteEntries(prepared.Palette(), 0, 256, got), 256u);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(got[i].peRed, want[i].peRed) << i;
      EXPECT_EQ(got[i].peGreen, want[i].peGreen) << i;
      EXPECT_EQ(got[i].peBlue, want[i].peBlue) << i;
    }
    DeleteObject(palette);
  }

  TBitmap bitmap;
  EXPECT_THROW(PrepareIndexedDIB(bitmap, 0, 3, nullptr), GIFException);
  try {
    PrepareIndexedDIB(bitmap, 100000, 100000, nullptr);
    FAIL();
  } catch (const EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "Failed to allocate memory for GIF DIB");
  }
  // Both refused calls used this bitmap, so neither may leave a partly prepared picture behind.
  EXPECT_TRUE(bitmap.Empty());
}

TEST(DIBReader, ConvertsTheBitmapInPlaceAndHandsOutItsRows) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);  // device format
  {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap.Handle());
    // Column 1 begins at byte 3 of a 24-bit row, which is why the checks below read bytes 3 and 5.
    SetPixel(dc, 1, 0, RGB(10, 20, 30));
    DeleteDC(dc);
  }
  TDIBReader reader(&bitmap, pf24bit);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  const uint8_t* row = reader.RowPointer(0);
  // The same address, not equal contents: the reader hands out the bitmap's own memory, so the
  // pointer depends on that memory staying in place.
  EXPECT_EQ(row, bitmap.ScanLine(0));
  EXPECT_EQ(row[3], 30);  // blue, green, red
  EXPECT_EQ(row[5], 10);
  EXPECT_THROW(reader.RowPointer(2), EInvalidGraphicOperation);
}

TEST(CheckGdiResult, PassesNonZeroValuesAndRaisesWithTheLastErrorText) {
  int value = 5;
  // The argument comes back unchanged, for pointers and integers alike, so a call can be wrapped
  // where its result is used.
  EXPECT_EQ(CheckGdiResult(&value), &value);
  EXPECT_EQ(CheckGdiResult(7), 7);

  struct {
    uint32_t Error;
    const char* Want;
  } rows[] = {
      {ERROR_NOT_ENOUGH_MEMORY,
       "Not enough memory resources are available to process this command."},
      {ERROR_SUCCESS, "Out of system resources"},
      {12345, "Out of system resources"},  // a code without a text
  };
  for (const auto& r : rows) {
    // Set directly before the call, since the message is chosen from the last error and another
    // call in between could replace it.
    SetLastError(r.Error);
    try {
      CheckGdiResult(static_cast<HDC>(nullptr));
      ADD_FAILURE() << r.Error;
    } catch (const EOutOfResources& e) {
      EXPECT_STREQ(e.what(), r.Want);
    }
  }
  // The last error outlives the test, so it is reset for whatever runs next.
  SetLastError(ERROR_SUCCESS);
}

}  // namespace

}  // namespace gif2bmp
