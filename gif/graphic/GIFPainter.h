#pragma once
// TGIFPainter: plays the animation of one TGIFImage onto one rectangle of one canvas, on a thread
// of its own (drawThreaded) or inside the call that starts it, and raises the five paint events.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "platform/core/Types.h"
#include "platform/graphics/Gdi.h"
#include "platform/threads/Event.h"
#include "platform/threads/Thread.h"

namespace gif2bmp {

class TBitmap;
class TCanvas;
class TGIFSubImage;

// Lifetime: nobody owns a painter. A threaded one deletes itself on its own thread after Retire
// ran on the main thread (free-on-terminate); a non-threaded one deletes itself at the end of
// RunAnimation. Only TGIFImage::LaunchPainter creates painters.
//
// Threads: the painter thread only decides, waits and reads the (unchanging) frame list. Every
// drawing step, every frame rendering and every event handler runs on the main thread through
// Marshal while the painter thread waits for it; Retire is the thread's termination callback and
// runs there too.
class TGIFPainter : public TThread {
 public:
  // Milliseconds per delay unit: the painter counts 12 ms per unit, not the 10 ms of GIF89a.
  static constexpr int DelayUnitMs = 12;
  // Units for a frame without a graphic control extension or with a delay of 0, and the least a
  // frame is shown for: the values ShownDelay takes them from, under the painter's names.
  static constexpr int DefaultFrameDelay = kDefaultFrameDelay;
  static constexpr int MinimumFrameDelay = kMinimumFrameDelay;
  // Upper bound of a delay for a painter without a thread (it blocks its caller meanwhile).
  static constexpr int MaximumFrameDelay = 1000;

  // Builds the painter with its thread suspended, its buffers made from what rect of canvas shows
  // now. canvas must outlive the painter's run (or the painter must be stopped before it goes).
  // slot, when given, is the owner's reference to this painter: set here, cleared by Retire.
  TGIFPainter(TGIFImage* image, DrawFlagSet flags, const TRect& rect, TCanvas* canvas,
              TGIFPainter** slot);
  ~TGIFPainter() override;

  // Starts the thread of a threaded painter; a non-threaded one is run by RunAnimation.
  void Launch();
  // Asks the painter to end as soon as possible: no event fires and nothing is drawn any more,
  // also for steps already handed to the main thread. Main thread only; any number of times,
  // also from inside the painter's own handlers.
  void RequestStop();
  bool StopRequested() const { return Terminated(); }
  // The frame loop. A non-threaded painter deletes itself at its end and then raises the error
  // its run caught, if any.
  void RunAnimation();

  // Not owned; none once retired or cut loose by the image's destruction.
  TGIFImage* OwnerImage() const { return OwnerImage_.load(); }
  // Not owned.
  TCanvas* TargetCanvas() const { return TargetCanvas_; }
  const TRect& TargetRect() const { return TargetRect_; }
  DrawFlagSet DrawFlags() const { return DrawFlags_; }
  bool Threaded() const { return DrawFlags_ & drawThreaded; }
  // The frame being shown; -1 before and after the run. An OnFramePainted handler may set it to
  // choose the next frame.
  int FrameIndex() const { return FrameIndex_.load(); }
  void SetFrameIndex(int index) { FrameIndex_.store(index); }
  bool HasPainted() const { return HasPainted_.load(); }
  // True while one of this painter's marshalled steps (a paint or a handler) runs on the main
  // thread: the painter thread is blocked on it, so the main thread must not wait for the painter
  // to end before that step has returned. Main thread only.
  bool InMainThreadStep() const { return StepDepth_ > 0; }
  // Detaches the painter from an image that is being destroyed: it never touches it again.
  // Main thread only, with the image's registry locked.
  void CutLoose();

  // Painters not yet destroyed, in the whole process. A threaded painter finishes on its own
  // thread after it retired; this tells when every one is gone (tests, program end).
  static int LiveCount() { return LiveCount_.load(); }

  // Copies of the image's handlers, made by LaunchPainter before the run; the sender is the
  // painter.
  TNotifyEvent OnPaintBegin;
  TNotifyEvent OnFramePaint;
  TNotifyEvent OnFramePainted;
  TNotifyEvent OnLoopRestart;
  TNotifyEvent OnPaintEnd;

  std::string ClassName() const override { return "TGIFPainter"; }

 protected:
  void Execute() override { RunAnimation(); }

 private:
  template <class Step>
  void Marshal(Step&& step);
  void FireHandler(const TNotifyEvent& handler);
  void RunFrames();
  // Waits out the previous frame's delay (pendingDelay_, in units) before the current frame.
  void WaitBeforeFrame(TGIFSubImage* frame);
  void PumpMessages();
  TGIFSubImage* CurrentFrame() const;
  void ComposeFrame();
  void DrawFrameDirect();
  void EraseFrameArea();
  void Retire();
  std::unique_ptr<TBitmap> MakeBuffer() const;

  std::atomic<TGIFImage*> OwnerImage_;  // not owned
  TCanvas* TargetCanvas_;               // not owned
  const TRect TargetRect_;
  const DrawFlagSet DrawFlags_;
  const int PlaybackSpeed_;
  TColor EffectiveBackdrop_ = clWhite;
  std::atomic<int> FrameIndex_{-1};
  std::atomic<bool> HasPainted_{false};
  // A DisposalMethod; the reserved values 4 to 7 are read as disposeUnspecified (KnownDisposal).
  uint8_t CurrentDisposal_ = disposeKeep;
  uint8_t PriorDisposal_ = disposeKeep;
  // Buffers of TargetRect's size; made on the main thread at construction, freed by Retire.
  std::unique_ptr<TBitmap> BackBuffer_;
  std::unique_ptr<TBitmap> ScratchBuffer_;
  std::unique_ptr<TBitmap> Underlay_;
  HDC WatchedDevice_ = nullptr;        // not owned; only compared
  TGIFPainter** OwnerSlot_ = nullptr;  // the owner's reference to this painter, not owned
  std::unique_ptr<TEvent> WakeEvent_;  // auto-reset; ends a frame wait early
  std::exception_ptr CapturedFailure_;
  int StepDepth_ = 0;  // main thread only

  // State of the run, painter thread only. PendingDelay_ holds the previous frame's delay in
  // units until WaitBeforeFrame turns it into milliseconds.
  int64_t PendingDelay_ = 0;
  uint32_t CycleStart_ = 0;
  int64_t PreviousWait_ = 0;

  static inline std::atomic<int> LiveCount_{0};
};

}  // namespace gif2bmp
