// GDI objects in software: colours, palettes, object types and lifetimes, device capabilities,
// the screen context and the last-error text.

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

// System colours are looked up and other values pass through. RGB keeps red in the lowest byte, so
// RGB(1, 2, 3) is 0x030201, and clNone comes out as 0x1FFFFFFF rather than as a colour.
TEST(Colors, ColorToRGBResolvesSystemColorsOnly) {
  struct {
    TColor In, Want;
  } rows[] = {
      {clBtnFace, RGB(240, 240, 240)}, {clWindow, RGB(255, 255, 255)}, {clWindowText, clBlack},
      {clRed, RGB(255, 0, 0)},         {RGB(1, 2, 3), 0x030201},       {clNone, 0x1FFFFFFF},
  };
  for (const auto& row : rows) EXPECT_EQ(ColorToRGB(row.In), row.Want) << std::hex << row.In;
  EXPECT_EQ(clWindow, 0xFF000005u);
}

TEST(Palettes, EntriesAreCountedAndCopiedFromStart) {
  const TPaletteEntry entries[3] = {{1, 2, 3, 0}, {4, 5, 6, PC_NOCOLLAPSE}, {7, 8, 9, 0}};
  HPALETTE palette = CreatePalette(0x300, entries, 3);
  ASSERT_NE(palette, nullptr);
  // A count of 0 with no buffer asks for the size of the palette.
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 3u);

  TPaletteEntry out[4] = {};
  // Four entries are asked for from index 1, but only two are left, so the answer is 2. They land
  // at the start of the buffer: out[0] is entry 1. A start at the end of the palette gives 0.
  EXPECT_EQ(GetPaletteEntries(palette, 1, 4, out), 2u);
  EXPECT_EQ(out[0].peRed, 4);
  EXPECT_EQ(out[0].peFlags, PC_NOCOLLAPSE);
  EXPECT_EQ(out[1].peBlue, 9);
  EXPECT_EQ(GetPaletteEntries(palette, 3, 1, out), 0u);
  EXPECT_TRUE(DeleteObject(palette));

  EXPECT_EQ(CreatePalette(0x200, entries, 3), nullptr);
  EXPECT_EQ(CreatePalette(0x300, entries, 0), nullptr);
}

TEST(Palettes, NearestIndexTakesTheClosestEntryAndTheLowestOnTies) {
  // Entries 1 and 3 are the same red, so every search for a reddish colour is a tie that the lower
  // index must win.
  const TPaletteEntry entries[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}};
  HPALETTE palette = CreatePalette(0x300, entries, 4);
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(255, 0, 0)), 1u);
  // The squared distance to red is 55² + 10² + 40² = 4725, against 41700 for black, so entry 1 is
  // closest.
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(200, 10, 40)), 1u);
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(10, 0, 200)), 2u);
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(20, 20, 20)), 0u);
  // Without a palette the answer is 0xFFFFFFFF, which cannot be mistaken for an index.
  EXPECT_EQ(GetNearestPaletteIndex(nullptr, clRed), 0xFFFFFFFFu);
  DeleteObject(palette);
}

// Against a plain search, on palettes of few levels (many ties) of every size class: one entry, a
// few, a full 256 and more than 256.
TEST(Palettes, NearestIndexAgreesWithAPlainSearch) {
  // A fixed seed makes every run test the same palettes and colours. The arithmetic is unsigned
  // and may wrap around. The shift drops the lowest bits, which repeat after few steps in a
  // generator of this kind.
  uint32_t seed = 99;
  const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (const int count : {1, 7, 255, 256, 300}) {
    // Each channel takes one of 0, 85, 170 and 255, which allows 64 different colours. Palettes of
    // 255 entries and more must therefore contain duplicates.
    std::vector<TPaletteEntry> entries(static_cast<size_t>(count));
    for (TPaletteEntry& e : entries)
      e = {static_cast<uint8_t>(next() % 4 * 85), static_cast<uint8_t>(next() % 4 * 85),
           static_cast<uint8_t>(next() % 4 * 85), 0};
    HPALETTE palette = CreatePalette(0x300, entries.data(), count);
    for (int k = 0; k < 2000; ++k) {
      const int r = static_cast<int>(next() & 0xFF), g = static_cast<int>(next() & 0xFF),
                b = static_cast<int>(next() & 0xFF);
      unsigned expected = 0;
      // The largest possible distance is 3 × 255² = 195075, so int suffices and the first entry
      // always replaces the starting value.
      int least = INT_MAX;
      for (int i = 0; i < count; ++i) {
        const TPaletteEntry& e = entries[static_cast<size_t>(i)];
        const int d = (e.peRed - r) * (e.peRed - r) + (e.peGreen - g) * (e.peGreen - g) +
                      (e.peBlue - b) * (e.peBlue - b);
        // Strictly less: a later entry at the same distance does not take over, which gives the
        // lowest index on ties.
        if (d < least) {
          least = d;
          expected = static_cast<unsigned>(i);
        }
      }
      ASSERT_EQ(GetNearestPaletteIndex(palette, RGB(r, g, b)), expected)
          << count << " entries, colour " << r << " " << g << " " << b;
    }
    DeleteObject(palette);
  }
}

TEST(Palettes, StockDefaultPaletteHoldsTheTwentyStaticColors) {
  HPALETTE palette = GetStockDefaultPalette();
  TPaletteEntry e[20];
  ASSERT_EQ(GetPaletteEntries(palette, 0, 20, e), 20u);
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 20u);
  EXPECT_EQ(RGB(e[0].peRed, e[0].peGreen, e[0].peBlue), RGB(0, 0, 0));
  EXPECT_EQ(RGB(e[7].peRed, e[7].peGreen, e[7].peBlue), RGB(192, 192, 192));
  EXPECT_EQ(RGB(e[8].peRed, e[8].peGreen, e[8].peBlue), RGB(192, 220, 192));
  EXPECT_EQ(RGB(e[12].peRed, e[12].peGreen, e[12].peBlue), RGB(128, 128, 128));
  EXPECT_EQ(RGB(e[19].peRed, e[19].peGreen, e[19].peBlue), RGB(255, 255, 255));
  // A stock object survives DeleteObject.
  EXPECT_TRUE(DeleteObject(palette));
  EXPECT_EQ(GetObjectType(palette), OBJ_PAL);
  EXPECT_EQ(GetStockDefaultPalette(), palette);
}

// The static colours are split: the first ten at 0 to 9, the last ten at 246 to 255. Only their
// green values are compared here.
TEST(Palettes, HalftonePaletteFramesTheColorCubeWithTheStaticColors) {
  HPALETTE palette = CreateHalftonePalette(nullptr);
  TPaletteEntry e[256];
  ASSERT_EQ(GetPaletteEntries(palette, 0, 256, e), 256u);
  TPaletteEntry statics[20];
  GetPaletteEntries(GetStockDefaultPalette(), 0, 20, statics);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(e[i].peGreen, statics[i].peGreen) << i;
    EXPECT_EQ(e[246 + i].peGreen, statics[10 + i].peGreen) << i;
  }
  // Every colour of the 6×6×6 cube is present exactly.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // The cube's levels are 51 apart, from 0 to 255. A colour that is present has distance 0,
        // so the nearest entry must equal it exactly; any difference means that the colour is
        // missing.
        const unsigned i = GetNearestPaletteIndex(palette, RGB(51 * r, 51 * g, 51 * b));
        EXPECT_EQ(RGB(e[i].peRed, e[i].peGreen, e[i].peBlue), RGB(51 * r, 51 * g, 51 * b));
      }
  DeleteObject(palette);
}

TEST(GdiObjects, ObjectTypeTellsDisplayFromMemoryContextsAndFreedHandles) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  TBitmap surface;
  surface.SetSize(2, 2);
  // A display context that draws on a bitmap still counts as OBJ_DC, not as a memory context.
  HDC display = CreateDisplayDC(surface.Handle());
  HPALETTE palette = CreateHalftonePalette(screen);

  EXPECT_EQ(GetObjectType(screen), OBJ_DC);
  EXPECT_EQ(GetObjectType(display), OBJ_DC);
  EXPECT_EQ(GetObjectType(memory), OBJ_MEMDC);
  EXPECT_EQ(GetObjectType(palette), OBJ_PAL);
  EXPECT_EQ(GetObjectType(surface.Handle()), OBJ_BITMAP);
  EXPECT_EQ(GetObjectType(nullptr), 0u);

  EXPECT_EQ(ReleaseDC(nullptr, display), 1);
  EXPECT_EQ(GetObjectType(display), 0u);  // a released display context is no longer one
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_EQ(GetObjectType(memory), 0u);
  EXPECT_TRUE(DeleteObject(palette));
  // A second deletion is refused, which requires that freed handles are recognised and not
  // followed.
  EXPECT_FALSE(DeleteObject(palette));
  EXPECT_FALSE(DeleteDC(memory));
}

// The live objects are kept in one hash table: removals in any order, among thousands of
// objects, must leave every other object found.
TEST(GdiObjects, ManyObjectsFreedInAnyOrderLeaveTheOthersLive) {
  const TPaletteEntry entry{1, 2, 3, 0};
  std::vector<HPALETTE> palettes(3000);
  for (HPALETTE& palette : palettes) palette = CreatePalette(0x300, &entry, 1);
  std::vector<bool> freed(palettes.size());
  for (size_t i = 0; i < palettes.size(); ++i) {
    // 1237 and 3000 have no common factor, so the products run through all indices without
    // repeating: 0, 1237, 2474, 711 and so on.
    const size_t k = i * 1237 % palettes.size();  // every index once, scattered
    // Every third palette stays, 1000 of the 3000, spread among the removed ones. They are checked
    // in that mixed state and freed only afterwards.
    if (k % 3 == 0) continue;
    ASSERT_TRUE(DeleteObject(palettes[k]));
    freed[k] = true;
  }
  for (size_t k = 0; k < palettes.size(); ++k)
    ASSERT_EQ(GetObjectType(palettes[k]), freed[k] ? 0u : OBJ_PAL) << k;
  for (size_t k = 0; k < palettes.size(); k += 3) ASSERT_TRUE(DeleteObject(palettes[k]));
  for (HPALETTE palette : palettes) ASSERT_EQ(GetObjectType(palette), 0u);
}

TEST(GdiObjects, SelectedBitmapCannotBeDeletedOrSelectedTwice) {
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, nullptr);
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  // SelectObject answers what was selected before. For a new memory context that is the stock
  // monochrome bitmap, which is kept here to be put back later.
  HGDIOBJ stock = SelectObject(first, bitmap);
  EXPECT_EQ(stock, GetStockMonoBitmap());
  // A bitmap can be in one context at a time. While the first holds it, selecting it elsewhere
  // gives null and deleting it is refused; putting the stock bitmap back lifts both.
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));

  EXPECT_EQ(SelectObject(first, stock), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(first, GetStockDefaultPalette()), nullptr);  // palettes: SelectPalette
  DeleteDC(first);
  DeleteDC(second);
}

// Unlike a plain DeleteObject on a selected bitmap, the end of the TBitmap has to detach its
// bitmap from the context, which then falls back to one bit per pixel instead of keeping a dead
// handle.
TEST(GdiObjects, BitmapDestroyedWhileSelectedLeavesTheContextUsable) {
  HDC dc = CreateCompatibleDC(nullptr);
  {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(4, 4);
    SelectObject(dc, bitmap.Handle());
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 24);
  }
  EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);  // back on the stock monochrome bitmap
  DeleteDC(dc);
}

// Each setter answers the value it replaces, so a caller can restore it. The first answers show
// the defaults of a new context: the stock palette, black text and a white background.
TEST(GdiObjects, PaletteSelectionAndColorsAnswerThePreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  HPALETTE halftone = CreateHalftonePalette(dc);
  EXPECT_EQ(SelectPalette(dc, halftone, false), GetStockDefaultPalette());
  EXPECT_EQ(RealizePalette(dc), 256u);
  EXPECT_EQ(SelectPalette(dc, GetStockDefaultPalette(), false), halftone);
  EXPECT_EQ(SetTextColor(dc, clRed), clBlack);
  EXPECT_EQ(SetTextColor(dc, clBlack), clRed);
  EXPECT_EQ(SetBkColor(dc, clBlue), clWhite);
  EXPECT_EQ(GetBkColor(dc), clBlue);
  DeleteDC(dc);
  DeleteObject(halftone);
}

TEST(Screen, DeviceCapsFollowTheScreenDepthSetting) {
  // The depth is a setting shared by the tests. The loop ends with 32 so that it is left at that
  // value, which the check after the loop confirms.
  for (int bits : {8, 32}) {
    SetScreenBitsPerPixel(bits);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), bits);
    EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
    // Up to 8 bits the screen reports a palette of 256 entries, above that none.
    EXPECT_EQ((GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) != 0, bits <= 8);
    EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), bits <= 8 ? 256 : 0);
    ReleaseDC(nullptr, screen);
  }
  EXPECT_EQ(ScreenBitsPerPixel(), 32);
}

TEST(Screen, MissingScreenFailsWithTheSystemErrorText) {
  SetLastError(ERROR_SUCCESS);
  SetScreenAvailable(false);
  HDC dc = GetDC(nullptr);
  // Switched back on before anything is checked, so a failure here does not take the screen away
  // from later tests.
  SetScreenAvailable(true);
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DC_NOT_FOUND);
  try {
    RaiseLastGdiError();
    FAIL();
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Invalid device context (DC) handle.");
  }
  // With no error recorded there is no system text to show, so the exception carries the general
  // message.
  SetLastError(ERROR_SUCCESS);
  // The inner handler checks the text and throws the exception again, because EXPECT_THROW sees
  // only what leaves the statement.
  EXPECT_THROW(
      try { RaiseLastGdiError(); } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
        throw;
      },
      EOutOfResources);
}

TEST(Screen, LastErrorIsKeptPerThread) {
  SetLastError(ERROR_INVALID_HANDLE);
  // Starts at a value other than ERROR_SUCCESS, so the result must have been written by the
  // thread. The join makes it ready to read.
  uint32_t seen = 1;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CompatibleBitmaps, TakeTheFormatOfTheContext) {
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(memory, 3, 3);
  EXPECT_TRUE(mono->Monochrome);  // a fresh memory context holds a 1×1 monochrome bitmap

  TBitmap indexed;
  indexed.SetPixelFormat(pf8bit);
  indexed.SetSize(2, 2);
  // From here on the context answers with the format of this bitmap, so the next compatible bitmap
  // has 8 bits and an equal colour table, but the size that was asked for.
  SelectObject(memory, indexed.Handle());
  HBITMAP same = CreateCompatibleBitmap(memory, 5, 4);
  EXPECT_EQ(same->Layout, TPixelLayout::Bits8);
  EXPECT_EQ(same->ColorTable, indexed.Handle()->ColorTable);
  EXPECT_EQ(same->Width, 5);

  HDC screen = GetDC(nullptr);
  // A screen context gives a device bitmap in the screen's own format, 32 bits at the depth the
  // suite leaves set.
  HBITMAP device = CreateCompatibleBitmap(screen, 2, 2);
  EXPECT_TRUE(device->Device);
  EXPECT_EQ(device->Layout, TPixelLayout::Bgra32);

  EXPECT_EQ(CreateCompatibleBitmap(memory, -1, 2), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ReleaseDC(nullptr, screen);
  // Ends the selection of indexed before that bitmap goes out of scope. The three bitmaps created
  // here were never selected, so each can be deleted.
  DeleteDC(memory);
  for (HBITMAP b : {mono, same, device}) EXPECT_TRUE(DeleteObject(b));
}

TEST(CompatibleBitmaps, DIBColorTableIsThatOfTheSelectedBitmap) {
  const TPaletteEntry entries[3] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}};
  HPALETTE palette = CreatePalette(0x300, entries, 3);
  TBitmap bitmap;
  bitmap.SetPalette(palette);
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(1, 1);
  // The caller gives up its palette before the table is read, so the colours below have to come
  // from the bitmap itself.
  DeleteObject(palette);

  TSelectedDC dc(bitmap);
  TRGBQuad quads[256] = {};
  // Asks for 256 colours and gets the 3 the bitmap has, not a table filled up to 256.
  ASSERT_EQ(GetDIBColorTable(dc.Dc, 0, 256, quads), 3u);
  EXPECT_EQ(quads[2].rgbRed, 70);
  EXPECT_EQ(quads[2].rgbBlue, 90);
  // Reading from index 1 writes to the start of the buffer, so quads[0] now holds the second
  // colour with its green of 50.
  EXPECT_EQ(GetDIBColorTable(dc.Dc, 1, 1, quads), 1u);
  EXPECT_EQ(quads[0].rgbGreen, 50);

  TBitmap direct;
  direct.SetPixelFormat(pf24bit);
  direct.SetSize(1, 1);
  TSelectedDC directDc(direct);
  // A 24-bit bitmap stores its colours in the pixels and has no table, so the answer is 0.
  EXPECT_EQ(GetDIBColorTable(directDc.Dc, 0, 256, quads), 0u);
}

}  // namespace

}  // namespace gif2bmp
