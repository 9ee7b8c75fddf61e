#pragma once
// TBitmap: a picture in memory in one of the pixel formats, with its palette, row access,
// in-place format conversion and BMP reading and writing; its pixels live in a GDI bitmap.

#include <cstdint>
#include <string>

#include "platform/core/Persistent.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Gdi.h"

// pfDevice is the screen's format, 32-bit BGRA held as a device-dependent bitmap; pf15bit is
// 5-5-5 and pf16bit 5-6-5 in 16-bit words; pf24bit is blue, green, red; pf32bit blue, green,
// red, alpha. pfCustom is never produced here.
enum TPixelFormat : uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

enum TBitmapHandleType : uint8_t { bmDIB, bmDDB };

class TBitmap : public TPersistent {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::string ClassName() const override { return "TBitmap"; }

  int Width() const { return Handle_->Width; }
  int Height() const { return Handle_->Height; }
  bool Empty() const { return Handle_->Width == 0 || Handle_->Height == 0; }
  // Resizing keeps the pixels of the area old and new size share; the rest is white (the
  // entry nearest to white in indexed formats). Raises EOutOfResources when the pixels cannot
  // be had, EInvalidGraphic for a negative size.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);

  TPixelFormat PixelFormat() const;
  // Converts the pixels in place. To an indexed format the colours map to the nearest entry of
  // the palette (when it has entries, and at most 2^bits for 1 and 4 bits), else of a default
  // table: black and white, the 16 VGA colours, the halftone palette. Between indexed formats
  // whose table fits, the indices are kept. pfCustom raises EInvalidGraphic.
  void SetPixelFormat(TPixelFormat format);
  TBitmapHandleType HandleType() const { return Handle_->Device ? bmDDB : bmDIB; }

  // Owned by the bitmap (null when it has none); valid until the palette changes.
  HPALETTE Palette() const { return Palette_; }
  // Takes a copy of palette (the caller keeps its own); indexed formats take its entries as
  // their colour table, the pixel indices stay.
  void SetPalette(HPALETTE palette);
  // Hands the palette over to the caller; the bitmap keeps none.
  HPALETTE ReleasePalette();

  // Row y (0 at the top) of the pixels; raises EInvalidGraphicOperation "Scan line index out of
  // range" for rows outside the bitmap.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  // Bytes per row (rows are padded to a multiple of 4 bytes).
  int Stride() const { return Handle_->Stride; }

  // The GDI bitmap holding the pixels, owned by this object; the same handle for its lifetime,
  // so it can stay selected into a memory context while the bitmap changes.
  HBITMAP Handle() const { return Handle_; }

  // Copies pixels, format and palette of source.
  void Assign(const TBitmap& source);
  void AssignFrom(const TPersistent* source) override;
  // Copies the pixels of any GDI bitmap (a monochrome one becomes pf1bit with black and white).
  void AssignHandle(HBITMAP source);

  // Reads a BMP file image at the stream's position: 1, 4, 8, 24 and 32 bits uncompressed,
  // 16 bits uncompressed (5-5-5) or with bit fields 5-6-5 / 5-5-5, rows bottom-up or top-down.
  // No bytes left makes the bitmap empty. A bad file raises EInvalidGraphic "Bitmap image is not
  // valid" (or the stream's read error) and leaves the bitmap as it was.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes a BMP file image, rows bottom-up; 5-6-5 as bit fields, pfDevice as 32 bits. An empty
  // bitmap writes nothing.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

 private:
  void Resize(int width, int height);
  void ReplacePalette(HPALETTE palette);  // takes ownership
  void SyncPaletteFromTable();

  HBITMAP Handle_;              // owned, never null
  HPALETTE Palette_ = nullptr;  // owned
};

// The layout of a format's pixels (pfDevice and pfCustom: Bgra32).
TPixelLayout LayoutOfFormat(TPixelFormat format);
