#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/Exceptions.h"

namespace {

// The 16 VGA colours, the default table of 4-bit bitmaps without a palette.
constexpr uint32_t kVgaColors[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFF808080,
    0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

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
      HPALETTE halftone = CreateHalftonePalette(nullptr);
      std::vector<uint32_t> colors = PaletteColors(halftone);
      DeleteObject(halftone);
      return colors;
    }
  }
}

// The value of white in the bitmap's layout (its nearest entry for indexed layouts).
uint32_t WhiteValue(const TGdiBitmap& bitmap) {
  if (IsIndexed(bitmap.Layout))
    return static_cast<uint32_t>(pixelrows::NearestEntry(
        bitmap.ColorTable.data(), std::max(bitmap.ColorCount, 1), 0xFFFFFFFFu));
  return pixelrows::BgraToRaw(bitmap.Layout, 0xFFFFFFFFu);
}

}  // namespace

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

TBitmap::~TBitmap() {
  if (Handle_->SelectedInto != nullptr) SelectObject(Handle_->SelectedInto, GetStockMonoBitmap());
  DeleteObject(Handle_);
  if (Palette_ != nullptr) DeleteObject(Palette_);
}

TPixelFormat TBitmap::PixelFormat() const {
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
  fresh.ColorTable = old.ColorTable;
  fresh.ColorCount = old.ColorCount;

  if (width > 0 && height > 0) {
    // A white row as a template, then the shared area of the old pixels over it.
    const std::vector<uint32_t> white(static_cast<size_t>(width), WhiteValue(fresh));
    std::vector<uint8_t> whiteRow(static_cast<size_t>(fresh.Stride), 0);
    pixelrows::WriteRaw(fresh.Layout, white.data(), width, whiteRow.data(), 0);
    const int keepWidth = std::min(width, old.Width);
    const int keepHeight = old.Pixels != nullptr ? std::min(height, old.Height) : 0;
    const int bits = BitsPerPixel(fresh.Layout);
    std::vector<uint32_t> values(static_cast<size_t>(keepWidth));
    for (int y = 0; y < height; ++y) {
      uint8_t* row = fresh.Row(y);
      std::memcpy(row, whiteRow.data(), whiteRow.size());
      if (y >= keepHeight || keepWidth == 0) continue;
      if (bits >= 8) {
        std::memcpy(row, old.Row(y), static_cast<size_t>(keepWidth) * (bits / 8));
      } else {
        pixelrows::ReadRaw(old.Layout, old.Row(y), 0, keepWidth, values.data());
        pixelrows::WriteRaw(fresh.Layout, values.data(), keepWidth, row, 0);
      }
    }
  }
  old.TakePixels(fresh);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (format == PixelFormat()) return;
  TGdiBitmap& old = *Handle_;
  const TPixelLayout to = LayoutOfFormat(format);
  TGdiBitmap fresh;
  if (!fresh.Allocate(to, old.Width, old.Height)) RaiseLastGdiError();
  fresh.Device = format == pfDevice;
  const int width = old.Width;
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
      table = PaletteColors(Palette_);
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
    SyncPaletteFromTable();
    return;
  }

  if (hasPixels) {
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
}

void TBitmap::SetPalette(HPALETTE palette) {
  ReplacePalette(CopyPalette(palette));
  if (Palette_ != nullptr && IsIndexed(Handle_->Layout)) {
    const std::vector<uint32_t> colors = PaletteColors(Palette_);
    Handle_->SetColorTable(colors.data(), static_cast<int>(colors.size()));
  }
}

HPALETTE TBitmap::ReleasePalette() {
  HPALETTE palette = Palette_;
  Palette_ = nullptr;
  return palette;
}

void TBitmap::ReplacePalette(HPALETTE palette) {
  if (Palette_ != nullptr && Palette_ != palette) DeleteObject(Palette_);
  Palette_ = palette;
}

void TBitmap::SyncPaletteFromTable() {
  const TGdiBitmap& h = *Handle_;
  if (h.ColorCount == 0) {
    ReplacePalette(nullptr);
    return;
  }
  std::vector<TPaletteEntry> entries(static_cast<size_t>(h.ColorCount));
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t c = h.ColorTable[i];
    entries[i] = TPaletteEntry{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c), 0};
  }
  ReplacePalette(CreatePalette(0x300, entries.data(), h.ColorCount));
}

uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= Handle_->Height || Handle_->Pixels == nullptr)
    throw EInvalidGraphicOperation("Scan line index out of range");
  return Handle_->Row(row);
}

const uint8_t* TBitmap::ScanLine(int row) const {
  return const_cast<TBitmap*>(this)->ScanLine(row);
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  AssignHandle(source.Handle_);
  Handle_->Device = source.Handle_->Device;
  ReplacePalette(CopyPalette(source.Palette_));
}

void TBitmap::AssignFrom(const TPersistent* source) {
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    Assign(*bitmap);
    return;
  }
  TPersistent::AssignFrom(source);
}

void TBitmap::AssignHandle(HBITMAP source) {
  TGdiBitmap fresh;
  if (source == nullptr) {
    fresh.Allocate(Handle_->Layout, 0, 0);
    fresh.Device = Handle_->Device;
    Handle_->TakePixels(fresh);
    ReplacePalette(nullptr);
    return;
  }
  if (source == Handle_) return;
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

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}
