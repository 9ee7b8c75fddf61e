#include "gif/graphic/GIFImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gif/color/FixedPalettes.h"
#include "gif/frames/GIFFrameReader.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFPainter.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Picture.h"
#include "platform/threads/Clock.h"
#include "platform/threads/Thread.h"

namespace gif2bmp {

bool DisplayNeedsDither = false;
uint32_t GIFClipboardFormat = 0;

namespace {

// The screen bitmap and the painter's buffers are device bitmaps: 32-bit BGRA.
constexpr uint64_t kScreenPixelBytes = 4;

uint64_t ScreenBytes(int width, int height) {
  return kScreenPixelBytes * static_cast<uint64_t>(std::max(width, 0)) *
         static_cast<uint64_t>(std::max(height, 0));
}

}  // namespace

void GIFImageStartup() {
  TPicture::RegisterFileFormat("gif", "GIF Image", TGIFImage::StaticClass());
  GIFClipboardFormat = RegisterClipboardFormat("GIF Image");
  TPicture::RegisterClipboardFormat(GIFClipboardFormat, TGIFImage::StaticClass());
  HDC screen = GetDC(nullptr);
  if (screen != nullptr) {
    DisplayNeedsDither = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES) <= 8;
    ReleaseDC(nullptr, screen);
  }
}

void GIFImageShutdown() {
  FreeExtensionRegistries();
  TPicture::UnregisterGraphicClass(TGIFImage::StaticClass());
}

TGraphicClass TGIFImage::StaticClass() { return GraphicClassOf<TGIFImage>("TGIFImage"); }

TGIFImage::TGIFImage()
    : Header_(std::make_unique<TGIFHeader>(this)), Images_(std::make_unique<TGIFImageList>(this)) {
  Reset();
}

TGIFImage::~TGIFImage() {
  HaltPainters();
  {
    // Painters still registered are stopped but cannot end yet (their handler runs further up
    // this thread's stack): they must never touch this image again.
    TThreadList<TGIFPainter*>::TLock lock(Life_->Registry);
    for (TGIFPainter* painter : lock.Items()) painter->CutLoose();
    lock.Items().clear();
  }
  MainPainter_ = nullptr;
  Reset();
  // Frames and colour tables call back into the image while they are destroyed, so the members
  // they reach go in a fixed order, the palette last.
  Images_->DeleteAll();
  Images_.reset();
  Header_.reset();
  ScreenBitmap_.reset();
  Palette_.reset();
  Life_->Alive.store(false);
}

void TGIFImage::Reset() {
  HaltPainters();
  ReleaseBitmap();
  Images_->DeleteAll();
  Header_->GlobalTable()->Reset();
  Header_->Screen.SetHeight(0);
  Header_->Screen.SetWidth(0);
  Header_->RefreshFlags();
  SetPaletteHandle(nullptr);
  LoadRenderedBytes_ = 0;
}

bool TGIFImage::IsEmpty() const { return Images_ == nullptr || Images_->ItemCount() == 0; }

int TGIFImage::FrameCount() const { return Images_ != nullptr ? Images_->ItemCount() : 0; }

TGIFFrameItem* TGIFImage::FrameItem(int index) const { return Images_->Frame(index); }

void TGIFImage::ChargePixels(uint64_t bytes, int width, int height) {
  if (bytes > DecodeBudget_ || HeldPixelBytes_ > DecodeBudget_ - bytes)
    RaiseDecodeBudget(GIFMessage::TooLargeFrames, width, height, DecodeBudget_);
  HeldPixelBytes_ += bytes;
}

void TGIFImage::RefundPixels(uint64_t bytes) {
  HeldPixelBytes_ -= std::min(bytes, HeldPixelBytes_);
}

void TGIFImage::ChargeLoadRendering(uint64_t bytes, int width, int height) {
  const uint64_t rendered = LoadRenderedBytes_ + bytes;
  if (rendered > DecodeBudget_ || HeldPixelBytes_ > DecodeBudget_ - rendered)
    RaiseDecodeBudget(GIFMessage::TooLargeFrames, width, height, DecodeBudget_);
  LoadRenderedBytes_ = rendered;
}

uint64_t TGIFImage::FrameBitmapBytes(int index) const {
  return Images_->Frame(index)->RenderedBitmapBytes();
}

namespace {

// A painter renders every frame once, and the frames keep their bitmaps (bitmapBytes in all).
// Its buffers are those its constructor makes: the back buffer and its scratch copy when some
// frame is restored (to the background or to what was there before), and the underlay when
// frames are restored to the background with transparency.
uint64_t PainterBytesOf(uint64_t bitmapBytes, const TRestoringDisposals& restoring,
                        DrawFlagSet flags, int width, int height) {
  const bool restoresBackground = (flags & drawEraseEachLoop) != 0 || restoring.Background;
  const bool restoresPrevious = restoring.Previous;
  int buffers = 0;
  if (restoresBackground && (flags & drawTransparent)) ++buffers;
  if (restoresBackground || restoresPrevious) buffers += 2;
  return bitmapBytes + buffers * ScreenBytes(width, height);
}

// What RenderTo on rect makes when nothing has been drawn yet, for count frames whose bitmaps
// take bitmapBytes together: the still frame's bitmap (stillBytes), or what the animation's
// painter holds, on the screen bitmap unless it paints directly.
uint64_t RenderBytesOf(int count, uint64_t stillBytes, uint64_t bitmapBytes,
                       const TRestoringDisposals& restoring, DrawFlagSet flags, int screenWidth,
                       int screenHeight, const TRect& rect) {
  if (count == 0) return 0;
  if (count == 1 || !(flags & drawAnimate)) return stillBytes;
  if (flags & drawDirect)
    return PainterBytesOf(bitmapBytes, restoring, flags, rect.Width(), rect.Height());
  return ScreenBytes(screenWidth, screenHeight) +
         PainterBytesOf(bitmapBytes, restoring, flags, screenWidth, screenHeight);
}

}  // namespace

uint64_t TGIFImage::PainterBytes(DrawFlagSet flags, int width, int height) const {
  uint64_t bitmaps = 0;
  for (int i = 0; i < Images_->ItemCount(); ++i) bitmaps += FrameBitmapBytes(i);
  return PainterBytesOf(bitmaps, RestoringDisposals(*Images_), flags, width, height);
}

uint64_t TGIFImage::RenderBytes(const TRect& rect) const {
  const int count = FrameCount();
  if (count == 0) return 0;
  if (count == 1 || !(DrawFlags_ & drawAnimate))
    return FrameBitmapBytes(StillFrame >= 0 && StillFrame < count ? StillFrame : 0);
  uint64_t bitmaps = 0;
  for (int i = 0; i < count; ++i) bitmaps += FrameBitmapBytes(i);
  return RenderBytesOf(count, 0, bitmaps, RestoringDisposals(*Images_), DrawFlags_, LogicalWidth(),
                       LogicalHeight(), rect);
}

uint64_t TGIFImage::LayoutDrawBytes(const TGIFLayout& layout, int targetScreens,
                                    TLayoutHold hold) const {
  const std::vector<TGIFFrameLayout>& frames = layout.Frames;
  const int count = static_cast<int>(frames.size());
  const bool once = hold == TLayoutHold::OneFrameAtATime;
  uint64_t indexBytes = 0;
  uint64_t bitmapBytes = 0;
  TRestoringDisposals restoring;
  for (const TGIFFrameLayout& frame : frames) {
    const uint64_t pixels =
        frame.Empty ? 0 : static_cast<uint64_t>(frame.Width) * static_cast<uint64_t>(frame.Height);
    const uint64_t bitmap = frame.Empty ? 0
                                        : TGIFSubImage::RenderedBitmapBytes(
                                              frame.Width, frame.Height, frame.Transparent);
    indexBytes = once ? std::max(indexBytes, pixels) : indexBytes + pixels;
    bitmapBytes = once ? std::max(bitmapBytes, bitmap) : bitmapBytes + bitmap;
    restoring.Background |= RestoresBackground(frame.Disposal);
    restoring.Previous |= RestoresPrevious(frame.Disposal);
  }
  uint64_t stillBytes = 0;
  if (count > 0) {
    const TGIFFrameLayout& still =
        frames[static_cast<size_t>(StillFrame >= 0 && StillFrame < count ? StillFrame : 0)];
    if (!still.Empty)
      stillBytes = TGIFSubImage::RenderedBitmapBytes(still.Width, still.Height, still.Transparent);
  }
  const int width = layout.ScreenWidth;
  const int height = layout.ScreenHeight;
  return indexBytes +
         RenderBytesOf(count, stillBytes, bitmapBytes, restoring, DrawFlags_, width, height,
                       TRect{0, 0, width, height}) +
         static_cast<uint64_t>(std::max(targetScreens, 0)) * ScreenBytes(width, height);
}

void TGIFImage::CheckDrawBytes(uint64_t drawBytes) const {
  if (drawBytes > DecodeBudget_ || HeldPixelBytes_ > DecodeBudget_ - drawBytes)
    RaiseDecodeBudget(GIFMessage::TooLargeScreen, LogicalWidth(), LogicalHeight(), DecodeBudget_);
}

void TGIFImage::CheckDrawBudget(int targetScreens) const {
  CheckDrawBytes(RenderBytes(TRect{0, 0, LogicalWidth(), LogicalHeight()}) +
                 std::max(targetScreens, 0) * ScreenBytes(LogicalWidth(), LogicalHeight()));
}

void TGIFImage::DispatchWarning(TObject* sender, WarningSeverity severity,
                                const std::string& message) {
  if (OnWarningMessage) OnWarningMessage(sender, severity, message);
}

GIFVersion TGIFImage::RequiredVersion() const {
  GIFVersion version = versionUnknown;
  if (Images_ == nullptr) return version;
  for (int i = 0; i < Images_->ItemCount() && version != version89a; ++i)
    version = std::max(version, Images_->Frame(i)->RequiredVersion());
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
  // Asked for each frame that is written: the list keeps its frames' largest table at hand.
  if (Images_ != nullptr) bits = std::max(bits, Images_->LocalIndexBits());
  return bits;
}

TColor TGIFImage::BackgroundRGB() { return Header_->BackgroundRGB(); }

int TGIFImage::LogicalWidth() const { return Header_ != nullptr ? Header_->Width() : 0; }
int TGIFImage::LogicalHeight() const { return Header_ != nullptr ? Header_->Height() : 0; }

void TGIFImage::SetLogicalWidth(int value) {
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    const TGIFSubImage* frame = Images_->Frame(i);
    if (frame->FrameLeft() + frame->FrameWidth() > value)
      RaiseGIFError(GIFMessage::ScreenWidthTooSmall);
  }
  if (value != Header_->Width()) {
    Header_->SetWidth(static_cast<uint16_t>(value));
    ReleaseBitmap();
    NotifyChanged();
  }
}

void TGIFImage::SetLogicalHeight(int value) {
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    const TGIFSubImage* frame = Images_->Frame(i);
    if (frame->FrameTop() + frame->FrameHeight() > value)
      RaiseGIFError(GIFMessage::ScreenHeightTooSmall);
  }
  if (value != Header_->Height()) {
    Header_->SetHeight(static_cast<uint16_t>(value));
    ReleaseBitmap();
    NotifyChanged();
  }
}

void TGIFImage::GrowScreenToFrames() {
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    const TGIFSubImage* frame = Images_->Frame(i);
    // An edge beyond 65535 cannot be expressed in the 16-bit screen fields: it is capped there.
    const int right = std::min(frame->FrameLeft() + frame->FrameWidth(), 0xFFFF);
    const int bottom = std::min(frame->FrameTop() + frame->FrameHeight(), 0xFFFF);
    if (right > Header_->Width()) Header_->SetWidth(static_cast<uint16_t>(right));
    if (bottom > Header_->Height()) Header_->SetHeight(static_cast<uint16_t>(bottom));
  }
}

void TGIFImage::LoadFromStream(TStream& stream) {
  ReportProgress(this, psStarting, 0, false, TRect{}, GIFMessage::Loading);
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
  } catch (...) {
    ReportProgress(this, psEnding, 0, true, TRect{}, GIFMessage::Loading);
    throw;
  }
  ReportProgress(this, psEnding, 100, true, TRect{}, GIFMessage::Loading);
}

void TGIFImage::SaveToStream(TStream& stream) {
  ReportProgress(this, psStarting, 0, false, TRect{}, GIFMessage::Saving);
  try {
    Header_->SaveToStream(stream);
    Images_->SaveToStream(stream);
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
  } catch (...) {
    ReportProgress(this, psEnding, 0, true, TRect{}, GIFMessage::Saving);
    throw;
  }
  ReportProgress(this, psEnding, 100, true, TRect{}, GIFMessage::Saving);
}

bool TGIFImage::WantsDither() const {
  return (DrawFlags_ & drawDither) && (!(DrawFlags_ & drawAutoDither) || DisplayNeedsDither);
}

HPALETTE TGIFImage::PaletteHandle() {
  // The first frame without a table of its own asks the image again: that loop means there is
  // no palette source at all.
  if (InPaletteQuery_) RaiseGIFError(GIFMessage::NoColorTable);
  InPaletteQuery_ = true;
  const auto clear = ScopeExit([this] { InPaletteQuery_ = false; });
  if (ScreenBitmap_ != nullptr && ScreenBitmap_->Palette() != nullptr)
    return ScreenBitmap_->Palette();
  if (Palette_ != nullptr) return Palette_.get();
  if (WantsDither()) {
    Palette_.reset(BuildWebPalette());
    return Palette_.get();
  }
  if (Header_->GlobalTable()->ColorCount() > 0) {
    Palette_.reset(Header_->GlobalTable()->MakePalette());
    return Palette_.get();
  }
  if (!IsEmpty()) return Images_->Frame(0)->PaletteHandle();
  return nullptr;
}

void TGIFImage::SetPaletteHandle(HPALETTE palette) {
  if (palette == Palette_.get()) return;
  Palette_.reset(palette);
  const bool bitmapStale = ScreenBitmap_ != nullptr && ScreenBitmap_->Palette() != palette;
  if (bitmapStale) {
    ReleaseBitmap();
    PaletteModified = true;
    NotifyChanged();
  }
}

void TGIFImage::SetDrawFlags(DrawFlagSet options) {
  if (options == DrawFlags_) return;
  if (MainPainter_ != nullptr) MainPainter_->RequestStop();
  DrawFlags_ = options;
  DropRenderings();
  NotifyChanged();
}

void TGIFImage::SetAnimated(bool on) {
  SetDrawFlags(on ? DrawFlags_ | drawAnimate : DrawFlags_ & ~drawAnimate);
}

void TGIFImage::DropRenderings() {
  ReleaseBitmap();
  SetPaletteHandle(nullptr);
  for (int i = 0; i < Images_->ItemCount(); ++i) {
    TGIFSubImage* frame = Images_->Frame(i);
    frame->ReplaceBitmap(nullptr);
    frame->SetPaletteHandle(nullptr);
  }
  if (Header_->GlobalTable()->ColorCount() == 0 && Images_->ItemCount() == 1) {
    TGIFSubImage* frame = Images_->Frame(0);
    Header_->GlobalTable()->AssignFrom(frame->LocalColorTable());
    frame->LocalColorTable()->Reset();
  }
}

int TGIFImage::AddFrame(TPersistent* source) {
  std::unique_ptr<TGIFItem> frame;
  if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    auto imported = std::make_unique<TGIFSubImage>(this);
    imported->AssignFrom(graphic);  // destroyed again when the import fails
    frame = std::move(imported);
  } else if (auto* subImage = dynamic_cast<TGIFSubImage*>(source)) {
    frame.reset(subImage);
  } else {
    RaiseGIFError(GIFMessage::ObjectTypeNotSupported);
  }
  const int index = Images_->Append(std::move(frame));
  ReleaseBitmap();
  NotifyChanged();
  return index;
}

void TGIFImage::AssignFrom(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    Reset();
    return;
  }
  if (const auto* image = dynamic_cast<const TGIFImage*>(source)) {
    Reset();
    OnProgress = image->OnProgress;
    OnWarningMessage = image->OnWarningMessage;
    // The handlers borrowed from the source are cleared on every way out.
    const auto clear = ScopeExit([this] {
      OnWarningMessage = nullptr;
      OnProgress = nullptr;
    });
    ReportProgress(this, psStarting, 0, false, TRect{}, GIFMessage::Copying);
    try {
      Header_->AssignFrom(image->GIFHeader());
      DecodeBudget_ = image->DecodeBudget_;
      PainterPriority = image->PainterPriority;
      BackdropColor = image->BackdropColor;
      DrawFlags_ = image->DrawFlags_;
      ReductionMethod = image->ReductionMethod;
      DitherKind = image->DitherKind;
      StillFrame = image->StillFrame;
      OnPaintBegin = image->OnPaintBegin;
      OnFramePaint = image->OnFramePaint;
      OnFramePainted = image->OnFramePainted;
      OnLoopRestart = image->OnLoopRestart;
      OnPaintEnd = image->OnPaintEnd;
      const int count = image->Frames()->ItemCount();
      for (int i = 0; i < count; ++i) {
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->AssignFrom(image->Frames()->Frame(i));
        AddFrame(frame.release());
        ReportProgress(this, psRunning, MulDiv(i + 1, 100, count), false, TRect{},
                       GIFMessage::Copying);
      }
      GrowScreenToFrames();
    } catch (...) {
      ReportProgress(this, psEnding, 0, false, TRect{}, GIFMessage::Copying);
      throw;
    }
    ReportProgress(this, psEnding, 100, false, TRect{}, GIFMessage::Copying);
    return;
  }
  Reset();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->AssignFrom(source);
  } catch (const EConvertError&) {
    frame.reset();
    TGraphic::AssignFrom(source);
    return;
  }
  AddFrame(frame.release());
}

void TGIFImage::CopyTo(TPersistent* dest) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    TBitmap* still = const_cast<TGIFImage*>(this)->AcquireBitmap();
    if (still != nullptr)
      bitmap->Assign(*still);
    else
      bitmap->SetSize(0, 0);
    return;
  }
  TGraphic::CopyTo(dest);
}

TBitmap* TGIFImage::PrepareBitmap() {
  if (ScreenBitmap_ != nullptr) return ScreenBitmap_.get();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->OnChange = [this](TObject*) { NotifyChanged(); };
  bitmap->SetPalette(PaletteHandle());
  bitmap->SetHeight(LogicalHeight());
  bitmap->SetWidth(LogicalWidth());
  ScreenBitmap_ = std::move(bitmap);
  return ScreenBitmap_.get();
}

TBitmap* TGIFImage::AcquireBitmap() {
  if (IsEmpty()) return nullptr;
  if (ScreenBitmap_ != nullptr) return ScreenBitmap_.get();
  TGIFSubImage* first = Images_->Frame(0);
  const bool covers =
      first->FrameWidth() == LogicalWidth() && first->FrameHeight() == LogicalHeight();
  // The first frame's bitmap, and its 8-bit copy or a screen-sized device bitmap.
  CheckDrawBytes(FrameBitmapBytes(0) +
                 (covers ? FrameBitmapBytes(0) : ScreenBytes(LogicalWidth(), LogicalHeight())));
  auto bitmap = std::make_unique<TBitmap>();
  if (covers) {
    TBitmap* rendered = first->RenderedBitmap();
    if (rendered != nullptr) bitmap->Assign(*rendered);
  } else {
    bitmap->SetPalette(PaletteHandle());
    bitmap->SetHeight(LogicalHeight());
    bitmap->SetWidth(LogicalWidth());
    first->DrawOn(bitmap->Canvas(), TRect{0, 0, LogicalWidth(), LogicalHeight()}, false, false);
  }
  bitmap->OnChange = [this](TObject*) { NotifyChanged(); };
  ScreenBitmap_ = std::move(bitmap);
  return ScreenBitmap_.get();
}

void TGIFImage::ReleaseBitmap() {
  // A stopped painter draws nothing more, also no step it handed over before, so the bitmap it
  // paints on can go at once.
  if (MainPainter_ != nullptr) MainPainter_->RequestStop();
  ScreenBitmap_.reset();
}

namespace {

// How long one wait for the painters' hand-offs lasts before the waiting loop looks again at
// what it waits for. A step arriving ends the wait at once.
constexpr uint32_t kServeSliceMs = 50;

// The main thread's part while it waits for painters: run what they handed over (their paints,
// events and retirements), waiting for the next hand-off when none is there. Other threads can
// only give the painters time.
void ServePainters() {
  if (IsMainThread())
    CheckSynchronize(kServeSliceMs);
  else
    Sleep(0);
}

}  // namespace

void TGIFImage::RenderTo(TCanvas& canvas, const TRect& rect) {
  // An empty rectangle shows nothing; without this test an animation would still be started on
  // the screen bitmap, whose rectangle is never empty.
  if (InDraw || IsEmpty() || rect.Left >= rect.Right || rect.Top >= rect.Bottom) return;
  // A handler run from here (a painter playing in this call, or one served while the first frame
  // is awaited) may destroy the image: from then on nothing of it is touched.
  const std::shared_ptr<TLife> life = Life_;
  InDraw = true;
  const auto clear = ScopeExit([this, &life] {
    if (life->Alive.load()) InDraw = false;
  });

  const int count = Images_->ItemCount();
  if (count == 1 || !(DrawFlags_ & drawAnimate)) {
    const int index = StillFrame >= 0 && StillFrame < count ? StillFrame : 0;
    CheckDrawBytes(FrameBitmapBytes(index));
    Images_->Frame(index)->DrawOn(canvas, rect, DrawFlags_ & drawTransparent,
                                  DrawFlags_ & drawTile);
    return;
  }
  if (ScreenBitmap_ != nullptr && !(DrawFlags_ & drawDirect)) {
    PaintTiles(canvas, rect, AcquireBitmap());
    return;
  }

  TThreadList<TGIFPainter*>::TLock lock(life->Registry);
  if (MainPainter_ != nullptr && MainPainter_->TargetCanvas() == &canvas &&
      MainPainter_->TargetRect() == rect)
    return;  // it goes on painting there
  // Refused before anything is stopped or made.
  CheckDrawBytes(RenderBytes(rect));
  StopMainPainter();
  if (!life->Alive.load()) return;

  TCanvas* surface = &canvas;
  TRect area = rect;
  if (!(DrawFlags_ & drawDirect)) {
    // The animation is composed on the screen bitmap, which starts as what the canvas shows.
    surface = &PrepareBitmap()->Canvas();
    area = TRect{0, 0, LogicalWidth(), LogicalHeight()};
    surface->CopyRect(area, canvas, rect);
  }
  LaunchPainter(&MainPainter_, *surface, DrawFlags_, area);
  if (!life->Alive.load()) return;
  if (MainPainter_ == nullptr) return;  // nothing launched, or a non-threaded run is over
  MainPainter_->Launch();
  if (DrawFlags_ & drawDirect) return;

  // The first frame is painted on this thread, through the queue, without any delay.
  while (life->Alive.load() && MainPainter_ != nullptr && !MainPainter_->StopRequested() &&
         !MainPainter_->HasPainted())
    ServePainters();
  if (!life->Alive.load()) return;
  PaintTiles(canvas, rect, AcquireBitmap());
}

void TGIFImage::PaintTiles(TCanvas& canvas, const TRect& rect, TBitmap* bitmap) {
  if (bitmap == nullptr) return;
  if (!(DrawFlags_ & drawTile)) {
    canvas.StretchDraw(rect, *bitmap);
    return;
  }
  const int width = LogicalWidth();
  const int height = LogicalHeight();
  ForEachTile(rect, 0, 0, width, height, width, height,
              [&](const TRect& tile) { canvas.StretchDraw(tile, *bitmap); });
}

TGIFPainter* TGIFImage::LaunchPainter(TGIFPainter** slot, TCanvas& canvas, DrawFlagSet flags,
                                      const TRect& rect) {
  if (IsEmpty() || rect.Left >= rect.Right || rect.Top >= rect.Bottom) {
    if (slot != nullptr) *slot = nullptr;
    return nullptr;
  }
  if (Images_->ItemCount() == 1) flags &= static_cast<DrawFlagSet>(~(drawThreaded | drawAnimate));
  CheckDrawBytes(PainterBytes(flags, rect.Width(), rect.Height()) +
                 (ScreenBitmap_ != nullptr
                      ? ScreenBytes(ScreenBitmap_->Width(), ScreenBitmap_->Height())
                      : 0));
  auto* painter = new TGIFPainter(this, flags, rect, &canvas, slot);
  Life_->Registry.Add(painter);
  painter->OnPaintBegin = OnPaintBegin;
  painter->OnFramePaint = OnFramePaint;
  painter->OnFramePainted = OnFramePainted;
  painter->OnLoopRestart = OnLoopRestart;
  painter->OnPaintEnd = OnPaintEnd;
  if (flags & drawThreaded) {
    painter->SetPriority(
        static_cast<TThreadPriority>(std::min<int>(PainterPriority, tpTimeCritical)));
    return painter;
  }
  // Plays the whole animation here; the painter retires and deletes itself at its end, and
  // raises the error its run caught. A handler may destroy the image meanwhile, and its own slot
  // with it.
  const std::shared_ptr<TLife> life = Life_;
  TGIFPainter** const ownSlot = &MainPainter_;
  painter->RunAnimation();
  if (slot != nullptr && (life->Alive.load() || slot != ownSlot)) *slot = nullptr;
  return nullptr;
}

void TGIFImage::StopMainPainter() {
  const std::shared_ptr<TLife> life = Life_;
  for (;;) {
    {
      TThreadList<TGIFPainter*>::TLock lock(life->Registry);
      TGIFPainter* painter = MainPainter_;
      if (painter == nullptr) break;
      painter->RequestStop();
      // A non-threaded painter runs further up this thread's stack and ends when control
      // returns to it; so does a threaded one whose handler is running there.
      if (!painter->Threaded() || painter->InMainThreadStep()) break;
    }
    // Its retirement (which clears MainPainter) arrives through the queue.
    ServePainters();
    if (!life->Alive.load()) return;  // destroyed by a handler served here
  }
  ReleaseBitmap();
}

void TGIFImage::HaltPainters() {
  const std::shared_ptr<TLife> life = Life_;
  const auto release = ScopeExit([this, &life] {
    if (life->Alive.load()) ReleaseBitmap();
  });
  for (;;) {
    int waitFor = 0;
    {
      TThreadList<TGIFPainter*>::TLock lock(life->Registry);
      std::vector<TGIFPainter*>& painters = lock.Items();
      for (auto it = painters.rbegin(); it != painters.rend(); ++it) {
        (*it)->RequestStop();
        if ((*it)->Threaded() && !(*it)->InMainThreadStep()) ++waitFor;
      }
    }
    if (waitFor == 0) break;
    ServePainters();
    if (!life->Alive.load()) return;  // destroyed by a handler served here
  }
}

void TGIFImage::SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette) {
  if (IsEmpty()) return;
  AcquireBitmap()->SaveToClipboardFormat(format, data, palette);
  TMemoryStream stream;
  SaveToStream(stream);
  THandle block = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(stream.Size()));
  if (block == nullptr) return;  // only the bitmap form is offered
  try {
    void* bytes = GlobalLock(block);
    std::memcpy(bytes, stream.Memory(), static_cast<size_t>(stream.Size()));
    GlobalUnlock(block);
    if (SetClipboardData(GIFClipboardFormat, block) == nullptr)
      RaiseGIFError(GIFMessage::ClipboardStoreFailed);
  } catch (...) {
    GlobalFree(block);
    throw;
  }
}

void TGIFImage::LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette) {
  if (data == nullptr) data = GetClipboardData(format);
  if (data != nullptr && format == GIFClipboardFormat && format != 0) {
    const void* bytes = GlobalLock(data);
    const auto unlock = ScopeExit([data] { GlobalUnlock(data); });
    TMemoryStream stream(bytes, GlobalSize(data));
    LoadFromStream(stream);
    return;
  }
  if (data != nullptr && format == CF_BITMAP) {
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    AssignFrom(&bitmap);
    return;
  }
  RaiseGIFError(GIFMessage::UnsupportedClipboardFormat);
}

}  // namespace gif2bmp
