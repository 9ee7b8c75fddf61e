#pragma once
// The composition rules of an animation, shared by the painter (which composes on bitmaps) and
// the command line's frame extraction (which composes on one 5-6-5 canvas): which disposal a
// frame is composed with and what each disposal leaves for the next frame.

#include <cstdint>

namespace gif2bmp {

class TGIFSubImage;

// GIF89a reserves the disposal values 4 to 7; such a frame stays, as with 0 and 1.
constexpr uint8_t KnownDisposal(uint8_t mode) { return mode > 3 ? 0 : mode; }

// Disposal 2: the frame's area goes back to what lay under the picture before the animation.
constexpr bool RestoresBackground(uint8_t disposal) { return disposal == 2; }
// Disposal 3: the frame is shown, then the picture goes back to what it was before the frame.
constexpr bool RestoresPrevious(uint8_t disposal) { return disposal == 3; }

// The disposal the frame is composed with: that of the last graphic control extension in front
// of it (a frame may carry several), 1 (the frame stays) without one.
uint8_t FrameDisposal(const TGIFSubImage& frame);

}  // namespace gif2bmp
