#pragma once
// Graphics device services done in software: palettes, bitmaps and device contexts as small heap
// objects behind handles, the screen device, block copies with raster operations, last error.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Colors.h"
#include "platform/graphics/PixelRows.h"

namespace gif2bmp {

struct TPaletteEntry {
  uint8_t peRed, peGreen, peBlue, peFlags;
};
struct TRGBQuad {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
// Palette entry flag: keep the entry from being merged with the system colours.
constexpr uint8_t PC_NOCOLLAPSE = 4;

// Object types answered by GetObjectType.
constexpr uint32_t OBJ_DC = 3;  // a display device context
constexpr uint32_t OBJ_PAL = 5;
constexpr uint32_t OBJ_BITMAP = 7;
constexpr uint32_t OBJ_MEMDC = 10;

class TGdiObject;
class TGdiPalette;
class TGdiBitmap;
class TGdiDC;
// Handles are plain pointers to the objects; nullptr is the null handle. Whoever created an
// object owns it and frees it with DeleteObject (DeleteDC, ReleaseDC for device contexts).
using HGDIOBJ = TGdiObject*;
using HPALETTE = TGdiPalette*;
using HBITMAP = TGdiBitmap*;
using HDC = TGdiDC*;
using HWND = void*;

// Base of every GDI object. Live objects are registered so that GetObjectType and DeleteObject
// can tell a live handle from a freed one.
class TGdiObject {
 public:
  explicit TGdiObject(uint32_t type);
  virtual ~TGdiObject();
  TGdiObject(const TGdiObject&) = delete;
  TGdiObject& operator=(const TGdiObject&) = delete;

  uint32_t ObjectType() const { return Type_; }
  // Stock objects are shared by the process and never deleted.
  bool IsStock() const { return Stock_; }
  void MarkStock() { Stock_ = true; }

 private:
  uint32_t Type_;
  bool Stock_ = false;
};

class TGdiPalette : public TGdiObject {
 public:
  TGdiPalette() : TGdiObject(OBJ_PAL) {}
  std::vector<TPaletteEntry> Entries;
};

// The colour table of an indexed bitmap: BGRA entries, never changed once made. Copies share
// one store, and so do equal tables made one after another on a thread (the frames of an
// animation rendered in turn), so that a small 8-bit bitmap does not carry a kilobyte of its own.
class TColorTable {
 public:
  TColorTable() = default;
  // size entries: the count colours given, made opaque, then opaque black.
  TColorTable(int size, const uint32_t* bgra, int count);

  const uint32_t* data() const { return Store_.get(); }
  size_t size() const { return Size_; }
  bool empty() const { return Size_ == 0; }
  uint32_t operator[](size_t i) const { return Store_[i]; }
  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + Size_; }
  friend bool operator==(const TColorTable& a, const TColorTable& b);

 private:
  std::shared_ptr<const uint32_t[]> Store_;
  size_t Size_ = 0;
};

// Pixels of a bitmap, rows top-down, each Stride bytes.
class TGdiBitmap : public TGdiObject {
 public:
  TGdiBitmap() : TGdiObject(OBJ_BITMAP) {}

  int Width = 0;
  int Height = 0;
  TPixelLayout Layout = TPixelLayout::Bgra32;
  // A 1-bit device bitmap (CreateBitmap, or compatible with a monochrome context). Copied onto a
  // colour bitmap its 1 bits take the background colour and its 0 bits the text colour of the
  // destination context; 1-bit device-independent bitmaps use their colour table instead.
  bool Monochrome = false;
  // A device-dependent bitmap in the screen's format (32-bit BGRA).
  bool Device = false;
  int Stride = 0;
  struct TFreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // calloc'd: fresh large blocks come as zero pages, so nothing is written twice.
  std::unique_ptr<uint8_t[], TFreeDeleter> Pixels;  // Stride × Height bytes, owned
  // Indexed layouts: 2^bits BGRA entries; those from ColorCount on are black padding.
  TColorTable ColorTable;
  int ColorCount = 0;
  HDC SelectedInto = nullptr;  // the memory context holding this bitmap, not owned

  uint8_t* Row(int y) {
    return Pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(Stride);
  }
  const uint8_t* Row(int y) const {
    return Pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(Stride);
  }
  // Replaces the pixel store by a zeroed one of the layout and size; the colour table is reset
  // for the layout (black and white for 1 bit, empty otherwise). Answers false, with the last
  // error set, when the size is negative or the memory cannot be had; the bitmap is then
  // unchanged.
  bool Allocate(TPixelLayout layout, int width, int height);
  // Sets the colour table from count BGRA colours (cut to 2^bits, padded with black).
  void SetColorTable(const uint32_t* bgra, int count);
  // Moves the pixels, layout, flags and colour table of source into this bitmap, which keeps its
  // identity (its handle) and its selection into a context.
  void TakePixels(TGdiBitmap& source);
};

class TGdiDC : public TGdiObject {
 public:
  explicit TGdiDC(uint32_t type) : TGdiObject(type) {}
  // Memory context: the selected bitmap (never null, the stock 1×1 monochrome bitmap at first).
  // Display context: the surface it draws on, or null for the screen itself. Not owned.
  HBITMAP Bitmap = nullptr;
  HPALETTE Palette = nullptr;  // the selected palette, not owned
  TColor TextColor = clBlack;
  TColor BkColor = clWhite;
};

// ---- objects

// Frees a palette or bitmap. False for a null or freed handle, a bitmap that is selected into a
// context, and device contexts (DeleteDC frees those); stock objects are left alone (true).
bool DeleteObject(HGDIOBJ object);
// Owner of a palette or bitmap handle: DeleteObject when it goes.
struct TGdiObjectDeleter {
  void operator()(TGdiObject* object) const { DeleteObject(object); }
};
using TPaletteOwner = std::unique_ptr<TGdiPalette, TGdiObjectDeleter>;
using TBitmapOwner = std::unique_ptr<TGdiBitmap, TGdiObjectDeleter>;
// OBJ_PAL, OBJ_BITMAP, OBJ_DC, OBJ_MEMDC; 0 for a null or freed handle.
uint32_t GetObjectType(HGDIOBJ object);
// Selects a bitmap into a memory context; answers the bitmap selected before, or null when the
// context is not a memory context, the object is not a bitmap, or the bitmap is selected
// elsewhere.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Drawing is synchronous here, so there is never anything pending.
bool GdiFlush();

// ---- palettes

// version must be 0x300; count 1 to 1024. The caller owns the palette.
HPALETTE CreatePalette(uint16_t version, const TPaletteEntry* entries, int count);
// A new palette with the entries of palette, or null. The caller owns it.
HPALETTE CopyPalette(HPALETTE palette);
// Copies up to count entries from start; answers how many were copied. With entries == nullptr
// answers the number of entries of the palette.
unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count,
                           TPaletteEntry* entries);
// The entry nearest to the RGB colour (squared distance, lowest index on ties); 0xFFFFFFFF for
// a null palette.
unsigned GetNearestPaletteIndex(HPALETTE palette, TColor color);
// The stock default palette: the 20 static system colours (stock object).
HPALETTE GetStockDefaultPalette();
// A 256-entry halftone palette: the first ten static colours, the 6×6×6 colour cube, twenty grey
// levels and the last ten static colours. The caller owns it.
HPALETTE CreateHalftonePalette(HDC dc);
// Answers the palette selected before (null on a bad context).
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground);
// Colour conversions use the bitmaps' own colour tables, so realising only answers the number
// of entries of the selected palette (0xFFFFFFFF on a bad context).
unsigned RealizePalette(HDC dc);
// Copies up to count entries of the colour table of the indexed bitmap selected into dc from
// start; answers how many (0 when the bitmap has no colour table).
unsigned GetDIBColorTable(HDC dc, unsigned start, unsigned count, TRGBQuad* colors);

// ---- device contexts

// GetDC(nullptr): a new display context for the screen; release it with ReleaseDC. Null with
// the last error set when the screen is unavailable (SetScreenAvailable) or a window is given.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A display context that draws onto surface (not owned; it must outlive the context). This is
// how the UI backends hand out the contexts of their controls. Release with ReleaseDC.
HDC CreateDisplayDC(HBITMAP surface);
// A memory context holding the stock 1×1 monochrome bitmap. dc may be null (the screen).
HDC CreateCompatibleDC(HDC dc);
// Frees a memory or display context; its bitmap is deselected, not freed.
bool DeleteDC(HDC dc);
// Both answer the previous colour, 0xFFFFFFFF on a bad context.
TColor SetTextColor(HDC dc, TColor color);
TColor SetBkColor(HDC dc, TColor color);
TColor GetTextColor(HDC dc);
TColor GetBkColor(HDC dc);

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_PALETTE = 0x0100;
constexpr int RC_STRETCHBLT = 0x0800;
// BITSPIXEL: a display context answers the screen's depth, a memory context that of its bitmap.
// PLANES: 1. HORZRES/VERTRES: the surface's size. RASTERCAPS: block copies, plus RC_PALETTE for
// a display of at most 8 bits. SIZEPALETTE: 256 on such a display, else 0. Others: 0.
int GetDeviceCaps(HDC dc, int index);

// The colour of a pixel of the context's bitmap; 0xFFFFFFFF outside it or without a bitmap.
TColor GetPixel(HDC dc, int x, int y);
// Sets a pixel to the colour (the nearest entry for indexed bitmaps, 1 for the background colour
// of a monochrome one); answers the colour set, 0xFFFFFFFF outside the bitmap.
TColor SetPixel(HDC dc, int x, int y, TColor color);

// ---- the screen (a process setting of the UI backend)

// Bits per pixel of the display: 32 unless set (tests set 8 to exercise palette displays).
void SetScreenBitsPerPixel(int bits);
int ScreenBitsPerPixel();
// When false, GetDC(nullptr) fails (a system without a display). True by default.
void SetScreenAvailable(bool available);

// ---- bitmaps

// The 1×1 monochrome bitmap that fresh memory contexts hold (stock object).
HBITMAP GetStockMonoBitmap();
// A zeroed bitmap in the context's format: the format and colour table of the bitmap selected
// into a memory context (a fresh one holds the 1×1 monochrome bitmap, so the result is
// monochrome), the device format for a display context. The caller owns it.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// planes 1 and 1 bit per pixel: a monochrome bitmap from bits, rows padded to 16 bits, the
// leftmost pixel in the most significant bit. 32 bits per pixel: a device bitmap from BGRA rows.
// bits may be null (all 0). The caller owns it.
HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel,
                     const void* bits);

// ---- block copies
// Raster operations: the truth table of (pattern, source, destination) in bits 16-23. Those
// that use the pattern are refused. Operations work on the destination's pixel values after the
// source has been converted to the destination's format (so on indices for indexed targets).
// Every touched pixel of a 32-bit destination gets alpha 0xFF, except by a plain SRCCOPY from a
// 32-bit source, which copies the bytes.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;
constexpr uint32_t DSTCOPY = 0x00AA0029;
// MaskBlt's operation: fore where the mask bit is 1, back where it is 0.
constexpr uint32_t MAKEROP4(uint32_t fore, uint32_t back) {
  return ((back << 8) & 0xFF000000u) | fore;
}

// Source and destination rectangles are clipped to their bitmaps. A monochrome source meeting a
// colour destination: 1 bits become the destination's background colour, 0 bits its text
// colour. A colour source meeting a monochrome destination: pixels of the source's background
// colour become 1, all others 0. Copies onto the screen context (no surface) do nothing.
bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
            uint32_t rop);
// Nearest-pixel scaling: destination pixel i takes source pixel (2i + 1) × srcWidth /
// (2 × width). Negative sizes (mirroring) are refused.
bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, uint32_t rop);
// rop = MAKEROP4(fore, back); the 1-bit mask is read at (maskX, maskY) + the offset of each
// pixel and must cover the rectangle. A null mask makes it a BitBlt with the fore operation.
bool MaskBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
             HBITMAP mask, int maskX, int maskY, uint32_t rop);

// ---- last error (per thread)

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DC_NOT_FOUND = 1425;

uint32_t GetLastError();
void SetLastError(uint32_t code);
// The system's text for an error code; empty when there is none.
std::string SystemErrorMessage(uint32_t code);
// Raises EOutOfResources with the text of the last error, or "Out of system resources".
[[noreturn]] void RaiseLastGdiError();

}  // namespace gif2bmp
