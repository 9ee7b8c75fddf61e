#pragma once
// TBitmap: a picture in memory in one of the pixel formats, with its palette, row access,
// in-place format conversion, BMP reading and writing, a canvas and a transparency mask.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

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

// tmAuto: the transparent colour is that of the bottom left pixel; tmFixed: the one set.
enum TTransparentMode : uint8_t { tmAuto, tmFixed };

class TBitmapCanvas;

// Every change of pixels, size, format or palette, by the bitmap's own operations or by drawing
// on its canvas, sends the change notification (OnChange with the bitmap as sender). Writes
// through ScanLine do not (callers that need it call Changed(this)); asking for a writable row
// only drops the transparency mask, so that it is rebuilt from the new pixels.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;

  std::string ClassName() const override { return "TBitmap"; }
  static TGraphicClass StaticClass();
  TGraphicClass GraphicClass() const override { return StaticClass(); }

  int Width() const override { return Handle_->Width; }
  int Height() const override { return Handle_->Height; }
  bool Empty() const override { return Handle_->Width == 0 || Handle_->Height == 0; }
  // Resizing keeps the pixels of the area old and new size share; the rest is white (the
  // entry nearest to white in indexed formats). Raises EOutOfResources when the pixels cannot
  // be had, EInvalidGraphic for a negative size.
  void SetWidth(int width) override;
  void SetHeight(int height) override;
  void SetSize(int width, int height);

  // The canvas on the bitmap's memory context, made on first use; owned by the bitmap.
  TCanvas& Canvas();
  // Copies the bitmap into rect of the canvas with the canvas's CopyMode, stretched when the
  // sizes differ, with this bitmap's palette selected into the canvas's context meanwhile. A
  // transparent bitmap leaves the canvas as it was wherever MaskHandle has a 1.
  void Draw(TCanvas& canvas, const TRect& rect) override;

  TPixelFormat PixelFormat() const;
  // Converts the pixels in place. To an indexed format the colours map to the nearest entry of
  // the palette (when it has entries, and at most 2^bits for 1 and 4 bits), else of a default
  // table: black and white, the 16 VGA colours, the halftone palette. Between indexed formats
  // whose table fits, the indices are kept. pfCustom raises EInvalidGraphic.
  void SetPixelFormat(TPixelFormat format);
  TBitmapHandleType HandleType() const { return Handle_->Device ? bmDDB : bmDIB; }

  // A 1-bit device bitmap: black and white, drawn black on white whatever the target's text
  // and background colours. Switching on maps every pixel to the nearer of black and white;
  // switching off makes it a device (pfDevice) bitmap.
  bool Monochrome() const { return Handle_->Monochrome; }
  void SetMonochrome(bool value);

  // Owned by the bitmap (null when it has none); valid until the palette changes.
  HPALETTE Palette() const override;
  // Takes a copy of palette (the caller keeps its own); indexed formats take its entries as
  // their colour table, the pixel indices stay.
  void SetPalette(HPALETTE palette) override;
  // Hands the palette over to the caller; the bitmap keeps none.
  HPALETTE ReleasePalette();

  // tmAuto: the colour of the bottom left pixel (white for a monochrome bitmap, clNone for an
  // empty one); tmFixed: the colour set, system colours resolved.
  TColor TransparentColor() const;
  // clDefault switches to tmAuto, any other colour to tmFixed.
  void SetTransparentColor(TColor color);
  TTransparentMode TransparentMode() const { return TransparentMode_; }
  void SetTransparentMode(TTransparentMode mode);
  // A monochrome bitmap of the same size, 1 where the pixel is transparent (it has the
  // transparent colour, or alpha 0 with AlphaTransparency on); owned by the bitmap and valid
  // until the next change. Null for an empty bitmap.
  HBITMAP MaskHandle();

  // Transparency from alpha: a pf32bit bitmap whose pixels of alpha 0 are its transparent ones
  // (instead of those of the transparent colour). The BMP reader switches it on for 32-bit
  // files whose alpha is real (see LoadFromStream). While on, Transparent() is true and
  // MaskHandle has a 1 exactly where alpha is 0. Switching on is ignored unless the bitmap is
  // pf32bit; any change that leaves it in another format (SetPixelFormat, AssignHandle, ...)
  // ends it, and so does SetTransparent(false). Assign copies it.
  bool AlphaTransparency() const { return AlphaTransparency_; }
  void SetAlphaTransparency(bool value);
  bool Transparent() const override { return Transparent_ || AlphaTransparency_; }
  void SetTransparent(bool value) override;

  // Row y (0 at the top) of the pixels; raises EInvalidGraphicOperation "Scan line index out of
  // range" for rows outside the bitmap.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  // Bytes per row (rows are padded to a multiple of 4 bytes).
  int Stride() const { return Handle_->Stride; }

  // The GDI bitmap holding the pixels, owned by this object; the same handle for its lifetime.
  // Asking for it takes the bitmap out of the canvas's context, so that the caller can select it
  // into a context of its own; the canvas takes it back on its next use.
  HBITMAP Handle() const;

  // Copies pixels, format, palette and transparency settings of source.
  void Assign(const TBitmap& source);
  void AssignFrom(const TPersistent* source) override;
  // Copies the pixels of any GDI bitmap (a monochrome one becomes pf1bit with black and white).
  void AssignHandle(HBITMAP source);

  // Reads a BMP file image at the stream's position: BITMAPINFOHEADER and its V2 to V5 forms
  // (40, 52, 56, 108, 124 bytes); 1, 4, 8, 24 and 32 bits uncompressed, rows bottom-up or
  // top-down; RLE8 and RLE4 (bottom-up; pixels the runs skip are index 0, runs past the end of
  // a row or of the picture are clipped; at most max(2^20, 256 × data bytes) pixels); 16 and 32
  // bits with bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS, or the masks of a V4/V5 header), any
  // contiguous masks, each channel scaled to 8 bits. 5-5-5 and 5-6-5 stay pf15bit/pf16bit, other
  // 16-bit masks give pf24bit, other 32-bit masks or any alpha mask pf32bit. The alpha of a 32-bit
  // picture is kept when it is real (some alpha is not 0xFF and not all are 0) and then makes alpha
  // 0 the bitmap's transparency (AlphaTransparency); otherwise the pixels are made opaque (alpha
  // 0xFF). The 12-byte BITMAPCOREHEADER (1, 4, 8 and 24 bits, 3-byte colour table entries) is
  // read too; BI_JPEG and BI_PNG pictures (a whole JPEG or PNG file at the pixel offset) are
  // read by LoadJpeg and LoadPng. No bytes left makes the bitmap empty. A picture past the
  // picture memory limit raises EPictureTooLarge before its pixels are allocated. A malformed
  // file (sizes that do not fit the stream, bad bit counts) raises EInvalidGraphic "Bitmap image
  // is not valid" (or the stream's read error); OS/2 2.x headers and unknown compressions raise
  // EInvalidGraphic with a message that names them. A failed load leaves the bitmap as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes a BMP file image, rows bottom-up; 5-6-5 as bit fields, pfDevice as 32 bits. An empty
  // bitmap writes nothing.
  void SaveToStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const;
  // Makes the bitmap a pf8bit picture of width × height (both above 0) with zeroed pixels and a
  // colour table of 256 entries, the count BGRA colours given and then black, all of them in its
  // palette: the state LoadFromStream leaves for an 8-bit BMP file that carries its whole table,
  // without the file. Raises EOutOfResources when the pixels cannot be had (the bitmap is then
  // unchanged), EInvalidGraphic for a size not above 0.
  void LoadIndexed(int width, int height, const uint32_t* bgra, int count);

  // CF_BITMAP: a block holding the BMP file image, and a copy of the palette (or null).
  void SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette) override;
  // Reads a CF_BITMAP block; a palette given replaces the bitmap's. Other formats or no data
  // raise EInvalidGraphic "Unsupported clipboard format".
  void LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette) override;

  // Drops the transparency mask, then notifies.
  void Changed(TObject* sender) override;

  // Takes the pixels, layout and colour table of pixels (left empty), as the readers of other
  // file formats end a load: a DIB, the palette from the table, AlphaTransparency as given (kept
  // only for a 32-bit layout); notifies.
  void TakePicture(TGdiBitmap& pixels, bool alphaTransparency);

 private:
  friend class TBitmapCanvas;

  void Resize(int width, int height);
  // Replaces pixels, layout and colour table by a copy of source's (null empties the bitmap); no
  // notification.
  void CopyPixels(HBITMAP source);
  void ReplacePalette(HPALETTE palette);  // takes ownership
  // The palette becomes the colour table's (none without colours), made when first asked for.
  void SyncPaletteFromTable();
  void DropMask();
  void DrawTransparent(HDC dst, const TRect& rect, uint32_t rop);

  TBitmapOwner Handle_;  // never null
  // Made from the colour table on first use while PaletteFromTable_ (then still null): most
  // bitmaps, such as rendered frames, never hand theirs out.
  mutable TPaletteOwner Palette_;
  TBitmapOwner Mask_;                      // the cached transparency mask
  std::unique_ptr<TBitmapCanvas> Canvas_;  // owned, made on first use
  TTransparentMode TransparentMode_ = tmAuto;
  TColor TransparentColor_ = clDefault;
  bool AlphaTransparency_ = false;
  mutable bool PaletteFromTable_ = false;
};

// The layout of a format's pixels (pfDevice and pfCustom: Bgra32).
TPixelLayout LayoutOfFormat(TPixelFormat format);

// ---- the pixel memory of pictures read from files

// The bytes a picture read from a file (BMP, ICO, PNG, JPEG) may take in decoded pixels and a
// decoder's own whole-picture buffers, process-wide: a reader refuses a picture that would pass
// it before allocating. Default kStandardPictureMemoryLimit; set it before reading on threads.
constexpr uint64_t kStandardPictureMemoryLimit = uint64_t{2048} << 20;
uint64_t PictureMemoryLimit();
void SetPictureMemoryLimit(uint64_t bytes);

// A picture refused by the limit, "Image too large: 30000 x 30000 picture exceeds the 2048 MiB
// decode limit": an EInvalidGraphic a caller can tell from the others by its type.
class EPictureTooLarge : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

// Raises EPictureTooLarge for a width x height picture when bytes pass PictureMemoryLimit().
void CheckPictureMemory(int64_t width, int64_t height, uint64_t bytes);

}  // namespace gif2bmp
