#include "gif/frames/GIFSubImage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "gif/color/FixedPalettes.h"
#include "gif/encode/LZWEncoder.h"
#include "gif/encode/RLEEncoder.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/LZWDecoder.h"
#include "gif/model/GIFHeader.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

bool RenderFramesOnLoad = false;

TGIFSubImage::TGIFSubImage(TGIFFrameOwner* owner)
    : TGIFFrameItem(owner),
      FrameOwner_(owner),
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
  CachedPalette_.reset();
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
  TGIFFrameOwner* image = OwnerImage();
  bool warned = false;
  if (image->LogicalWidth() < left + width) {
    if (image->LogicalWidth() > 0) {
      ReportWarning(severityWarning, GIFMessage::ScreenWidthTooSmall);
      warned = true;
    }
    image->SetLogicalWidth(left + width);
  }
  if (image->LogicalHeight() < top + height) {
    if (image->LogicalHeight() > 0) {
      ReportWarning(severityWarning, GIFMessage::ScreenHeightTooSmall);
      warned = true;
    }
    image->SetLogicalHeight(top + height);
  }
  if (warned) ReportWarning(severityWarning, GIFMessage::ImageExceedsScreen);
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
  if (CachedPalette_ != nullptr) return CachedPalette_.get();
  // Dithered frames all share the web cube, so a palette display shows every frame at once.
  if (OwnerImage() != nullptr && OwnerImage()->WantsDither()) {
    CachedPalette_.reset(BuildWebPalette());
    return CachedPalette_.get();
  }
  if (LocalColorTable_->ColorCount() > 0) {
    CachedPalette_.reset(LocalColorTable_->MakePalette());
    return CachedPalette_.get();
  }
  return OwnerImage()->PaletteHandle();
}

void TGIFSubImage::SetPaletteHandle(HPALETTE palette) {
  if (palette == CachedPalette_.get()) return;
  CachedPalette_.reset(palette);
  const bool bitmapStale = CachedBitmap_ != nullptr && CachedBitmap_->Palette() != palette;
  if (bitmapStale) {
    ReleaseBitmap();
    OwnerImage()->SetPaletteModified(true);
    OwnerImage()->NotifyChanged();
  }
}

void TGIFSubImage::CountPixelUsage(TColorUsage& histogram) const {
  const uint8_t* pixels = PixelData();
  if (pixels == nullptr) return;
  const size_t n =
      std::min<size_t>(static_cast<size_t>(FrameWidth()) * FrameHeight(), PixelDataSize());
  // Four histograms, so that a run of one index does not wait on its own count.
  std::array<std::array<uint64_t, 256>, 4> counts{};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++counts[0][pixels[i]];
    ++counts[1][pixels[i + 1]];
    ++counts[2][pixels[i + 2]];
    ++counts[3][pixels[i + 3]];
  }
  for (; i < n; ++i) ++counts[0][pixels[i]];
  for (size_t k = 0; k < 256; ++k)
    histogram[k] += counts[0][k] + counts[1][k] + counts[2][k] + counts[3][k];
}

void TGIFSubImage::RemapPixelIndices(const TIndexMap& map) {
  uint8_t* pixels = PixelData();
  if (pixels == nullptr) return;
  const size_t n =
      std::min<size_t>(static_cast<size_t>(FrameWidth()) * FrameHeight(), PixelDataSize());
  for (size_t i = 0; i < n; ++i) pixels[i] = map[pixels[i]];
}

GIFVersion TGIFSubImage::RequiredVersion() const {
  if (LocalColorTable_->SortedByUse() || ExtensionList_->ItemCount() > 0) return version89a;
  return version87a;
}

void TGIFSubImage::AllocatePixels() {
  ReleasePixels();
  const uint64_t size = static_cast<uint64_t>(FrameWidth()) * FrameHeight();
  if (size == 0) return;
  // The image's decode budget is charged first: a frame that would pass it is refused before it
  // costs anything. A large buffer comes zeroed from fresh pages, so a huge frame with little
  // data costs address space rather than time; it is charged in full all the same, since the
  // caller may read every byte.
  if (FrameOwner_ != nullptr) FrameOwner_->ChargePixels(size, FrameWidth(), FrameHeight());
  if (!PixelData_.Allocate(size)) {
    if (FrameOwner_ != nullptr) FrameOwner_->RefundPixels(size);
    throw EOutOfMemory();
  }
  PixelDataSize_ = static_cast<uint32_t>(size);
}

void TGIFSubImage::ReleasePixels() {
  DropLoadedCode();
  if (PixelData_ != nullptr && FrameOwner_ != nullptr) FrameOwner_->RefundPixels(PixelDataSize_);
  PixelData_.Reset();
  PixelDataSize_ = 0;
}

void TGIFSubImage::KeepLoadedCode(std::shared_ptr<const TLoadedCode> code) {
  DropLoadedCode();
  if (code == nullptr) return;
  if (FrameOwner_ != nullptr) {
    try {
      FrameOwner_->ChargePixels(code->Bytes.size(), FrameWidth(), FrameHeight());
    } catch (const GIFException&) {
      return;  // the code only ever saves bytes: without room for it the frame does without
    }
  }
  LoadedCode_ = std::move(code);
}

void TGIFSubImage::DropLoadedCode() {
  if (LoadedCode_ != nullptr && FrameOwner_ != nullptr)
    FrameOwner_->RefundPixels(LoadedCode_->Bytes.size());
  LoadedCode_.reset();
}

namespace {

// A 64-bit hash of the pixels, 16 bytes a step on two lanes.
uint64_t PixelsHash(const uint8_t* pixels, size_t count) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const auto mix = [](uint64_t h, uint64_t word) {
    h ^= word;
    h = (h << 31 | h >> 33) * kMultiplier;
    return h;
  };
  uint64_t a = count, b = ~count;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    uint64_t x, y;
    std::memcpy(&x, pixels + i, 8);
    std::memcpy(&y, pixels + i + 8, 8);
    a = mix(a, x);
    b = mix(b, y);
  }
  uint64_t tail = 0;
  for (; i < count; ++i) tail = tail << 8 | pixels[i];
  a = mix(a, tail);
  return mix(a, b ^ (b >> 29));
}

}  // namespace

const TGIFSubImage::TLoadedCode* TGIFSubImage::LoadedCodeAsWritten() const {
  return LoadedCodeStanding(/*exact=*/true);
}

const TGIFSubImage::TLoadedCode* TGIFSubImage::LoadedCodeLikelyWritten() const {
  return LoadedCodeStanding(/*exact=*/false);
}

const TGIFSubImage::TLoadedCode* TGIFSubImage::LoadedCodeStanding(bool exact) const {
  const TLoadedCode* code = LoadedCode_.get();
  if (code == nullptr || IsEmpty() || OwnerImage()->FrameEncoder() != compressLZW) return nullptr;
  if (code->Width != FrameWidth() || code->Height != FrameHeight() ||
      code->Interlaced != WritesInterlaced())
    return nullptr;
  const size_t count = static_cast<size_t>(FrameWidth()) * FrameHeight();
  // Decoders take the code size from the data, whatever the size of the table; GIF89a allows 2
  // to 8, and a larger one would not hold byte-sized pixels in every decoder.
  const uint8_t minimumCodeSize = code->Bytes.empty() ? 0 : code->Bytes[0];
  if (PixelDataSize_ < count || minimumCodeSize < 2 || minimumCodeSize > 8) return nullptr;
  // The pixels may have been changed in place since the load (renumbered, merged, edited): only
  // data that decodes to them exactly can stand for them. Their hash tells most changes at once.
  if (PixelsHash(PixelData_.get(), count) != code->PixelHash) return nullptr;
  if (!exact) return code;
  std::vector<uint8_t> decoded(count);
  TMemoryStream in(code->Bytes.data(), code->Bytes.size());
  if (!DecodeImageData(in, decoded.data(), FrameWidth(), FrameHeight(), code->Interlaced, 0,
                       nullptr, /*pixelsZeroed=*/true))
    return nullptr;
  return std::equal(decoded.begin(), decoded.end(), PixelData_.get()) ? code : nullptr;
}

void TGIFSubImage::EnsurePixels() {
  if (PixelData_ == nullptr) AllocatePixels();
  if (PixelDataSize_ == 0) RaiseGIFError(GIFMessage::ImageEmpty);
}

uint8_t* TGIFSubImage::PixelRow(int y) {
  if (y < 0 || y >= FrameHeight()) RaiseGIFError(GIFMessage::InvalidPixelCoordinates);
  EnsurePixels();
  return PixelData_.get() + static_cast<size_t>(y) * FrameWidth();
}

uint8_t TGIFSubImage::PixelAt(int x, int y) {
  if (x < 0 || x >= FrameWidth()) RaiseGIFError(GIFMessage::InvalidPixelCoordinates);
  return PixelRow(y)[x];
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Reset();
  ExtensionList_->LoadFromStream(stream, this);
  uint8_t next = 0;
  if (stream.Read(&next, 1) != 1) return;
  stream.Seek(-1, TSeekOrigin::soCurrent);
  // Extensions after the last image end up in a frame of their own that stays empty.
  if (next == kTrailer || next == kBlockTerminator) return;
  ReadExact(stream, Descriptor.Bytes.data(), TFrameDescriptor::kSize);
  if (FrameWidth() == 0 || FrameHeight() == 0) {
    Descriptor.SetSizeY(static_cast<uint16_t>(OwnerImage()->LogicalHeight()));
    Descriptor.SetSizeX(static_cast<uint16_t>(OwnerImage()->LogicalWidth()));
    ReportWarning(severityWarning, GIFMessage::ImageExceedsScreen);
  }
  if (Descriptor.ImageFlags() & kImageLocalTable)
    LocalColorTable_->LoadFromStream(stream, TableEntries(Descriptor.ImageFlags()));
  AllocatePixels();
  const auto fill = static_cast<uint8_t>(std::max(TransparentIndexOrNone(*this), 0));
  const int64_t codeStart = stream.Position();
  const bool whole = DecodeImageData(stream, PixelData_.get(), FrameWidth(), FrameHeight(),
                                     IsInterlaced(), fill, this, /*pixelsZeroed=*/true);
  if (whole && FrameOwner_ != nullptr && FrameOwner_->KeepsLoadedCode()) {
    const int64_t codeEnd = stream.Position();
    auto code = std::make_shared<TLoadedCode>();
    code->Bytes.resize(static_cast<size_t>(codeEnd - codeStart));
    stream.SetPosition(codeStart);
    ReadExact(stream, code->Bytes.data(), codeEnd - codeStart);
    code->Width = FrameWidth();
    code->Height = FrameHeight();
    code->Interlaced = IsInterlaced();
    code->PixelHash =
        PixelsHash(PixelData_.get(), static_cast<size_t>(FrameWidth()) * FrameHeight());
    KeepLoadedCode(std::move(code));
  }
  if (FrameOwner_ != nullptr && FrameOwner_->RendersFramesOnLoad()) {
    // Counted before it is made, like the bitmaps a draw makes.
    FrameOwner_->ChargeLoadRendering(RenderedBitmapBytes(), FrameWidth(), FrameHeight());
    RenderedBitmap();
  }
}

void TGIFSubImage::PrepareDescriptor() {
  uint8_t flags = Descriptor.ImageFlags();
  if (LocalColorTable_->ColorCount() > 0) {
    flags = kImageLocalTable;
    if (LocalColorTable_->SortedByUse()) flags |= kImageSorted;
    flags |= static_cast<uint8_t>(LocalColorResolution() & kTableSizeMask);
  } else {
    flags &= kImageKeepWithoutTable;
  }
  Descriptor.SetImageFlags(flags);
}

void TGIFSubImage::AssignFrom(const TPersistent* source) {
  if (source == nullptr) {
    Reset();
    return;
  }
  if (source == this) return;
  const auto* frame = dynamic_cast<const TGIFSubImage*>(source);
  if (frame == nullptr) {
    // Graphics build their renderings and masks on request, so importing one may change its
    // caches (never its picture).
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source))
      ImportBitmap(*bitmap);
    else if (const auto* graphic = dynamic_cast<const TGraphic*>(source))
      ImportGraphic(const_cast<TGraphic&>(*graphic));
    else if (const auto* picture = dynamic_cast<const TPicture*>(source))
      AssignFrom(picture->Graphic());
    else
      TGIFItem::AssignFrom(source);
    return;
  }
  Reset();
  if (frame->IsEmpty()) return;
  Descriptor = frame->Descriptor;
  HasTransparency = frame->HasTransparency;
  AllocatePixels();
  if (PixelData_ != nullptr)
    std::memcpy(PixelData_.get(), frame->PixelData_.get(),
                std::min(PixelDataSize_, frame->PixelDataSize_));
  if (PixelDataSize_ == frame->PixelDataSize_) KeepLoadedCode(frame->LoadedCode_);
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

void TGIFSubImage::CopyTo(TPersistent* dest) const {
  auto* bitmap = dynamic_cast<TBitmap*>(dest);
  if (bitmap == nullptr) {
    TGIFItem::CopyTo(dest);
    return;
  }
  // Rendering fills the frame's caches; it never changes its picture.
  TBitmap* rendered = const_cast<TGIFSubImage*>(this)->RenderedBitmap();
  if (rendered != nullptr)
    bitmap->Assign(*rendered);
  else
    bitmap->SetSize(0, 0);
}

void TGIFSubImage::ReleaseBitmap() { CachedBitmap_.reset(); }

uint64_t TGIFSubImage::RenderedBitmapBytes() const {
  return RenderedBitmapBytes(FrameWidth(), FrameHeight(), HasTransparency);
}

uint64_t TGIFSubImage::RenderedBitmapBytes(int width, int height, bool transparent) {
  const auto w = static_cast<uint64_t>(std::max(width, 0));
  const auto h = static_cast<uint64_t>(std::max(height, 0));
  const uint64_t mask = transparent ? (w + 15) / 16 * 2 * h : 0;
  return w * h + mask;
}

void TGIFSubImage::ReleaseMask() {
  CachedMask_.reset();
  MaskPending = true;
}

bool TGIFSubImage::SaveHeadToStream(TStream& stream) {
  ExtensionList_->SaveToStream(stream);
  if (IsEmpty()) return false;
  PrepareDescriptor();
  stream.Write(Descriptor.Bytes.data(), TFrameDescriptor::kSize);
  LocalColorTable_->SaveToStream(stream);
  return true;
}

void TGIFSubImage::SaveToStream(TStream& stream) {
  if (!SaveHeadToStream(stream)) return;
  if (LoadedCode_ == nullptr) return EncodePixelData(stream);
  TMemoryStream encoded;
  std::exception_ptr failure;
  try {
    EncodePixelData(encoded);
  } catch (...) {
    failure = std::current_exception();
  }
  SaveToStreamEncoded(stream, encoded, failure);
}

void TGIFSubImage::SaveToStream(TStream& stream, const TMemoryStream& encodedPixels,
                                std::exception_ptr encodingFailure) {
  if (SaveHeadToStream(stream)) SaveToStreamEncoded(stream, encodedPixels, encodingFailure);
}

void TGIFSubImage::SaveToStreamEncoded(TStream& stream, const TMemoryStream& encodedPixels,
                                       std::exception_ptr encodingFailure) {
  if (encodingFailure) {
    stream.WriteBuffer(encodedPixels.Memory(), static_cast<int64_t>(encodedPixels.Bytes().size()));
    std::rethrow_exception(encodingFailure);
  }
  WritePixelData(stream, encodedPixels);
}

void TGIFSubImage::WritePixelData(TStream& stream, const TMemoryStream& encoded) {
  const std::vector<uint8_t>* bytes = &encoded.Bytes();
  if (LoadedCode_ != nullptr && LoadedCode_->Bytes.size() < bytes->size())
    if (const TLoadedCode* code = LoadedCodeAsWritten()) bytes = &code->Bytes;
  stream.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
}

TGIFSubImage::TPixelEncoding TGIFSubImage::PixelEncoding() const {
  TPixelEncoding encoding;
  const TGIFLocalColorMap* local = LocalColorTable();
  if (local->ColorCount() > 0) {
    encoding.Limit = local->ColorCount();
    encoding.Bits = local->IndexBits();
  } else {
    // Without a local table the frame may use any index the image's code size can express,
    // whatever the size of the global table.
    encoding.Bits = OwnerImage()->IndexBits();
    encoding.Limit = 1 << encoding.Bits;
  }
  encoding.Width = FrameWidth();
  encoding.Height = FrameHeight();
  encoding.Interlaced = WritesInterlaced();
  encoding.Rle = OwnerImage()->FrameEncoder() == compressRLE;
  encoding.Pixels = PixelData();
  return encoding;
}

void TGIFSubImage::TPixelEncoding::EncodeTo(TStream& stream) const {
  std::unique_ptr<TGIFEncoder> encoder;
  if (Rle)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  encoder->EncodeFrame(stream, Bits, Width, Height, Interlaced, Pixels, Limit);
}

}  // namespace gif2bmp
