// The animation painter: the frame loop with its passes and loop extensions, the delayed waits
// with the overrun correction, composition by disposal method, and the hand-offs to the main
// thread.

#include "gif/graphic/GIFPainter.h"

#include <algorithm>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Exceptions.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/threads/Clock.h"
#include "platform/threads/Messages.h"
#include "platform/threads/ThreadList.h"

namespace gif2bmp {

namespace {

// A non-threaded painter sleeps in slices of at most this, emptying the message queue after each.
constexpr int64_t kPumpSliceMs = 100;

}  // namespace

TGIFPainter::TGIFPainter(TGIFImage* image, DrawFlagSet flags, const TRect& rect, TCanvas* canvas,
                         TGIFPainter** slot)
    : TThread(true),
      OwnerImage_(image),
      TargetCanvas_(canvas),
      TargetRect_(rect),
      DrawFlags_(flags),
      PlaybackSpeed_(image->PlaybackSpeed) {
  SetFreeOnTerminate(Threaded());
  // Runs on the main thread once the thread body has ended.
  OnTerminate = [this](TObject*) { Retire(); };

  const int frameCount = image->Frames()->ItemCount();
  // A negative speed never waits, so such a painter has nothing to wake.
  if ((flags & drawThreaded) && (flags & drawAnimate) && frameCount > 1 && PlaybackSpeed_ >= 0)
    WakeEvent_ = std::make_unique<TEvent>(false, false);

  if (image->BackdropColor != clNone)
    EffectiveBackdrop_ = ColorToRGB(image->BackdropColor);
  else if (image->GIFHeader()->GlobalTable()->ColorCount() > 0)
    EffectiveBackdrop_ = image->BackgroundRGB();
  else
    EffectiveBackdrop_ = ColorToRGB(clWindow);

  const TRestoringDisposals restoring = RestoringDisposals(*image->Frames());
  const bool restoresBackground = (flags & drawEraseEachLoop) != 0 || restoring.Background;
  const bool restoresPrevious = restoring.Previous;
  const TRect full{0, 0, rect.Width(), rect.Height()};
  if (restoresBackground && (flags & drawTransparent)) {
    Underlay_ = MakeBuffer();
    Underlay_->Canvas().CopyRect(full, *canvas, rect);
  }
  if (restoresBackground || restoresPrevious) {
    BackBuffer_ = MakeBuffer();
    BackBuffer_->Canvas().Brush.Color = EffectiveBackdrop_;
    BackBuffer_->Canvas().CopyRect(full, *canvas, rect);
    ScratchBuffer_ = MakeBuffer();
    ScratchBuffer_->Canvas().Brush.Color = EffectiveBackdrop_;
  }
  // Noted here, on the main thread, rather than on the painter thread when the run begins:
  // asking a canvas for its handle may create its device context.
  if (flags & drawValidateDC) WatchedDevice_ = canvas->Handle();

  OwnerSlot_ = slot;
  if (slot != nullptr) *slot = this;
  ++LiveCount_;
}

TGIFPainter::~TGIFPainter() {
  // A thread that never started has no termination callback.
  if (!Threaded()) Retire();
  --LiveCount_;
}

std::unique_ptr<TBitmap> TGIFPainter::MakeBuffer() const {
  auto buffer = std::make_unique<TBitmap>();
  buffer->SetSize(TargetRect_.Width(), TargetRect_.Height());
  buffer->Canvas().CopyMode = SRCCOPY;
  return buffer;
}

void TGIFPainter::Launch() {
  if (Threaded()) Resume();
}

void TGIFPainter::RequestStop() {
  Terminate();
  if (!Threaded()) return;
  if (WakeEvent_ != nullptr) WakeEvent_->SetEvent();
  SetPriority(tpNormal);
  // Also starts a painter that was never launched, so that it retires.
  if (Suspended()) Resume();
}

void TGIFPainter::CutLoose() {
  OwnerImage_.store(nullptr);
  OwnerSlot_ = nullptr;
}

template <class Step>
void TGIFPainter::Marshal(Step&& step) {
  if (StopRequested()) return;
  auto run = [this, &step] {
    // Checked again on the main thread: a step handed over before a stop request may arrive
    // after it, when the image may already have released the bitmap it would draw on.
    if (StopRequested()) return;
    ++StepDepth_;
    const auto leave = ScopeExit([this] { --StepDepth_; });
    step();
  };
  if (Threaded())
    Synchronize(run);  // blocks this thread until the main thread has run it; errors come back
  else
    run();
}

void TGIFPainter::FireHandler(const TNotifyEvent& handler) {
  if (handler) Marshal([&] { handler(this); });
}

void TGIFPainter::RunAnimation() {
  try {
    RunFrames();
  } catch (...) {
    // The terminated flag keeps every later step and event from running; WakeEvent stays as it
    // is, nobody waits on it any more.
    Terminate();
    CapturedFailure_ = std::current_exception();
  }
  if (Threaded()) return;  // Retire and the report of CapturedFailure follow on the main thread
  const std::exception_ptr failure = CapturedFailure_;
  delete this;
  if (failure) std::rethrow_exception(failure);
}

TGIFSubImage* TGIFPainter::CurrentFrame() const {
  TGIFImage* image = OwnerImage();
  const int index = FrameIndex();
  if (image == nullptr || index < 0 || index >= image->Frames()->ItemCount()) return nullptr;
  return image->Frames()->Frame(index);
}

void TGIFPainter::RunFrames() {
  if (StopRequested()) {
    FrameIndex_.store(-1);
    return;
  }
  FrameIndex_.store(0);
  FireHandler(OnPaintBegin);
  HasPainted_.store(false);
  int passesLeft = 1;
  int passStart = 0;
  bool loopFound = false;
  // A threaded run shows its first frame at once. A non-threaded one waits one unit first, which
  // empties the message queue once; at a speed of 0 or below that wait would grow to 12 s, so
  // there it starts at once as well.
  PendingDelay_ = Threaded() || PlaybackSpeed_ < 1 ? 0 : 1;
  PriorDisposal_ = disposeKeep;
  CycleStart_ = TimeGetTime();
  PreviousWait_ = 0;
  const bool threaded = Threaded();
  const bool loopForever = (DrawFlags_ & drawLoopForever) != 0;

  while ((passesLeft != 0 || loopForever) && !StopRequested()) {
    FrameIndex_.store(passStart);
    if (HasPainted()) FireHandler(OnLoopRestart);
    for (;;) {
      // The stop test comes first: a painter cut loose from its image must not look at it.
      if (StopRequested()) break;
      TGIFSubImage* frame = CurrentFrame();
      if (frame == nullptr || frame->IsEmpty()) break;  // an empty frame ends the pass

      WaitBeforeFrame(frame);
      if (StopRequested()) break;
      FireHandler(OnFramePaint);
      if (StopRequested()) break;

      // The first loop extension of the animation sets the passes; later ones are not obeyed.
      if (const TGIFAppExtNSLoop* loop = loopFound ? nullptr : LoopExtensionOf(*frame)) {
        loopFound = true;
        passesLeft = loop->LoopCount;
        if ((loop->LoopCount == 0 || loopForever) && threaded) passesLeft = -1;
        passStart = FrameIndex();
      }
      CurrentDisposal_ = FrameDisposal(*frame);

      if (BackBuffer_ != nullptr)
        Marshal([this] { ComposeFrame(); });
      else
        Marshal([this] { DrawFrameDirect(); });
      PriorDisposal_ = CurrentDisposal_;
      if (StopRequested()) break;

      PendingDelay_ = ShownDelay(*frame);
      if (PendingDelay_ > MaximumFrameDelay && !threaded) PendingDelay_ = MaximumFrameDelay;

      int painted = FrameIndex();
      FireHandler(OnFramePainted);
      if (StopRequested()) break;
      // Unless the handler chose the next frame itself.
      FrameIndex_.compare_exchange_strong(painted, painted + 1);
      if (!(DrawFlags_ & drawAnimate)) break;  // one frame only
    }
    if (passesLeft > 0) --passesLeft;
    if (!(DrawFlags_ & drawLoop) || !(DrawFlags_ & drawAnimate)) break;
  }
  FrameIndex_.store(-1);
  FireHandler(OnPaintEnd);
}

void TGIFPainter::WaitBeforeFrame(TGIFSubImage* frame) {
  const bool threaded = Threaded();
  if (PendingDelay_ < 1) {
    Sleep(0);
    return;
  }
  // Rendered before the clock is read, so that rendering time counts as part of the wait. It
  // runs on the main thread: rendering reports progress to the image's handler and may notify
  // changes, and the frame's caches belong to the main thread.
  Marshal([frame] { frame->RenderedBitmap(); });
  if (StopRequested()) return;

  const uint32_t started = TimeGetTime();
  bool infinite = false;
  if (PlaybackSpeed_ < 1) {
    if (threaded)
      infinite = true;
    else
      PendingDelay_ = int64_t{MaximumFrameDelay} * DelayUnitMs;
  } else {
    // Half of the time the last cycle spent outside its wait (painting, handlers, rendering) is
    // taken off this wait, so a slow machine keeps the pace without jumps.
    const int64_t overrun =
        (int64_t{TimeDiff(started, CycleStart_)} - PreviousWait_) / 2;  // truncates toward 0
    PendingDelay_ = MulDiv(PendingDelay_ * DelayUnitMs - overrun, 100, PlaybackSpeed_);
    PreviousWait_ = PendingDelay_;
  }
  CycleStart_ = started;

  if (threaded) {
    if (WakeEvent_ == nullptr) return;  // negative speed: frames follow each other at once
    if (!infinite && PendingDelay_ <= 0 && PlaybackSpeed_ != 0) return;
    const uint32_t timeout = infinite ? INFINITE : static_cast<uint32_t>(PendingDelay_);
    if (WakeEvent_->WaitFor(timeout) == wrSignaled) {
      // Cut short: the overrun correction starts afresh.
      PreviousWait_ = 0;
      CycleStart_ = TimeGetTime();
    }
    return;
  }

  if (PendingDelay_ < 1) PendingDelay_ = 1;
  uint32_t mark = TimeGetTime();
  while (PendingDelay_ > 0 && !StopRequested()) {
    Sleep(static_cast<uint32_t>(std::min(PendingDelay_, kPumpSliceMs)));
    const uint32_t now = TimeGetTime();
    PendingDelay_ -= TimeDiff(now, mark);
    mark = now;
    PumpMessages();
  }
}

void TGIFPainter::PumpMessages() {
  // The caller's thread is blocked in this painter, so it keeps the queues going: the messages
  // of its windows, and on the main thread the steps other painters hand to it.
  TMessage message;
  while (!StopRequested() && PeekMessage(message, true)) {
    if (message.Msg == WM_QUIT) {
      // Leave the quit request for the loop further up, and end this painter.
      PostQuitMessage(static_cast<int>(message.WParam));
      Terminate();
      break;
    }
    TranslateMessage(message);
    DispatchMessage(message);
  }
  if (!StopRequested() && IsMainThread()) CheckSynchronize(0);
}

void TGIFPainter::DrawFrameDirect() {
  TGIFSubImage* frame = CurrentFrame();
  if (frame == nullptr) return;
  frame->DrawOn(*TargetCanvas_, TargetRect_, DrawFlags_ & drawTransparent, DrawFlags_ & drawTile);
  HasPainted_.store(true);
}

void TGIFPainter::ComposeFrame() {
  if ((DrawFlags_ & drawValidateDC) && GetObjectType(WatchedDevice_) != OBJ_DC) {
    Terminate();
    return;
  }
  TGIFSubImage* frame = CurrentFrame();
  if (frame == nullptr) return;
  const bool eraseFirst = (DrawFlags_ & drawEraseEachLoop) && FrameIndex() == 0;
  const TRect full{0, 0, BackBuffer_->Width(), BackBuffer_->Height()};

  // BackBuffer always holds the picture the next frame is drawn on. A frame to be undone
  // (disposal 3) never enters it: it is drawn on the target directly while the target equals
  // BackBuffer (after a kept frame), otherwise on a fresh copy of BackBuffer. A frame 0 that
  // starts a new pass with its area erased counts as "target differs" too: the erase happens in
  // BackBuffer, and drawing on the target would keep the last pass's picture under the frame.
  TCanvas* surface = &BackBuffer_->Canvas();
  TRect area = full;
  bool present = true;
  bool fromBackBuffer = false;
  if (RestoresPrevious(CurrentDisposal_)) {
    if (RestoresAfterDisplay(PriorDisposal_) || eraseFirst) {
      surface = &ScratchBuffer_->Canvas();
      fromBackBuffer = true;
    } else {
      surface = TargetCanvas_;
      area = TargetRect_;
      present = false;
    }
  }

  HDC dc = surface->Handle();
  HPALETTE palette = frame->PaletteHandle();
  if (palette == nullptr) palette = GetStockDefaultPalette();
  const HPALETTE previousPalette = SelectPalette(dc, palette, false);
  auto selection = ScopeExit([dc, previousPalette] { SelectPalette(dc, previousPalette, false); });
  RealizePalette(dc);

  if (eraseFirst) EraseFrameArea();
  if (fromBackBuffer) ScratchBuffer_->Canvas().CopyRect(full, BackBuffer_->Canvas(), full);
  frame->DrawOn(*surface, area, DrawFlags_ & drawTransparent, DrawFlags_ & drawTile);
  if (present) {
    TargetCanvas_->CopyMode = SRCCOPY;
    TargetCanvas_->CopyRect(TargetRect_, *surface, area);
  }
  SelectPalette(dc, previousPalette, false);
  selection.Dismiss();
  if (RestoresBackground(CurrentDisposal_)) EraseFrameArea();
  HasPainted_.store(true);
}

void TGIFPainter::EraseFrameArea() {
  TGIFSubImage* frame = CurrentFrame();
  TGIFImage* image = OwnerImage();
  if (frame == nullptr || image == nullptr || BackBuffer_ == nullptr) return;
  TCanvas& back = BackBuffer_->Canvas();
  const int width = BackBuffer_->Width();
  const int height = BackBuffer_->Height();
  const TRect full{0, 0, width, height};
  const int screenWidth = image->LogicalWidth();
  const int screenHeight = image->LogicalHeight();
  const int left = frame->FrameLeft();
  const int top = frame->FrameTop();
  const int frameWidth = frame->FrameWidth();
  const int frameHeight = frame->FrameHeight();
  // The tile layout of DrawOn with Tile.
  const auto forEachTile = [&](auto&& action) {
    ForEachTile(full, left, top, screenWidth, screenHeight, frameWidth, frameHeight, action);
  };
  const bool tile = DrawFlags_ & drawTile;
  back.CopyMode = SRCCOPY;
  if ((DrawFlags_ & drawTransparent) && Underlay_ != nullptr) {
    TCanvas& under = Underlay_->Canvas();
    if (tile) {
      forEachTile([&](const TRect& r) { back.CopyRect(r, under, r); });
    } else {
      const TRect r = frame->ScaledRect(full);
      back.CopyRect(r, under, r);
    }
    return;
  }
  back.Brush.Color = EffectiveBackdrop_;
  if (tile && (frameWidth != screenWidth || frameHeight != screenHeight))
    forEachTile([&](const TRect& r) { back.FillRect(r); });
  else
    back.FillRect(frame->ScaledRect(full));
}

void TGIFPainter::Retire() {
  if (TGIFImage* image = OwnerImage()) {
    // A threaded run has no caller to raise its error to: it goes to the image's warning
    // handler, here on the main thread, outside the registry's lock, with the one severity the
    // library reports.
    if (CapturedFailure_ && Threaded()) {
      std::string message = GIFMessage::AnimationError;
      try {
        std::rethrow_exception(CapturedFailure_);
      } catch (const std::exception& error) {
        message = error.what();
      } catch (...) {
      }
      try {
        image->DispatchWarning(this, severityWarning, message);
      } catch (...) {
        // The painter retires whatever the handler does.
      }
    }
    TThreadList<TGIFPainter*>::TLock lock(image->PainterRegistry());
    if (OwnerSlot_ != nullptr && *OwnerSlot_ == this) *OwnerSlot_ = nullptr;
    auto& painters = lock.Items();
    painters.erase(std::remove(painters.begin(), painters.end(), this), painters.end());
    OwnerImage_.store(nullptr);
  }
  BackBuffer_.reset();
  ScratchBuffer_.reset();
  Underlay_.reset();
  WakeEvent_.reset();
}

}  // namespace gif2bmp
