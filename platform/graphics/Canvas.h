#pragma once
// TCanvas: drawing on a device context: rectangle copies with a copy mode, graphics drawn or
// stretched, solid fills, single pixels, change notification and a lock for shared canvases.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/core/Persistent.h"
#include "platform/core/Types.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

class TGraphic;

// A solid brush: the colour FillRect paints with (system colours are resolved when it paints).
struct TBrush {
  TColor Color = clWhite;
};

class TCanvas : public TPersistent {
 public:
  TCanvas() = default;
  ~TCanvas() override = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;
  std::string ClassName() const override { return "TCanvas"; }

  // The context drawn on, made ready by RequireHandle first (a bitmap's canvas makes its memory
  // context then, or takes its bitmap back into it). Without one it raises
  // EInvalidGraphicOperation "Canvas does not allow drawing".
  HDC Handle();
  // Draws into dc from now on; dc stays the caller's and must outlive its use here. This is how
  // a control's canvas is given the display context of its surface.
  void SetHandle(HDC dc);
  bool HandleAllocated() const { return Handle_ != nullptr; }

  // Copies src of source onto dest, stretched when the sizes differ, with CopyMode.
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& src);
  // The graphic at its own size with its top left corner at (x, y); empty graphics draw nothing.
  void Draw(int x, int y, TGraphic& graphic);
  // The graphic scaled to rect.
  void StretchDraw(const TRect& rect, TGraphic& graphic);
  // Paints rect (clipped to the surface) with Brush.Color, nearest entry on indexed surfaces.
  void FillRect(const TRect& rect);
  // The whole drawing surface; empty when the context has none.
  TRect ClipRect();
  // 0xFFFFFFFF outside the surface.
  TColor Pixels(int x, int y);
  void SetPixels(int x, int y, TColor color);

  // Calls OnChange with this canvas as sender. Every drawing operation ends with it.
  virtual void Changed();

  // Canvases are not thread safe: a thread that draws on a canvas another thread may use holds
  // the lock (recursive) for the duration.
  void Lock();
  void Unlock();
  bool TryLock();
  int LockCount() const { return LockCount_.load(); }

  // The raster operation of CopyRect and of bitmaps drawn on this canvas.
  uint32_t CopyMode = SRCCOPY;
  TBrush Brush;
  TNotifyEvent OnChange;

 protected:
  // Called by every Handle(): makes (SetHandle) or repairs the context.
  virtual void RequireHandle() {}

 private:
  HDC Handle_ = nullptr;  // not owned by the base (a bitmap canvas owns its own)
  std::recursive_mutex Mutex_;
  std::atomic<int> LockCount_{0};
};

// Locks a canvas for one scope.
class TCanvasLock {
 public:
  explicit TCanvasLock(TCanvas& canvas) : Canvas_(canvas) { Canvas_.Lock(); }
  ~TCanvasLock() { Canvas_.Unlock(); }
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

 private:
  TCanvas& Canvas_;
};

}  // namespace gif2bmp
