// Importing a platform picture into a frame: its size, its colour indices (reduced to a palette
// first when the picture is not indexed), its colours as the local table, and a transparent colour
// for the pixels its mask hides.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "gif/color/DIB.h"
#include "gif/color/Reduce.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "platform/core/Arithmetic.h"
#include "platform/core/Exceptions.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

namespace {

// Rows between two progress reports.
constexpr int kProgressRows = 32;

bool IsIndexed(TPixelFormat format) {
  return format == pf1bit || format == pf4bit || format == pf8bit;
}

// B takes S's size in 24 bits and S drawn on it at (0, 0), over what the resize left (white).
void DrawToBitmap(TBitmap& bitmap, TGraphic& graphic) {
  bitmap.SetHeight(graphic.Height());
  bitmap.SetWidth(graphic.Width());
  bitmap.SetPixelFormat(pf24bit);
  bitmap.Canvas().Draw(0, 0, graphic);
}

// The metafile in 24 bits over a background of one colour.
void RenderMetafileOver(TBitmap& bitmap, TMetafile& metafile, TColor color) {
  bitmap.SetWidth(metafile.Width());
  bitmap.SetHeight(metafile.Height());
  bitmap.SetPixelFormat(pf24bit);
  TCanvas& canvas = bitmap.Canvas();
  canvas.Brush.Color = color;
  canvas.FillRect(canvas.ClipRect());
  canvas.Draw(0, 0, metafile);
}

// The colours of a true-colour picture, each entered once in the order it first appears: an
// 8-slot cache of the colours met last (most pictures are runs and recurring neighbours), then a
// hash of every colour entered so far.
class TColorIndexer {
 public:
  explicit TColorIndexer(TGIFColorMap& table) : Table_(table) { Slots_.fill(kNoSlot); }

  uint8_t IndexOf(uint32_t key) {
    // The cache, from the colour met last backwards, stopping at the first empty slot.
    int slot = Current_;
    for (int n = 0; n < kCacheSlots; ++n) {
      if (Cache_[slot].Index < 0) break;
      if (Cache_[slot].Key == key) {
        Current_ = slot;
        return static_cast<uint8_t>(Cache_[slot].Index);
      }
      slot = (slot + kCacheSlots - 1) % kCacheSlots;
    }
    const int index = Lookup(key);
    Current_ = (Current_ + 1) % kCacheSlots;
    Cache_[Current_] = {key, index};
    return static_cast<uint8_t>(index);
  }

 private:
  static constexpr int kCacheSlots = 8;
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
  static constexpr uint32_t kHashSize = 1024;  // four times the most colours a table holds

  struct Recent {
    uint32_t Key = 0;
    int32_t Index = -1;
  };

  // The table index of the colour, entering it when it is new ("Color table overflow" past 256).
  int Lookup(uint32_t key) {
    uint32_t h = (key * 2654435761u) >> 22;
    while (Slots_[h] != kNoSlot) {
      if ((Slots_[h] & 0xFFFFFF) == key) return static_cast<int>(Slots_[h] >> 24);
      h = (h + 1) & (kHashSize - 1);
    }
    // key is blue + 256 × green + 65536 × red; the table takes a colour value.
    const TColor color = RGB(static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                             static_cast<uint8_t>(key));
    const int index = Table_.AppendColor(color);
    Slots_[h] = key | (static_cast<uint32_t>(index) << 24);
    return index;
  }

  TGIFColorMap& Table_;
  std::array<Recent, kCacheSlots> Cache_{};
  int Current_ = 0;
  std::array<uint32_t, kHashSize> Slots_;  // key | index << 24, or kNoSlot
};

}  // namespace

void TGIFSubImage::ReplaceBitmap(TBitmap* bitmap) {
  ReleaseBitmap();
  if (bitmap != nullptr) AssignFrom(bitmap);
}

void TGIFSubImage::ReportConverting(TProgressStage stage, int percent) {
  const bool redraw = stage == psEnding && OwnerImage()->IsPaletteModified();
  OwnerImage()->ReportProgress(this, stage, percent, redraw, TRect{}, GIFMessage::Converting);
}

void TGIFSubImage::ReportRow(int y) {
  if (y % kProgressRows == 0) ReportConverting(psRunning, MulDiv(y, 100, FrameHeight()));
}

void TGIFSubImage::ImportBitmap(const TBitmap& source) {
  Reset();
  if (source.Empty()) return;
  // Whatever fails below leaves the frame empty rather than half filled.
  auto undo = ScopeExit([this] { Reset(); });
  // A palette made for the frame's old colours goes now, so that the table changes below do not
  // drop the bitmap being read.
  SetPaletteHandle(nullptr);
  SetFrameBounds(FrameLeft(), FrameTop(), source.Width(), source.Height());
  TPixelFormat format = source.PixelFormat();
  if (IsIndexed(format)) {
    CreateCachedBitmap();
    CachedBitmap_->Assign(source);
  } else {
    const TImportReduction reduction = OwnerImage()->ImportReduction();
    CachedBitmap_ =
        ReduceToPalette(source, reduction.Kind, reduction.Dither, reduction.ColorBits, nullptr);
    // No palette, or an unknown kind or dither: there is nothing to import.
    if (CachedBitmap_->Empty()) RaiseGIFError(GIFMessage::ReductionGaveNoPicture);
    format = CachedBitmap_->PixelFormat();
  }
  AllocatePixels();
  ReportConverting(psStarting, 0);
  bool failed = true;
  const auto ending = ScopeExit([&] { ReportConverting(psEnding, failed ? 0 : 100); });
  if (!IsIndexed(format) && format != pf24bit) format = pf24bit;
  {
    TDIBReader reader(CachedBitmap_.get(), format);
    switch (format) {
      case pf1bit:
        UnpackRows1(reader);
        break;
      case pf4bit:
        UnpackRows4(reader);
        break;
      case pf8bit:
        CopyRows8(reader);
        break;
      default:
        MapRows24(reader);
        break;
    }
  }
  if (IsIndexed(format)) PadTableToPixels();
  // The mask is the platform's: it is built (and cached) on request, hence the cast.
  if (source.Transparent()) ApplyMaskHandle(const_cast<TBitmap&>(source).MaskHandle());
  failed = false;
  undo.Dismiss();
}

void TGIFSubImage::ImportRows(TDIBReader& reader, const TRowImport& convert) {
  const int width = FrameWidth();
  for (int y = 0; y < FrameHeight(); ++y) {
    ReportRow(y);
    convert(reader.RowPointer(y), PixelRow(y), width);
  }
}

void TGIFSubImage::CopyRows8(TDIBReader& reader) {
  if (CachedBitmap_->HandleType() == bmDIB)
    LocalColorTable_->LoadFromDeviceContext(CachedBitmap_->Canvas().Handle());
  else
    LocalColorTable_->LoadFromPalette(CachedBitmap_->Palette());
  ImportRows(reader, [](const uint8_t* in, uint8_t* out, int width) {
    std::memcpy(out, in, static_cast<size_t>(width));
  });
}

void TGIFSubImage::UnpackRows4(TDIBReader& reader) {
  LocalColorTable_->LoadFromPalette(CachedBitmap_->Palette());
  ImportRows(reader, [](const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; ++x) out[x] = (x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4);
  });
}

void TGIFSubImage::UnpackRows1(TDIBReader& reader) {
  LocalColorTable_->LoadFromPalette(CachedBitmap_->Palette());
  ImportRows(reader, [](const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
  });
}

void TGIFSubImage::MapRows24(TDIBReader& reader) {
  // The table holds each colour once, in the order of first appearance.
  TColorIndexer indexer(*LocalColorTable_);
  ImportRows(reader, [&indexer](const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 3)
      out[x] = indexer.IndexOf(in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16));
  });
}

void TGIFSubImage::PadTableToPixels() {
  const uint8_t* pixels = PixelData();
  if (pixels == nullptr) return;
  const uint8_t highest = *std::max_element(pixels, pixels + PixelDataSize());
  // A bitmap draws an index beyond its colour table black; so does the frame, with black entries.
  while (LocalColorTable_->ColorCount() <= highest) LocalColorTable_->AppendColor(clBlack);
}

void TGIFSubImage::ImportGraphic(TGraphic& source) {
  Reset();
  if (source.Empty()) return;
  auto* icon = dynamic_cast<TIcon*>(&source);
  auto* metafile = dynamic_cast<TMetafile*>(&source);
  TBitmap bitmap;
  // Icons and metafiles are drawn (and copied when drawing fails); other graphics are copied
  // (and drawn when copying fails).
  if (icon != nullptr || metafile != nullptr) {
    try {
      DrawToBitmap(bitmap, source);
    } catch (const Exception&) {
      bitmap.AssignFrom(&source);
    }
  } else {
    try {
      bitmap.AssignFrom(&source);
    } catch (const Exception&) {
      DrawToBitmap(bitmap, source);
    }
  }
  ImportBitmap(bitmap);
  if (icon != nullptr) ApplyIconMask(*icon);
  if (metafile != nullptr) ApplyMetafileMask(*metafile);
}

void TGIFSubImage::ApplyIconMask(TIcon& icon) { ApplyMaskHandle(icon.MaskHandle()); }

void TGIFSubImage::ApplyMetafileMask(TMetafile& metafile) {
  TBitmap overWhite;
  TBitmap overBlack;
  RenderMetafileOver(overWhite, metafile, clWhite);
  RenderMetafileOver(overBlack, metafile, clBlack);
  // Exclusive or: what the metafile paints is the same in both (0), the background white.
  overWhite.Canvas().CopyMode = SRCINVERT;
  overWhite.Canvas().Draw(0, 0, overBlack);
  // Black and white as indices 0 and 1.
  overWhite.SetPixelFormat(pf1bit);
  ApplyMaskBitmap(overWhite);
}

void TGIFSubImage::ApplyMaskHandle(HBITMAP mask) {
  if (mask == nullptr) return;
  TBitmap copy;
  copy.AssignHandle(mask);
  ApplyMaskBitmap(copy);
}

void TGIFSubImage::ApplyMaskBitmap(TBitmap& mask) {
  LocalColorTable_->SortByUse();
  const int count = LocalColorTable_->ColorCount();
  // No room for a transparent colour (or no colours at all): the mask is dropped.
  if (count == 0 || count == 256) return;
  const int transparent = LocalColorTable_->AppendColor(clBlack);
  bool changed = false;
  if (!mask.Empty()) {
    TDIBReader reader(&mask, pf8bit);
    // A mask smaller than the frame hides nothing outside itself.
    const int width = std::min<int>(FrameWidth(), mask.Width());
    const int height = std::min<int>(FrameHeight(), mask.Height());
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = reader.RowPointer(y);
      uint8_t* out = PixelRow(y);
      for (int x = 0; x < width; ++x) {
        if (in[x] != 0) {
          out[x] = static_cast<uint8_t>(transparent);
          changed = true;
        }
      }
    }
  }
  if (!changed) {
    LocalColorTable_->DeleteColor(transparent);
    return;
  }
  auto control = std::make_unique<TGIFGraphicControlExtension>(this);
  control->SetTransparentFlag(true);
  control->SetTransparentIndex(static_cast<uint8_t>(transparent));
  Extensions()->Append(std::move(control));
}

}  // namespace gif2bmp
