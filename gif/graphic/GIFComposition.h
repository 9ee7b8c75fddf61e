#pragma once
// TGIFCompositor: composes the frames of an animation, one after the other, onto pictures the
// caller owns, by the rules the painter plays them with: each frame's disposal (FrameDisposal:
// 2 gives its area back to the backdrop, 3 gives back what lay under it, every other value keeps
// it), its transparent colour (TransparentIndexOrNone), the part of it that lies on the screen,
// and the backdrop where no frame has drawn. It needs neither a painter nor a platform canvas:
// the frames come from a TGIFFrameReader or a loaded image.
//
// Threads: a compositor belongs to one thread; its canvases may be read by another thread
// between two calls that do not compose on them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif/frames/GIFFrameOwner.h"
#include "platform/graphics/Colors.h"

namespace gif2bmp {

class TGIFColorMap;
class TGIFSubImage;

// The pixel formats a compositor writes: 16-bit 5-6-5 (as gif2bmp's frame files), and 8 bits a
// channel in the byte orders R, G, B, A and B, G, R, A. The 8-bit formats give alpha 255 where a
// frame has drawn and 0 where the backdrop shows (never drawn, or given back by disposal 2); the
// colour there is the backdrop's.
enum class TCanvasFormat : uint8_t { Rgb565, Rgba8, Bgra8 };

constexpr int BytesPerPixel(TCanvasFormat format) {
  return format == TCanvasFormat::Rgb565 ? 2 : 4;
}

// Bytes of a row of width pixels: rowAlignment 4 gives a BMP file's rows (padded to whole 4-byte
// words).
size_t CanvasStride(int width, TCanvasFormat format, int rowAlignment = 1);

// A picture of the screen's size that the caller owns: Height rows of Width pixels, Stride bytes
// from one row to the next. BottomUp: the screen's last row comes first in memory (a BMP file's
// order).
struct TGIFCanvas {
  uint8_t* Pixels = nullptr;
  int Width = 0, Height = 0;
  size_t Stride = 0;
  bool BottomUp = false;
};

class TGIFCompositor {
 public:
  // Composes onto width x height canvases in format; backdrop is an RGB colour (0x00BBGGRR).
  // canvases: how many canvases the caller composes on in turn (frame n on canvas (n - 1) %
  // canvases): the compositor remembers that many frames' areas, to bring a canvas that holds an
  // older frame up to date. budget, when given, is charged for the canvases (as Stride x Height
  // bytes each, for CanvasStride) and for the area saved under frames of disposal 3, before they
  // are used; it raises EGIFDecodeBudget then, and is refunded when the compositor goes.
  // globalTable: the colours of frames without a table of their own (none: a frame's own or,
  // without one, the first frame's).
  TGIFCompositor(int width, int height, TCanvasFormat format, TColor backdrop,
                 const TGIFColorMap* globalTable, int canvases = 1,
                 TGIFFrameOwner* budget = nullptr);
  ~TGIFCompositor();
  TGIFCompositor(const TGIFCompositor&) = delete;
  TGIFCompositor& operator=(const TGIFCompositor&) = delete;

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  TCanvasFormat Format() const { return Format_; }
  // Bytes of a row of this compositor's canvases (the free CanvasStride for its width).
  size_t CanvasStride(int rowAlignment = 1) const {
    return gif2bmp::CanvasStride(Width_, Format_, rowAlignment);
  }
  // A canvas over pixels, which holds at least stride x Height bytes.
  TGIFCanvas CanvasOver(uint8_t* pixels, size_t stride, bool bottomUp = false) const;

  // Fills the canvas with the backdrop, and the padding at the end of each row with zeros: a
  // canvas on which no frame has been composed yet.
  void Clear(const TGIFCanvas& canvas) const;

  // Composes the next frame (number Composed() + 1) onto canvas. canvas holds the picture after
  // frame held (0: it was cleared), one of the last canvases frames; latest holds the picture
  // after the frame before this one and is only read (it may be canvas itself, when held is that
  // frame). Raises GIFException "No global or local color table defined" for a first frame
  // without colours. An empty frame draws nothing (the frame before it is disposed of all the
  // same).
  void Compose(const TGIFSubImage& frame, const TGIFCanvas& canvas, int held,
               const TGIFCanvas& latest);
  // The same on one canvas that holds every frame in turn.
  void Compose(const TGIFSubImage& frame, const TGIFCanvas& canvas) {
    Compose(frame, canvas, Composed_, canvas);
  }
  // Composes frame on one canvas as the first frame of a new pass of an animation that plays
  // again: after the frame before it is disposed of, frame's area goes back to the backdrop
  // before frame is drawn, as the painter's drawEraseEachLoop does (on by default). A player
  // that plays the frames in another order than the file's (a pass ended by an empty frame and
  // begun again) composes them one by one in the order it shows them.
  void ComposeNewPass(const TGIFSubImage& frame, const TGIFCanvas& canvas) {
    Step(frame, canvas, Composed_, canvas, /*eraseFirst=*/true);
  }
  int Composed() const { return Composed_; }

  // The part of a frame's area that lies on the screen.
  struct TSpan {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Empty() const { return Left >= Right || Top >= Bottom; }
  };

 private:
  void Step(const TGIFSubImage& frame, const TGIFCanvas& canvas, int held, const TGIFCanvas& latest,
            bool eraseFirst);
  void Charge(uint64_t bytes);
  uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) const;
  void Colors(const TGIFColorMap& table, std::array<uint32_t, 256>& colors) const;
  void CopyAreas(int first, int last, const TGIFCanvas& from, const TGIFCanvas& to) const;
  void Fill(const TGIFCanvas& canvas, const TSpan& span, uint32_t value) const;
  void SaveArea(const TGIFCanvas& canvas, const TSpan& span);
  void RestoreArea(const TGIFCanvas& canvas) const;
  void Draw(const TGIFSubImage& frame, const std::array<uint32_t, 256>& colors, const TSpan& span,
            const TGIFCanvas& canvas) const;

  const int Width_, Height_;
  const TCanvasFormat Format_;
  const uint32_t Backdrop_;  // in the canvas's format, alpha 0
  const TGIFColorMap* GlobalTable_;
  TGIFFrameOwner* Budget_;
  uint64_t Charged_ = 0;
  std::array<uint32_t, 256> SharedColors_{};
  bool HaveSharedColors_ = false;
  int Composed_ = 0;
  // The areas of the last frames (frame n's at (n - 1) % size) and what the last frame leaves
  // to the next.
  std::vector<TSpan> Spans_;
  TSpan Previous_;
  uint8_t PreviousDisposal_ = 1;
  bool PreviousRestores_ = false;
  // The pixels under the last frame of disposal 3, row after row.
  TSpan Saved_;
  std::vector<uint8_t> SavedPixels_;
};

}  // namespace gif2bmp
