#pragma once
// Small value types and event signatures shared by every layer: rectangles, points, progress
// stages and the change and progress handlers.
// Like everything the library installs, it lives in namespace gif2bmp.

#include <cstdint>
#include <functional>
#include <string>

namespace gif2bmp {

class TObject;

struct TPoint {
  int X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int left, int top, int right, int bottom) {
  return TRect{left, top, right, bottom};
}

enum TProgressStage : uint8_t { psStarting = 0, psRunning = 1, psEnding = 2 };

using TNotifyEvent = std::function<void(TObject* sender)>;
using TProgressEvent =
    std::function<void(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                       const TRect& rect, const std::string& message)>;

}  // namespace gif2bmp
