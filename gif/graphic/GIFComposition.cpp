/*
 * Plays frames one after another onto canvases owned by the caller, writing pixels already packed
 * in the canvas format. Each step disposes of the frame before, saves what lies under a frame that
 * must be undone, draws through a 256-entry colour table, and records the frame's area. That
 * record links one step to the next: it tells what to dispose of, and which areas to copy when the
 * canvas still holds an older picture. Clearing comes first, since drawing leaves transparent
 * pixels as they were.
 */
#include "gif/graphic/GIFComposition.h"

#include <algorithm>
#include <cstring>

#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFItem.h"

namespace gif2bmp {

namespace {

// Stride counts bytes, so the row offset is added before the cast to Pixel. On a bottom-up canvas
// of height 10, screen row 0 is memory row 9.
template <class Pixel>
Pixel* RowOf(const TGIFCanvas& canvas, int y) {
  const int row = canvas.BottomUp ? canvas.Height - 1 - y : y;
  return reinterpret_cast<Pixel*>(canvas.Pixels + canvas.Stride * static_cast<size_t>(row));
}

// Reading starts at the frame's first pixel, so span.Left and span.Top must be the frame's own
// corner; only the right and bottom edges may be clipped. Source rows therefore advance by the
// full FrameWidth, even when fewer pixels are drawn.
template <class Pixel>
void DrawRows(const TGIFSubImage& frame, const std::array<uint32_t, 256>& colors,
              const TGIFCompositor::TSpan& span, const TGIFCanvas& canvas) {
  // The table in the canvas's pixel type, so that the loops below copy one value per index.
  std::array<Pixel, 256> table;
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<Pixel>(colors[i]);
  const int transparent = TransparentIndexOrNone(frame);
  const int width = span.Right - span.Left;
  for (int y = span.Top; y < span.Bottom; ++y) {
    const uint8_t* source =
        frame.PixelData() + static_cast<size_t>(y - span.Top) * frame.FrameWidth();
    Pixel* target = RowOf<Pixel>(canvas, y) + span.Left;
    if (transparent < 0) {
      for (int x = 0; x < width; ++x) target[x] = table[source[x]];
    } else {
      for (int x = 0; x < width; ++x)
        if (source[x] != transparent) target[x] = table[source[x]];
    }
  }
}

template <class Pixel>
void FillRows(const TGIFCanvas& canvas, const TGIFCompositor::TSpan& span, uint32_t value) {
  for (int y = span.Top; y < span.Bottom; ++y)
    std::fill(RowOf<Pixel>(canvas, y) + span.Left, RowOf<Pixel>(canvas, y) + span.Right,
              static_cast<Pixel>(value));
}

}  // namespace

// Pack reads Format_, which is initialised before Backdrop_ because the class declares it earlier.
// The mask strips the alpha Pack sets, so backdrop pixels differ from drawn ones in the 8-bit
// formats.
TGIFCompositor::TGIFCompositor(int width, int height, TCanvasFormat format, TColor backdrop,
                               const TGIFColorMap* globalTable, int canvases,
                               TGIFFrameOwner* budget)
    : Width_(std::max(width, 0)),
      Height_(std::max(height, 0)),
      Format_(format),
      Backdrop_(Pack(backdrop & 0xFF, (backdrop >> 8) & 0xFF, (backdrop >> 16) & 0xFF) &
                (format == TCanvasFormat::Rgb565 ? 0xFFFFu : 0x00FFFFFFu)),
      GlobalTable_(globalTable),
      Budget_(budget),
      Spans_(static_cast<size_t>(std::max(canvases, 1))) {
  Charge(static_cast<uint64_t>(Spans_.size()) * CanvasStride(4) * static_cast<uint64_t>(Height_));
  if (GlobalTable_ != nullptr && GlobalTable_->ColorCount() > 0) {
    Colors(*GlobalTable_, SharedColors_);
    HaveSharedColors_ = true;
  }
}

TGIFCompositor::~TGIFCompositor() {
  if (Budget_ != nullptr) Budget_->RefundPixels(Charged_);
}

// Charged_ grows only after ChargePixels returns, so a charge that raises is not counted in the
// destructor's refund.
void TGIFCompositor::Charge(uint64_t bytes) {
  if (Budget_ == nullptr || bytes == 0) return;
  Budget_->ChargePixels(bytes, Width_, Height_);
  Charged_ += bytes;
}

// Rounds up to a multiple of the alignment: 5 pixels of Rgb565 take 10 bytes, which alignment 4
// makes 12.
size_t CanvasStride(int width, TCanvasFormat format, int rowAlignment) {
  const size_t bytes =
      static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(BytesPerPixel(format));
  const auto align = static_cast<size_t>(std::max(rowAlignment, 1));
  return (bytes + align - 1) / align * align;
}

TGIFCanvas TGIFCompositor::CanvasOver(uint8_t* pixels, size_t stride, bool bottomUp) const {
  return TGIFCanvas{pixels, Width_, Height_, stride, bottomUp};
}

// Rgb565 keeps the top 5, 6 and 5 bits: (255, 128, 0) gives 31 << 11 | 32 << 5 | 0 = 0xFC00. The
// 32-bit values have their first byte in the low bits, which yields the named byte order on a
// little-endian machine.
uint32_t TGIFCompositor::Pack(uint8_t r, uint8_t g, uint8_t b) const {
  switch (Format_) {
    case TCanvasFormat::Rgb565:
      return static_cast<uint32_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    case TCanvasFormat::Rgba8:
      return 0xFF000000u | uint32_t{b} << 16 | uint32_t{g} << 8 | r;
    case TCanvasFormat::Bgra8:
      return 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
  }
  return 0;
}

void TGIFCompositor::Colors(const TGIFColorMap& table, std::array<uint32_t, 256>& colors) const {
  // Indices past the table draw black, as in the frame's rendered bitmap.
  colors.fill(Pack(0, 0, 0));
  for (int i = 0; i < table.ColorCount() && i < 256; ++i) {
    const TGIFColor& c = table.Triples()[i];
    colors[static_cast<size_t>(i)] = Pack(c.Red, c.Green, c.Blue);
  }
}

// Walks the rows in memory order, since padding is the same for either orientation. Stride must be
// at least the used bytes, or the unsigned subtraction wraps.
void TGIFCompositor::Clear(const TGIFCanvas& canvas) const {
  if (Width_ == 0 || Height_ == 0) return;  // a canvas without pixels
  const size_t used = static_cast<size_t>(Width_) * static_cast<size_t>(BytesPerPixel(Format_));
  for (int y = 0; y < canvas.Height; ++y) {
    uint8_t* row = canvas.Pixels + canvas.Stride * static_cast<size_t>(y);
    std::memset(row + used, 0, canvas.Stride - used);
  }
  Fill(canvas, TSpan{0, 0, Width_, Height_}, Backdrop_);
}

void TGIFCompositor::Fill(const TGIFCanvas& canvas, const TSpan& span, uint32_t value) const {
  if (Format_ == TCanvasFormat::Rgb565)
    FillRows<uint16_t>(canvas, span, value);
  else
    FillRows<uint32_t>(canvas, span, value);
}

void TGIFCompositor::Draw(const TGIFSubImage& frame, const std::array<uint32_t, 256>& colors,
                          const TSpan& span, const TGIFCanvas& canvas) const {
  if (span.Empty() || frame.PixelData() == nullptr) return;
  if (Format_ == TCanvasFormat::Rgb565)
    DrawRows<uint16_t>(frame, colors, span, canvas);
  else
    DrawRows<uint32_t>(frame, colors, span, canvas);
}

// The buffer only grows, and only the growth is charged, before the resize. A refused charge thus
// leaves the earlier saved area and its pixels intact.
void TGIFCompositor::SaveArea(const TGIFCanvas& canvas, const TSpan& span) {
  const size_t pixel = static_cast<size_t>(BytesPerPixel(Format_));
  const size_t rowBytes = static_cast<size_t>(span.Right - span.Left) * pixel;
  const size_t bytes = rowBytes * static_cast<size_t>(span.Bottom - span.Top);
  if (bytes > SavedPixels_.size()) {
    Charge(bytes - SavedPixels_.size());
    SavedPixels_.resize(bytes);
  }
  Saved_ = span;
  for (int y = span.Top; y < span.Bottom; ++y)
    std::memcpy(&SavedPixels_[rowBytes * static_cast<size_t>(y - span.Top)],
                RowOf<uint8_t>(canvas, y) + static_cast<size_t>(span.Left) * pixel, rowBytes);
}

// Row length comes from Saved_, the same span SaveArea packed the pixels with, so the two must
// change together.
void TGIFCompositor::RestoreArea(const TGIFCanvas& canvas) const {
  const size_t pixel = static_cast<size_t>(BytesPerPixel(Format_));
  const size_t rowBytes = static_cast<size_t>(Saved_.Right - Saved_.Left) * pixel;
  for (int y = Saved_.Top; y < Saved_.Bottom; ++y)
    std::memcpy(RowOf<uint8_t>(canvas, y) + static_cast<size_t>(Saved_.Left) * pixel,
                &SavedPixels_[rowBytes * static_cast<size_t>(y - Saved_.Top)], rowBytes);
}

// Copies the areas of frames first to last from one canvas onto another: each area, or the
// rectangle around them all when that is less to copy.
void TGIFCompositor::CopyAreas(int first, int last, const TGIFCanvas& from,
                               const TGIFCanvas& to) const {
  const size_t pixel = static_cast<size_t>(BytesPerPixel(Format_));
  const auto copy = [&](const TSpan& span) {
    if (span.Empty()) return;
    const size_t bytes = static_cast<size_t>(span.Right - span.Left) * pixel;
    const size_t offset = static_cast<size_t>(span.Left) * pixel;
    for (int y = span.Top; y < span.Bottom; ++y)
      std::memcpy(RowOf<uint8_t>(to, y) + offset, RowOf<uint8_t>(from, y) + offset, bytes);
  };
  const auto area = [](const TSpan& span) {
    return span.Empty() ? 0 : int64_t{span.Right - span.Left} * (span.Bottom - span.Top);
  };
  // Frame numbers start at 1 and share slots: with 3 canvases, frame 4 overwrites frame 1's area.
  // Asking for a frame older than the ring would give a later frame's area.
  const auto spanOf = [&](int n) { return Spans_[static_cast<size_t>(n - 1) % Spans_.size()]; };
  // Starts inverted, so the first non-empty span replaces it whole. If every span is empty it
  // stays empty, and the copy below does nothing.
  TSpan around{Width_, Height_, 0, 0};
  int64_t separate = 0;
  for (int n = first; n <= last; ++n) {
    const TSpan span = spanOf(n);
    if (span.Empty()) continue;
    around = TSpan{std::min(around.Left, span.Left), std::min(around.Top, span.Top),
                   std::max(around.Right, span.Right), std::max(around.Bottom, span.Bottom)};
    separate += area(span);
  }
  // Two 10x10 areas at (0,0) and (5,0) total 200 pixels, but their 15x10 rectangle has 150, so one
  // copy wins. At (0,0) and (90,90) the rectangle has 10000, so each is copied alone.
  if (area(around) <= separate) {
    copy(around);
    return;
  }
  for (int n = first; n <= last; ++n) copy(spanOf(n));
}

void TGIFCompositor::Compose(const TGIFSubImage& frame, const TGIFCanvas& canvas, int held,
                             const TGIFCanvas& latest) {
  Step(frame, canvas, held, latest, /*eraseFirst=*/false);
}

void TGIFCompositor::Step(const TGIFSubImage& frame, const TGIFCanvas& canvas, int held,
                          const TGIFCanvas& latest, bool eraseFirst) {
  const int number = Composed_ + 1;
  // Frames without a table of their own draw with the global one; without that, with the first
  // frame's (the picture's palette is the first frame's then).
  const TGIFColorMap& local = *frame.LocalColorTable();
  // Raises before the canvas or any record of the previous frame is touched.
  if (!HaveSharedColors_) {
    if (local.ColorCount() == 0) RaiseGIFError(GIFMessage::NoColorTable);
    Colors(local, SharedColors_);
    HaveSharedColors_ = true;
  }
  // Left unfilled unless the frame has its own table; the reference below binds to it only in that
  // case.
  std::array<uint32_t, 256> own;
  if (local.ColorCount() > 0) Colors(local, own);
  const std::array<uint32_t, 256>& colors = local.ColorCount() > 0 ? own : SharedColors_;

  const uint8_t disposal = FrameDisposal(frame);
  // On a screen 100 wide, a frame at 90 of width 20 ends at 100; one at 120 gets Right 100 and
  // counts as empty.
  const TSpan span{frame.FrameLeft(), frame.FrameTop(),
                   std::min(frame.FrameLeft() + frame.FrameWidth(), Width_),
                   std::min(frame.FrameTop() + frame.FrameHeight(), Height_)};
  // An empty span saves nothing, so it must not ask for a restore, which would bring back an older
  // frame's saved pixels.
  const bool restoresPrevious = RestoresPrevious(disposal) && !span.Empty();
  // A frame that covers the whole screen without a transparent colour leaves nothing of the
  // canvas under it, and unless it is to be restored afterwards nothing under it is needed.
  const bool coversAll = !restoresPrevious && span.Left == 0 && span.Top == 0 &&
                         span.Right == Width_ && span.Bottom == Height_ &&
                         frame.PixelData() != nullptr && TransparentIndexOrNone(frame) < 0;
  // Copying starts at frame held itself, because its area may have changed when it was disposed
  // of. With two canvases, frame 3 on the canvas holding frame 1 copies the areas of frames 1 and
  // 2. Disposal follows the copy, as latest still shows the previous frame undisposed.
  if (number > 1 && !coversAll) {
    // Bring the canvas to the previous frame's picture, then dispose of that frame.
    if (held != number - 1) CopyAreas(std::max(held, 1), number - 1, latest, canvas);
    if (PreviousRestores_)
      RestoreArea(canvas);
    else if (RestoresBackground(PreviousDisposal_) && !Previous_.Empty())
      Fill(canvas, Previous_, Backdrop_);
  }
  // Erasing precedes the save, so a frame of disposal 3 later gives back the backdrop, not the
  // last pass's pixels.
  if (eraseFirst && !coversAll && !span.Empty()) Fill(canvas, span, Backdrop_);
  // Must run after the previous frame's disposal and before Draw, or the saved pixels would
  // include one of the two frames.
  if (restoresPrevious) SaveArea(canvas, span);
  Draw(frame, colors, span, canvas);
  // These records are replaced only now because the disposal above needed the old ones. If the
  // save's charge raises, they still describe the frame before.
  Spans_[static_cast<size_t>(number - 1) % Spans_.size()] = span;
  Previous_ = span;
  PreviousDisposal_ = disposal;
  PreviousRestores_ = restoresPrevious;
  Composed_ = number;
}

}  // namespace gif2bmp
