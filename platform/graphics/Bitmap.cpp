/*
 * Keeps a picture in one GDI bitmap object and carries out its resizing, format conversion,
 * palette handling, masking and drawing. Operations that need new pixel storage fill a temporary
 * TGdiBitmap first, then hand it to the existing object with TakePixels, so the handle stays the
 * same and a failed allocation leaves the picture untouched. Three things are made on demand and
 * cached: the canvas, the palette derived from the colour table, and the transparency mask.
 * Operations end in Changed, which discards the mask before listeners are told, so state has to be
 * complete before that call.
 */
#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"

namespace gif2bmp {

namespace {

// The 16 VGA colours, the default table of 4-bit bitmaps without a palette.
constexpr uint32_t kVgaColors[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFF808080,
    0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

// A null palette gives an empty vector, which SetPixelFormat treats as having no colours to map to
// and replaces with a default table.
std::vector<uint32_t> PaletteColors(HPALETTE palette) {
  std::vector<uint32_t> colors;
  if (palette == nullptr) return colors;
  for (const TPaletteEntry& e : palette->Entries)
    colors.push_back(ColorToBgra(RGB(e.peRed, e.peGreen, e.peBlue)));
  return colors;
}

std::vector<uint32_t> DefaultTable(TPixelLayout layout) {
  switch (layout) {
    case TPixelLayout::Bits1:
      return {0xFF000000u, 0xFFFFFFFFu};
    case TPixelLayout::Bits4:
      return std::vector<uint32_t>(kVgaColors, kVgaColors + 16);
    default: {
      // The halftone palette is needed only for its colours, so it is deleted once they have been
      // copied out.
      HPALETTE halftone = CreateHalftonePalette(nullptr);
      std::vector<uint32_t> colors = PaletteColors(halftone);
      DeleteObject(halftone);
      return colors;
    }
  }
}

// The value of white in the bitmap's layout (its nearest entry for indexed layouts).
uint32_t WhiteValue(const TGdiBitmap& bitmap) {
  // An indexed layout has no fixed value for white, so the colour table is searched. The count
  // passed is at least 1, so the search has an entry to look at even when ColorCount is 0.
  if (IsIndexed(bitmap.Layout))
    return static_cast<uint32_t>(pixelrows::NearestEntry(
        bitmap.ColorTable.data(), std::max(bitmap.ColorCount, 1), 0xFFFFFFFFu));
  return pixelrows::BgraToRaw(bitmap.Layout, 0xFFFFFFFFu);
}

}  // namespace

// The canvas of a bitmap: a memory context that holds the bitmap and its palette. The context
// lives as long as the canvas, so its handle stays valid while the bitmap is lent out through
// TBitmap::Handle().
class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(TBitmap* bitmap) : Bitmap_(bitmap) {}
  ~TBitmapCanvas() override {
    if (Dc_ != nullptr) DeleteDC(Dc_);
  }
  std::string ClassName() const override { return "TBitmapCanvas"; }

  // Takes the bitmap out of the context.
  void FreeContext() {
    // The context lets go only if it holds this bitmap at the moment. A GDI bitmap can be selected
    // into one memory context at a time, so a stock bitmap takes its place to free it for the
    // caller.
    if (Dc_ != nullptr && Dc_->Bitmap == Bitmap_->Handle_.get())
      SelectObject(Dc_, GetStockMonoBitmap());
  }
  // The bitmap's palette is about to be freed.
  void ForgetPalette() {
    if (Dc_ != nullptr) SelectPalette(Dc_, nullptr, true);
  }

 protected:
  // Brings the context up to date rather than only creating it: the bitmap may have been lent out
  // through TBitmap::Handle() and the palette replaced since the last use.
  void RequireHandle() override {
    if (Dc_ == nullptr) {
      Dc_ = CreateCompatibleDC(nullptr);
      if (Dc_ == nullptr) RaiseLastGdiError();
      SetHandle(Dc_);
    }
    HBITMAP bitmap = Bitmap_->Handle_.get();
    if (Dc_->Bitmap != bitmap) {
      // Lent out and not given back: the canvas is the bitmap's home, so it takes it back.
      if (bitmap->SelectedInto != nullptr) SelectObject(bitmap->SelectedInto, GetStockMonoBitmap());
      SelectObject(Dc_, bitmap);
    }
    // Palette() may build the palette here from the colour table. It is selected again on each
    // pass because ReplacePalette and ReleasePalette make the context drop the earlier one.
    SelectPalette(Dc_, Bitmap_->Palette(), true);
    RealizePalette(Dc_);
  }

 private:
  TBitmap* Bitmap_;   // the owner, not owned
  HDC Dc_ = nullptr;  // owned
};

TPixelLayout LayoutOfFormat(TPixelFormat format) {
  switch (format) {
    case pf1bit:
      return TPixelLayout::Bits1;
    case pf4bit:
      return TPixelLayout::Bits4;
    case pf8bit:
      return TPixelLayout::Bits8;
    case pf15bit:
      return TPixelLayout::Rgb555;
    case pf16bit:
      return TPixelLayout::Rgb565;
    case pf24bit:
      return TPixelLayout::Bgr24;
    default:
      return TPixelLayout::Bgra32;
  }
}

TBitmap::TBitmap() : Handle_(new TGdiBitmap) { Handle_->Device = true; }

// The order matters. The canvas goes first, since its context may hold the bitmap. Then the bitmap
// is taken out of whatever other context a caller left it in, so that no context refers to it when
// Handle_ frees it.
TBitmap::~TBitmap() {
  Canvas_.reset();
  DropMask();
  if (Handle_->SelectedInto != nullptr) SelectObject(Handle_->SelectedInto, GetStockMonoBitmap());
}

TGraphicClass TBitmap::StaticClass() { return GraphicClassOf<TBitmap>("TBitmap"); }

TCanvas& TBitmap::Canvas() {
  if (Canvas_ == nullptr) {
    Canvas_ = std::make_unique<TBitmapCanvas>(this);
    // Drawing on the canvas goes through Changed like any other edit, so it drops the mask and
    // notifies. The captured pointer stays valid because the bitmap owns the canvas.
    Canvas_->OnChange = [this](TObject*) { Changed(this); };
  }
  return *Canvas_;
}

// Code inside the class uses Handle_ directly when it only needs the pixels; going through this
// method would take the bitmap out of the canvas's context.
HBITMAP TBitmap::Handle() const {
  if (Canvas_ != nullptr) Canvas_->FreeContext();
  return Handle_.get();
}

void TBitmap::Changed(TObject* sender) {
  DropMask();
  // The field is written directly because SetAlphaTransparency would call Changed again. It is
  // settled before the base notifies, so listeners already see the final value of Transparent().
  if (AlphaTransparency_ && PixelFormat() != pf32bit) AlphaTransparency_ = false;
  TGraphic::Changed(sender);
}

void TBitmap::DropMask() { Mask_.reset(); }

TPixelFormat TBitmap::PixelFormat() const {
  // Device is tested before the layout because pfDevice and pf32bit share the Bgra32 layout and
  // differ only in this flag. A device bitmap therefore never counts as pf32bit for
  // AlphaTransparency.
  if (Handle_->Device) return pfDevice;
  switch (Handle_->Layout) {
    case TPixelLayout::Bits1:
      return pf1bit;
    case TPixelLayout::Bits4:
      return pf4bit;
    case TPixelLayout::Bits8:
      return pf8bit;
    case TPixelLayout::Rgb555:
      return pf15bit;
    case TPixelLayout::Rgb565:
      return pf16bit;
    case TPixelLayout::Bgr24:
      return pf24bit;
    case TPixelLayout::Bgra32:
      return pf32bit;
  }
  return pfCustom;
}

void TBitmap::SetWidth(int width) { Resize(width, Handle_->Height); }
void TBitmap::SetHeight(int height) { Resize(Handle_->Width, height); }
void TBitmap::SetSize(int width, int height) { Resize(width, height); }

void TBitmap::Resize(int width, int height) {
  TGdiBitmap& old = *Handle_;
  if (width == old.Width && height == old.Height) return;
  if (width < 0 || height < 0) throw EInvalidGraphic("Invalid image size");
  TGdiBitmap fresh;
  if (!fresh.Allocate(old.Layout, width, height)) RaiseLastGdiError();
  fresh.Device = old.Device;
  // The table must be in place before WhiteValue(fresh) is called below, as that looks for the
  // entry nearest to white in it.
  fresh.ColorTable = old.ColorTable;
  fresh.ColorCount = old.ColorCount;

  if (width > 0 && height > 0) {
    // A white row as a template, then the shared area of the old pixels over it.
    const std::vector<uint32_t> white(static_cast<size_t>(width), WhiteValue(fresh));
    std::vector<uint8_t> whiteRow(static_cast<size_t>(fresh.Stride), 0);
    pixelrows::WriteRaw(fresh.Layout, white.data(), width, whiteRow.data(), 0);
    // Going from 10 x 10 to 12 x 6 gives keepWidth 10 and keepHeight 6: six rows keep their ten
    // pixels, and columns 10 and 11 stay white from the template.
    const int keepWidth = std::min(width, old.Width);
    const int keepHeight = old.Pixels != nullptr ? std::min(height, old.Height) : 0;
    const int bits = BitsPerPixel(fresh.Layout);
    std::vector<uint32_t> values(static_cast<size_t>(keepWidth));
    for (int y = 0; y < height; ++y) {
      uint8_t* row = fresh.Row(y);
      std::memcpy(row, whiteRow.data(), whiteRow.size());
      if (y >= keepHeight || keepWidth == 0) continue;
      // From 8 bits up a pixel fills whole bytes and can be copied as such. Below that, pixels
      // share bytes: ten 1-bit pixels end inside the second byte, and copying that byte whole
      // would overwrite the white bits after them.
      if (bits >= 8) {
        std::memcpy(row, old.Row(y), static_cast<size_t>(keepWidth) * (bits / 8));
      } else {
        pixelrows::ReadRaw(old.Layout, old.Row(y), 0, keepWidth, values.data());
        pixelrows::WriteRaw(fresh.Layout, values.data(), keepWidth, row, 0);
      }
    }
  }
  old.TakePixels(fresh);
  Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (format == PixelFormat()) return;
  Palette();  // made from the old table: a new indexed table takes its colours, others keep it
  TGdiBitmap& old = *Handle_;
  const TPixelLayout to = LayoutOfFormat(format);
  TGdiBitmap fresh;
  if (!fresh.Allocate(to, old.Width, old.Height)) RaiseLastGdiError();
  fresh.Device = format == pfDevice;
  const int width = old.Width;
  // Without pixels the conversion still goes through, so an empty bitmap takes on the new layout,
  // table and device flag.
  const bool hasPixels = old.Pixels != nullptr && fresh.Pixels != nullptr;
  std::vector<uint32_t> values(static_cast<size_t>(width));

  if (IsIndexed(to)) {
    const int size = 1 << BitsPerPixel(to);
    // Indices survive when the old table fits the new format.
    const bool keepIndices = IsIndexed(old.Layout) && old.ColorCount > 0 && old.ColorCount <= size;
    std::vector<uint32_t> table;
    if (keepIndices) {
      table.assign(old.ColorTable.begin(), old.ColorTable.begin() + old.ColorCount);
    } else {
      table = PaletteColors(Palette_.get());
      if (table.empty() || (to != TPixelLayout::Bits8 && static_cast<int>(table.size()) > size))
        table = DefaultTable(to);
    }
    fresh.SetColorTable(table.data(), static_cast<int>(table.size()));
    if (hasPixels) {
      if (keepIndices) {
        for (int y = 0; y < old.Height; ++y) {
          pixelrows::ReadRaw(old.Layout, old.Row(y), 0, width, values.data());
          pixelrows::WriteRaw(to, values.data(), width, fresh.Row(y), 0);
        }
      } else {
        // One map serves all rows. It is built from fresh's table, not the source colours, so the
        // indices it yields refer to the table the pixels will be stored with.
        pixelrows::TNearestIndexMap nearest(fresh.ColorTable.data(), fresh.ColorCount);
        for (int y = 0; y < old.Height; ++y) {
          pixelrows::ReadBgra(old.Layout, old.Row(y), 0, width, old.ColorTable.data(),
                              values.data());
          nearest.MapRow(values.data(), width, values.data());
          pixelrows::WriteRaw(to, values.data(), width, fresh.Row(y), 0);
        }
      }
    }
    old.TakePixels(fresh);
    // Has to follow TakePixels, because it reads the colour count of the bitmap's current table.
    // The old palette is dropped and the next one is built from the new table.
    SyncPaletteFromTable();
    Changed(this);
    return;
  }

  if (hasPixels) {
    // Equal layouts occur between pfDevice and pf32bit, both Bgra32. The rows are then copied as
    // one block, alpha bytes included.
    if (old.Layout == to) {
      std::memcpy(fresh.Pixels.get(), old.Pixels.get(),
                  static_cast<size_t>(old.Stride) * static_cast<size_t>(old.Height));
    } else {
      for (int y = 0; y < old.Height; ++y) {
        pixelrows::ReadBgra(old.Layout, old.Row(y), 0, width, old.ColorTable.data(), values.data());
        pixelrows::WriteBgra(to, values.data(), width, fresh.Row(y), 0);
      }
    }
  }
  old.TakePixels(fresh);
  Changed(this);
}

void TBitmap::SetPalette(HPALETTE palette) {
  // The copy is made before the old palette is freed, so a caller may pass this bitmap's own
  // palette. If no palette results, the colour table stays as it was.
  ReplacePalette(CopyPalette(palette));
  if (Palette_ != nullptr && IsIndexed(Handle_->Layout)) {
    const std::vector<uint32_t> colors = PaletteColors(Palette_.get());
    Handle_->SetColorTable(colors.data(), static_cast<int>(colors.size()));
  }
  Changed(this);
}

// Although const, this may create the palette. The flag is cleared first, so the work is done once
// and later calls return the stored handle. Each entry is split from its BGRA value: 0xFF112233
// gives red 0x11, green 0x22 and blue 0x33, and the alpha is dropped.
HPALETTE TBitmap::Palette() const {
  if (PaletteFromTable_) {
    PaletteFromTable_ = false;
    const TGdiBitmap& h = *Handle_;
    TPaletteEntry entries[256];
    const int count = std::min(h.ColorCount, 256);
    for (int i = 0; i < count; ++i) {
      const uint32_t c = h.ColorTable[static_cast<size_t>(i)];
      entries[i] = TPaletteEntry{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                 static_cast<uint8_t>(c), 0};
    }
    Palette_.reset(CreatePalette(0x300, entries, count));
  }
  return Palette_.get();
}

HPALETTE TBitmap::ReleasePalette() {
  // A palette still waiting to be built from the colour table is made now, so the caller receives
  // it. Afterwards Palette() returns null although an indexed bitmap still has its colour table.
  Palette();
  if (Canvas_ != nullptr) Canvas_->ForgetPalette();
  return Palette_.release();
}

void TBitmap::ReplacePalette(HPALETTE palette) {
  // Cancels a pending build from the colour table, even when the handle turns out to be the same;
  // otherwise the next Palette() call would overwrite the palette set here.
  PaletteFromTable_ = false;
  if (Palette_.get() == palette) return;
  // The canvas's context must let go of the old palette before the reset below frees it.
  if (Palette_ != nullptr && Canvas_ != nullptr) Canvas_->ForgetPalette();
  Palette_.reset(palette);
}

void TBitmap::SyncPaletteFromTable() {
  ReplacePalette(nullptr);
  // Set after ReplacePalette, which clears the flag. With an empty table it stays false and
  // Palette() returns null.
  PaletteFromTable_ = Handle_->ColorCount != 0;
}

uint8_t* TBitmap::ScanLine(int row) {
  // The const overload does the range check. If it throws, the mask is still there, since it is
  // dropped only once a writable row is really handed out.
  const uint8_t* line = std::as_const(*this).ScanLine(row);
  DropMask();
  return const_cast<uint8_t*>(line);
}

const uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= Handle_->Height || Handle_->Pixels == nullptr)
    throw EInvalidGraphicOperation("Scan line index out of range");
  return Handle_->Row(row);
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  CopyPixels(source.Handle_.get());
  Handle_->Device = source.Handle_->Device;
  Handle_->Monochrome = source.Handle_->Monochrome;
  // CopyPixels has just set the palette from the colour table or removed it. The source's own
  // palette is copied over that, because a bitmap without a colour table can carry one too.
  ReplacePalette(CopyPalette(source.Palette()));
  Transparent_ = source.Transparent_;
  AlphaTransparency_ = source.AlphaTransparency_;
  TransparentMode_ = source.TransparentMode_;
  TransparentColor_ = source.TransparentColor_;
  Changed(this);
}

void TBitmap::AssignFrom(const TPersistent* source) {
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    Assign(*bitmap);
    return;
  }
  TPersistent::AssignFrom(source);
}

void TBitmap::AssignHandle(HBITMAP source) {
  if (source == Handle_.get()) return;
  CopyPixels(source);
  Changed(this);
}

void TBitmap::CopyPixels(HBITMAP source) {
  TGdiBitmap fresh;
  // Emptying keeps the layout and the device flag, so the bitmap still reports the same kind of
  // format at size 0 x 0.
  if (source == nullptr) {
    fresh.Allocate(Handle_->Layout, 0, 0);
    fresh.Device = Handle_->Device;
    Handle_->TakePixels(fresh);
    ReplacePalette(nullptr);
    return;
  }
  if (!fresh.Allocate(source->Layout, source->Width, source->Height)) RaiseLastGdiError();
  if (fresh.Pixels != nullptr)
    std::memcpy(fresh.Pixels.get(), source->Pixels.get(),
                static_cast<size_t>(source->Stride) * static_cast<size_t>(source->Height));
  fresh.Device = source->Device;
  fresh.ColorTable = source->ColorTable;
  fresh.ColorCount = source->ColorCount;
  Handle_->TakePixels(fresh);
  if (IsIndexed(Handle_->Layout))
    SyncPaletteFromTable();
  else
    ReplacePalette(nullptr);
}

void TBitmap::SetMonochrome(bool value) {
  if (value == Handle_->Monochrome) return;
  if (!value) {
    SetPixelFormat(pfDevice);
    return;
  }
  TGdiBitmap& old = *Handle_;
  TGdiBitmap fresh;
  if (!fresh.Allocate(TPixelLayout::Bits1, old.Width, old.Height)) RaiseLastGdiError();
  fresh.Monochrome = true;
  if (old.Pixels != nullptr && fresh.Pixels != nullptr) {
    // Each pixel is read as BGRA and becomes 0 or 1, the index of the nearer of the two entries in
    // fresh's table.
    pixelrows::TNearestIndexMap nearest(fresh.ColorTable.data(), 2);
    std::vector<uint32_t> values(static_cast<size_t>(old.Width));
    for (int y = 0; y < old.Height; ++y) {
      pixelrows::ReadBgra(old.Layout, old.Row(y), 0, old.Width, old.ColorTable.data(),
                          values.data());
      nearest.MapRow(values.data(), old.Width, values.data());
      pixelrows::WriteRaw(TPixelLayout::Bits1, values.data(), old.Width, fresh.Row(y), 0);
    }
  }
  old.TakePixels(fresh);
  SyncPaletteFromTable();
  Changed(this);
}

TColor TBitmap::TransparentColor() const {
  if (TransparentMode_ == tmFixed) return ColorToRGB(TransparentColor_);
  if (Handle_->Monochrome) return clWhite;
  // The check also protects the read below: with a height of 0 the last row would be -1.
  if (Empty() || Handle_->Pixels == nullptr) return clNone;
  uint32_t bgra;
  pixelrows::ReadBgra(Handle_->Layout, Handle_->Row(Handle_->Height - 1), 0, 1,
                      Handle_->ColorTable.data(), &bgra);
  return RGB(static_cast<uint8_t>(bgra >> 16), static_cast<uint8_t>(bgra >> 8),
             static_cast<uint8_t>(bgra));
}

void TBitmap::SetTransparentColor(TColor color) {
  // Nothing happens only when both the colour and the mode it implies are already in force. The
  // mode follows from the colour: clDefault means tmAuto, anything else tmFixed.
  if (color == TransparentColor_ && TransparentMode_ == (color == clDefault ? tmAuto : tmFixed))
    return;
  TransparentColor_ = color;
  TransparentMode_ = color == clDefault ? tmAuto : tmFixed;
  Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode mode) {
  if (mode == TransparentMode_) return;
  if (mode == tmAuto)
    SetTransparentColor(clDefault);
  else
    SetTransparentColor(TransparentColor());
}

void TBitmap::SetAlphaTransparency(bool value) {
  if (value && PixelFormat() != pf32bit) return;
  if (value == AlphaTransparency_) return;
  AlphaTransparency_ = value;
  Changed(this);
}

void TBitmap::SetTransparent(bool value) {
  if (!value && AlphaTransparency_) {
    AlphaTransparency_ = false;
    Transparent_ = true;  // so that the base notifies
  }
  TGraphic::SetTransparent(value);
}

HBITMAP TBitmap::MaskHandle() {
  if (Mask_ != nullptr) return Mask_.get();
  const TGdiBitmap& h = *Handle_;
  if (Empty() || h.Pixels == nullptr) return nullptr;
  HBITMAP mask = CreateBitmap(h.Width, h.Height, 1, 1, nullptr);
  if (mask == nullptr) RaiseLastGdiError();
  const bool byAlpha = AlphaTransparency_ && h.Layout == TPixelLayout::Bgra32;
  // Only the colour bits are compared. Alpha is cleared on both sides, so a pixel of the
  // transparent colour matches whatever its alpha is.
  const uint32_t key = ColorToBgra(TransparentColor()) & 0x00FFFFFFu;
  std::vector<uint32_t> values(static_cast<size_t>(h.Width));
  for (int y = 0; y < h.Height; ++y) {
    pixelrows::ReadBgra(h.Layout, h.Row(y), 0, h.Width, h.ColorTable.data(), values.data());
    if (byAlpha)
      for (uint32_t& v : values) v = (v >> 24) == 0 ? 1u : 0u;
    else
      for (uint32_t& v : values) v = (v & 0x00FFFFFFu) == key ? 1u : 0u;
    pixelrows::WriteRaw(TPixelLayout::Bits1, values.data(), h.Width, mask->Row(y), 0);
  }
  // The mask is cached only once all rows are written. It stays until DropMask, which Changed and
  // the writable ScanLine call.
  Mask_.reset(mask);
  return Mask_.get();
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  if (Empty()) return;
  HDC dst = canvas.Handle();
  HPALETTE palette = Palette();
  HPALETTE oldPalette = nullptr;
  if (palette != nullptr) {
    // The context belongs to the target canvas, so its previous palette is remembered and selected
    // back at the end; it would otherwise go on referring to a palette this bitmap may free.
    oldPalette = SelectPalette(dst, palette, true);
    RealizePalette(dst);
  }
  // A monochrome source takes the target's text and background colours: make them black and
  // white so that it shows as itself.
  TColor oldText = 0, oldBk = 0;
  if (Handle_->Monochrome) {
    oldText = SetTextColor(dst, clBlack);
    oldBk = SetBkColor(dst, clWhite);
  }
  if (Transparent())
    DrawTransparent(dst, rect, canvas.CopyMode);
  else
    StretchBlt(dst, rect.Left, rect.Top, rect.Width(), rect.Height(), Canvas().Handle(), 0, 0,
               Width(), Height(), canvas.CopyMode);
  if (Handle_->Monochrome) {
    SetTextColor(dst, oldText);
    SetBkColor(dst, oldBk);
  }
  if (palette != nullptr) SelectPalette(dst, oldPalette, true);
}

void TBitmap::DrawTransparent(HDC dst, const TRect& rect, uint32_t rop) {
  HBITMAP mask = MaskHandle();
  HDC src = Canvas().Handle();
  // Where the mask has a 1 the destination stays; elsewhere the copy mode applies.
  const uint32_t maskedRop = MAKEROP4(DSTCOPY, rop);
  // At its original size the bitmap needs no temporaries: its own context and mask go straight
  // into one masked copy.
  if (rect.Width() == Width() && rect.Height() == Height()) {
    MaskBlt(dst, rect.Left, rect.Top, Width(), Height(), src, 0, 0, mask, 0, 0, maskedRop);
    return;
  }
  // Empty and mirrored rectangles draw nothing on this path.
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  // Scaled: stretch the bitmap and its mask onto temporaries the size of the visible part of the
  // rectangle, then one masked copy.
  const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, GetDeviceCaps(dst, HORZRES));
  const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, GetDeviceCaps(dst, VERTRES));
  if (x0 >= x1 || y0 >= y1) return;
  const int w = x1 - x0, h = y1 - y0;
  HBITMAP pixels = CreateCompatibleBitmap(src, w, h);
  HBITMAP scaledMask = CreateBitmap(w, h, 1, 1, nullptr);
  HDC pixelsDC = CreateCompatibleDC(nullptr);
  HDC maskDC = CreateCompatibleDC(nullptr);
  HDC sourceMaskDC = CreateCompatibleDC(nullptr);
  const bool ready = pixels != nullptr && scaledMask != nullptr && pixelsDC != nullptr &&
                     maskDC != nullptr && sourceMaskDC != nullptr;
  if (ready) {
    SelectObject(pixelsDC, pixels);
    SelectObject(maskDC, scaledMask);
    SelectObject(sourceMaskDC, mask);
    // The stretch still uses the full rectangle, shifted so that the visible part lands at the
    // origin of the temporary. With Left = -50 and x0 = 0, dx is -50 and the first 50 scaled
    // columns fall outside. Picture and mask use the same offsets, so they stay aligned.
    const int dx = rect.Left - x0, dy = rect.Top - y0;
    StretchBlt(pixelsDC, dx, dy, rect.Width(), rect.Height(), src, 0, 0, Width(), Height(),
               SRCCOPY);
    StretchBlt(maskDC, dx, dy, rect.Width(), rect.Height(), sourceMaskDC, 0, 0, Width(), Height(),
               SRCCOPY);
    MaskBlt(dst, x0, y0, w, h, pixelsDC, 0, 0, scaledMask, 0, 0, maskedRop);
  }
  // Contexts go before bitmaps, so neither temporary is deleted while selected. This also releases
  // the cached mask from sourceMaskDC. Handles that could not be created are skipped, and the
  // error is raised only after the cleanup.
  for (HDC dc : {pixelsDC, maskDC, sourceMaskDC})
    if (dc != nullptr) DeleteDC(dc);
  for (HBITMAP b : {pixels, scaledMask})
    if (b != nullptr) DeleteObject(b);
  if (!ready) RaiseLastGdiError();
}

void TBitmap::SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette) {
  TMemoryStream stream;
  SaveToStream(stream);
  const auto size = static_cast<size_t>(stream.Size());
  // GHND asks for a movable block, so its address is available only between GlobalLock and
  // GlobalUnlock. The output parameters are set after the block has been filled.
  THandle block = GlobalAlloc(GHND, size);
  if (block == nullptr) throw EOutOfMemory();
  std::memcpy(GlobalLock(block), stream.Memory(), size);
  GlobalUnlock(block);
  format = CF_BITMAP;
  data = block;
  // The caller gets a copy, so the bitmap's own palette stays with the bitmap.
  palette = CopyPalette(Palette());
}

void TBitmap::LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette) {
  if (format != CF_BITMAP || data == nullptr) throw EInvalidGraphic("Unsupported clipboard format");
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(data));
  if (bytes == nullptr) throw EInvalidGraphic("Unsupported clipboard format");
  TMemoryStream stream(bytes, GlobalSize(data));
  GlobalUnlock(data);
  LoadFromStream(stream);
  // Applied after the load, which sets a palette of its own. For an indexed picture this also
  // replaces the colour table, so the same indices show the given colours.
  if (palette != nullptr) SetPalette(palette);
}

}  // namespace gif2bmp
