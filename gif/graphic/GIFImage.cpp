#include "gif/graphic/GIFImage.h"

#include <algorithm>

#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFHeader.h"
#include "gif/model/GIFImageList.h"

TGIFImage::TGIFImage()
    : Header_(std::make_unique<TGIFHeader>(this)), Images_(std::make_unique<TGIFImageList>(this)) {
  Reset();
}

TGIFImage::~TGIFImage() {
  Reset();
  // Frames and colour tables call back into the image while they are destroyed, so the members
  // they reach go in a fixed order, the palette last.
  Images_->DeleteAll();
  Images_.reset();
  Header_.reset();
  SetPaletteHandle(nullptr);
}

void TGIFImage::Reset() {
  Images_->DeleteAll();
  Header_->GlobalTable()->Reset();
  Header_->Screen.SetHeight(0);
  Header_->Screen.SetWidth(0);
  Header_->RefreshFlags();
  SetPaletteHandle(nullptr);
}

bool TGIFImage::IsEmpty() const { return Images_ == nullptr || Images_->ItemCount() == 0; }

void TGIFImage::DispatchWarning(TObject* sender, WarningSeverity severity,
                                const std::string& message) {
  if (OnWarningMessage) OnWarningMessage(sender, severity, message);
}

void TGIFImage::ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                               const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(sender, stage, percent, redrawNow, rect, message);
}

void TGIFImage::NotifyChanged() {
  Modified = true;
  if (OnChange) OnChange(this);
}

GIFVersion TGIFImage::RequiredVersion() const {
  if (IsEmpty()) return versionUnknown;
  GIFVersion version = versionUnknown;
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    version = std::max(version, Images_->Frame(i)->RequiredVersion());
    if (version == version89a) break;
  }
  return version;
}

int TGIFImage::ResolutionBits() const {
  int bits = Header_->ResolutionBits();
  if (Images_ != nullptr)
    for (int i = 0; i < Images_->ItemCount(); ++i)
      bits = std::max(bits, Images_->Frame(i)->LocalColorResolution());
  return bits;
}

int TGIFImage::IndexBits() const {
  int bits = Header_->IndexBits();
  if (Images_ != nullptr)
    for (int i = 0; i < Images_->ItemCount(); ++i)
      bits = std::max(bits, Images_->Frame(i)->LocalBitsPerPixel());
  return bits;
}

int TGIFImage::LogicalWidth() const { return Header_->Width(); }
int TGIFImage::LogicalHeight() const { return Header_->Height(); }

void TGIFImage::SetLogicalWidth(int value) {
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    const TGIFSubImage* frame = Images_->Frame(i);
    if (frame->FrameLeft() + frame->FrameWidth() > value)
      RaiseGIFError("Image width too small for contained frames");
  }
  if (value != Header_->Width()) {
    Header_->SetWidth(static_cast<uint16_t>(value));
    NotifyChanged();
  }
}

void TGIFImage::SetLogicalHeight(int value) {
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    const TGIFSubImage* frame = Images_->Frame(i);
    if (frame->FrameTop() + frame->FrameHeight() > value)
      RaiseGIFError("Image height too small for contained frames");
  }
  if (value != Header_->Height()) {
    Header_->SetHeight(static_cast<uint16_t>(value));
    NotifyChanged();
  }
}

void TGIFImage::GrowScreenToFrames() {
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    const TGIFSubImage* frame = Images_->Frame(i);
    // Both sums fit: 16-bit position plus 16-bit size, stored back as 16 bits like the reader
    // of the descriptor would see them.
    const int right = frame->FrameLeft() + frame->FrameWidth();
    const int bottom = frame->FrameTop() + frame->FrameHeight();
    if (right > Header_->Width()) Header_->SetWidth(static_cast<uint16_t>(std::min(right, 0xFFFF)));
    if (bottom > Header_->Height())
      Header_->SetHeight(static_cast<uint16_t>(std::min(bottom, 0xFFFF)));
  }
}

void TGIFImage::LoadFromStream(TStream& stream) {
  ReportProgress(this, psStarting, 0, false, TRect{}, "Loading...");
  bool failed = true;
  try {
    Reset();
    const int64_t start = stream.Position();
    try {
      Header_->LoadFromStream(stream);
      Images_->LoadFromStream(stream, this);
      GrowScreenToFrames();
      TGIFTrailer trailer(this);
      trailer.LoadFromStream(stream);
    } catch (...) {
      stream.SetPosition(start);
      throw;
    }
    failed = false;
  } catch (...) {
    ReportProgress(this, psEnding, 0, true, TRect{}, "Loading...");
    throw;
  }
  ReportProgress(this, psEnding, failed ? 0 : 100, true, TRect{}, "Loading...");
}

void TGIFImage::SaveToStream(TStream& stream) {
  ReportProgress(this, psStarting, 0, false, TRect{}, "Saving...");
  try {
    Header_->SaveToStream(stream);
    Images_->SaveToStream(stream);
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
  } catch (...) {
    ReportProgress(this, psEnding, 0, true, TRect{}, "Saving...");
    throw;
  }
  ReportProgress(this, psEnding, 100, true, TRect{}, "Saving...");
}

void TGIFImage::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TGIFImage::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TGIFImage::SetPaletteHandle(HPALETTE palette) {
  if (palette == Palette_) return;
  if (Palette_ != nullptr) DeleteObject(Palette_);
  Palette_ = palette;
}
