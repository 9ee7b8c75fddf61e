#include "gif/frames/GIFSubImage.h"

#include <cstring>
#include <cstdlib>

#include "gif/frames/LZWDecoder.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "gif/model/GIFImageList.h"
#include "platform/graphics/Bitmap.h"

bool RenderFramesOnLoad = false;

TGIFSubImage::TGIFSubImage(TGIFImage* owner)
    : TGIFItem(owner),
      LocalColorTable_(std::make_unique<TGIFLocalColorMap>(this)),
      ExtensionList_(std::make_unique<TGIFExtensionList>(owner)) {}

TGIFSubImage::~TGIFSubImage() {
  if (OwnerImage() != nullptr && OwnerImage()->Frames() != nullptr)
    OwnerImage()->Frames()->Detach(this);
  Reset();
  // The extensions detach themselves from the list through Extensions(), so the list must still
  // be reachable while they are destroyed.
  ExtensionList_->DeleteAll();
  ExtensionList_.reset();
  LocalColorTable_.reset();
  if (CachedPalette_ != nullptr) DeleteObject(CachedPalette_);
  CachedPalette_ = nullptr;
}

void TGIFSubImage::Reset() {
  ExtensionList_->DeleteAll();
  LocalColorTable_->Reset();
  ReleasePixels();
  // The size goes to 0 directly: going through SetFrameBounds could try to grow the logical
  // screen around a frame that is being emptied, and fail (in a destructor, too).
  Descriptor.SetSizeY(0);
  Descriptor.SetSizeX(0);
  HasTransparency = false;
  ControlExtension = nullptr;
  ReleaseBitmap();
  ReleaseMask();
}

bool TGIFSubImage::IsEmpty() const {
  return PixelData_ == nullptr || PixelDataSize_ == 0 || FrameWidth() == 0 || FrameHeight() == 0;
}

void TGIFSubImage::SetFrameBounds(int left, int top, int width, int height) {
  const bool resized = width != FrameWidth() || height != FrameHeight();
  Descriptor.SetPosX(static_cast<uint16_t>(left));
  Descriptor.SetPosY(static_cast<uint16_t>(top));
  Descriptor.SetSizeX(static_cast<uint16_t>(width));
  Descriptor.SetSizeY(static_cast<uint16_t>(height));
  if (resized) {
    ReleaseBitmap();
    ReleaseMask();
    ReleasePixels();
    AllocatePixels();
  }
  TGIFImage* image = OwnerImage();
  bool warned = false;
  if (image->LogicalWidth() < left + width) {
    if (image->LogicalWidth() > 0) {
      ReportWarning(severityWarning, "Image width too small for contained frames");
      warned = true;
    }
    image->SetLogicalWidth(left + width);
  }
  if (image->LogicalHeight() < top + height) {
    if (image->LogicalHeight() > 0) {
      ReportWarning(severityWarning, "Image height too small for contained frames");
      warned = true;
    }
    image->SetLogicalHeight(top + height);
  }
  if (warned) ReportWarning(severityWarning, "Image exceeds Logical Screen size");
}

TRect TGIFSubImage::FrameRect() const {
  return TRect{FrameLeft(), FrameTop(), FrameLeft() + FrameWidth(), FrameTop() + FrameHeight()};
}

TGIFColorMap* TGIFSubImage::ActiveColorTable() const {
  if (LocalColorTable_->ColorCount() > 0) return LocalColorTable_.get();
  TGIFColorMap* global = OwnerImage()->GIFHeader()->GlobalTable();
  if (global->ColorCount() > 0) return global;
  return LocalColorTable_.get();
}

HPALETTE TGIFSubImage::PaletteHandle() {
  if (CachedBitmap_ != nullptr && CachedBitmap_->Palette() != nullptr)
    return CachedBitmap_->Palette();
  if (CachedPalette_ != nullptr) return CachedPalette_;
  if (LocalColorTable_->ColorCount() > 0) {
    CachedPalette_ = LocalColorTable_->MakePalette();
    return CachedPalette_;
  }
  return OwnerImage()->PaletteHandle();
}

void TGIFSubImage::SetPaletteHandle(HPALETTE palette) {
  if (palette == CachedPalette_) return;
  if (CachedPalette_ != nullptr) DeleteObject(CachedPalette_);
  const bool bitmapStale = CachedBitmap_ != nullptr && CachedBitmap_->Palette() != palette;
  CachedPalette_ = palette;
  if (bitmapStale) {
    ReleaseBitmap();
    OwnerImage()->PaletteModified = true;
    OwnerImage()->NotifyChanged();
  }
}

GIFVersion TGIFSubImage::RequiredVersion() const {
  if (LocalColorTable_->SortedByUse() || ExtensionList_->ItemCount() > 0) return version89a;
  return version87a;
}

void TGIFSubImage::AllocatePixels() {
  ReleasePixels();
  const uint64_t size = static_cast<uint64_t>(FrameWidth()) * FrameHeight();
  if (size == 0) return;
  // A large buffer comes zeroed from fresh pages, so a huge frame with little data costs address
  // space rather than time.
  if (!PixelData_.Allocate(size)) throw EOutOfMemory();
  PixelDataSize_ = static_cast<uint32_t>(size);
}

void TGIFSubImage::ReleasePixels() {
  PixelData_.Reset();
  PixelDataSize_ = 0;
}

void TGIFSubImage::EnsurePixels() {
  if (PixelData_ == nullptr) AllocatePixels();
  if (PixelDataSize_ == 0) RaiseGIFError("Image is empty");
}

uint8_t* TGIFSubImage::PixelRow(int y) {
  if (y < 0 || y >= FrameHeight()) RaiseGIFError("Invalid pixel coordinates");
  EnsurePixels();
  return PixelData_.get() + static_cast<size_t>(y) * FrameWidth();
}

uint8_t TGIFSubImage::PixelAt(int x, int y) {
  if (x < 0 || x >= FrameWidth()) RaiseGIFError("Invalid pixel coordinates");
  return PixelRow(y)[x];
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Reset();
  ExtensionList_->LoadFromStream(stream, this);
  uint8_t next = 0;
  if (stream.Read(&next, 1) != 1) return;
  stream.Seek(-1, TSeekOrigin::soCurrent);
  // Extensions after the last image end up in a frame of their own that stays empty.
  if (next == 0x3B || next == 0) return;
  ReadExact(stream, Descriptor.Bytes.data(), TFrameDescriptor::kSize);
  if (FrameWidth() == 0 || FrameHeight() == 0) {
    Descriptor.SetSizeY(static_cast<uint16_t>(OwnerImage()->LogicalHeight()));
    Descriptor.SetSizeX(static_cast<uint16_t>(OwnerImage()->LogicalWidth()));
    ReportWarning(severityWarning, "Image exceeds Logical Screen size");
  }
  if (Descriptor.ImageFlags() & 0x80)
    LocalColorTable_->LoadFromStream(stream, 2 << (Descriptor.ImageFlags() & 7));
  AllocatePixels();
  const uint8_t fill =
      HasTransparency && ControlExtension != nullptr ? ControlExtension->TransparentIndex() : 0;
  DecodeImageData(stream, PixelData_.get(), FrameWidth(), FrameHeight(), IsInterlaced(), fill,
                  this, /*pixelsZeroed=*/true);
}

void TGIFSubImage::PrepareDescriptor() {
  uint8_t flags = Descriptor.ImageFlags();
  if (LocalColorTable_->ColorCount() > 0) {
    flags = 0x80;
    if (LocalColorTable_->SortedByUse()) flags |= 0x20;
    flags |= static_cast<uint8_t>(LocalColorResolution() & 7);
  } else {
    flags &= 0x58;
  }
  Descriptor.SetImageFlags(flags);
}

void TGIFSubImage::AssignFrom(const TPersistent* source) {
  if (source == nullptr) {
    Reset();
    return;
  }
  const auto* frame = dynamic_cast<const TGIFSubImage*>(source);
  if (frame == nullptr) {
    TGIFItem::AssignFrom(source);
    return;
  }
  if (frame == this) return;
  Reset();
  if (frame->IsEmpty()) return;
  Descriptor = frame->Descriptor;
  HasTransparency = frame->HasTransparency;
  AllocatePixels();
  if (PixelData_ != nullptr)
    std::memcpy(PixelData_.get(), frame->PixelData_.get(),
                std::min(PixelDataSize_, frame->PixelDataSize_));
  LocalColorTable_->AssignFrom(frame->LocalColorTable_.get());
  if (frame->ExtensionList_->ItemCount() > 0) {
    TMemoryStream copy;
    frame->ExtensionList_->SaveToStream(copy);
    copy.SetPosition(0);
    ExtensionList_->LoadFromStream(copy, this);
  }
  if (frame->CachedBitmap_ != nullptr) {
    CachedBitmap_ = std::make_unique<TBitmap>();
    CachedBitmap_->Assign(*frame->CachedBitmap_);
  }
}

void TGIFSubImage::ReleaseBitmap() { CachedBitmap_.reset(); }

void TGIFSubImage::ReleaseMask() {
  if (CachedMask_ != nullptr) DeleteObject(CachedMask_);
  CachedMask_ = nullptr;
  MaskPending = true;
}

void TGIFSubImage::SaveToStream(TStream& stream) {
  ExtensionList_->SaveToStream(stream);
  if (IsEmpty()) return;
  PrepareDescriptor();
  stream.Write(Descriptor.Bytes.data(), TFrameDescriptor::kSize);
  LocalColorTable_->SaveToStream(stream);
  EncodePixelData(stream);
}
