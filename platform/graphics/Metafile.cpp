/*
 * Keeps a picture as a list of drawing commands and plays it back at any size. A TMetafileCanvas
 * turns each drawing call into a command and hands it to Record, which appends it and reports the
 * change; Draw later walks the list in order, mapping every rectangle from the metafile's size to
 * the target. Copying a metafile copies the list but shares the recorded graphics. The size is
 * separate from the commands, so until both sides are non-zero commands are recorded but Draw
 * shows nothing.
 */
#include "platform/graphics/Metafile.h"

#include <algorithm>
#include <utility>

#include "platform/core/Exceptions.h"

namespace gif2bmp {

struct TMetafile::TCommand {
  enum class TKind : uint8_t { Fill, Pixel, Graphic };
  TKind Kind = TKind::Fill;
  TRect Area{};  // fill: the rectangle; pixel: its 1 × 1 square; graphic: where it goes
  // Used by fills and pixels; a graphic command leaves it at the default.
  TColor Color = clBlack;
  std::shared_ptr<TGraphic> Graphic;  // shared by copies of the metafile; never changed
};

namespace {

// v × to / from rounded down (also for coordinates left of or above the origin).
int ScaleCoordinate(int v, int from, int to) {
  // The product of two ints may need 64 bits. Division truncates towards zero, so a negative
  // result with a remainder is lowered by one: v = -1, from = 4, to = 2 gives n = -2, q = 0, then
  // -1.
  const int64_t n = int64_t{v} * to;
  int64_t q = n / from;
  if (n % from != 0 && n < 0) --q;
  return static_cast<int>(q);
}

// Rectangles that don't overlap give a right edge left of the left one (or bottom above top),
// which IsEmpty reports as empty.
TRect Intersect(const TRect& a, const TRect& b) {
  return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
              std::min(a.Bottom, b.Bottom));
}

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

}  // namespace

// Defined here, where TCommand is complete, because the vector of commands needs its full type to
// be destroyed.
TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

TGraphicClass TMetafile::StaticClass() { return GraphicClassOf<TMetafile>("TMetafile"); }

void TMetafile::SetWidth(int width) { SetSize(width, Height_); }
void TMetafile::SetHeight(int height) { SetSize(Width_, height); }

void TMetafile::SetSize(int width, int height) {
  if (width < 0 || height < 0) throw EInvalidGraphic("Invalid image size");
  if (width == Width_ && height == Height_) return;
  Width_ = width;
  Height_ = height;
  Changed(this);
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
  // Also keeps the divisors Width_ and Height_ above zero for ScaleCoordinate.
  if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
  const TRect bounds = Rect(0, 0, Width_, Height_);
  // Maps edges, not a position and a size, so areas that touch still touch after scaling: from
  // width 3 to 10 the edges 0, 1, 2, 3 land on 0, 3, 6, 10.
  auto map = [&](const TRect& r) {
    return Rect(rect.Left + ScaleCoordinate(r.Left, Width_, rect.Width()),
                rect.Top + ScaleCoordinate(r.Top, Height_, rect.Height()),
                rect.Left + ScaleCoordinate(r.Right, Width_, rect.Width()),
                rect.Top + ScaleCoordinate(r.Bottom, Height_, rect.Height()));
  };
  const TColor brush = canvas.Brush.Color;
  for (const TCommand& command : Commands_) {
    switch (command.Kind) {
      case TCommand::TKind::Fill:
      case TCommand::TKind::Pixel: {
        const TRect area = Intersect(command.Area, bounds);
        // Must come before the widening below, which would otherwise show pixels lying outside the
        // bounds.
        if (IsEmpty(area)) break;
        TRect target = map(area);
        // Shrunk to nothing: a pixel still shows, at the place it maps to.
        if (command.Kind == TCommand::TKind::Pixel && IsEmpty(target))
          target = Rect(target.Left, target.Top, target.Left + 1, target.Top + 1);
        canvas.Brush.Color = command.Color;
        canvas.FillRect(target);
        break;
      }
      case TCommand::TKind::Graphic:
        // Not clipped, so a graphic reaching past the metafile's bounds is mapped past rect as
        // well.
        canvas.StretchDraw(map(command.Area), *command.Graphic);
        break;
    }
  }
  canvas.Brush.Color = brush;
}

void TMetafile::LoadFromStream(TStream& /*stream*/) {
  throw EInvalidGraphic("Metafiles cannot be read or written as files");
}

void TMetafile::SaveToStream(TStream& /*stream*/) {
  throw EInvalidGraphic("Metafiles cannot be read or written as files");
}

bool TMetafile::SameGraphic(TGraphic& other) {
  if (&other == this) return true;
  const auto* metafile = dynamic_cast<const TMetafile*>(&other);
  return metafile != nullptr && metafile->Width_ == Width_ && metafile->Height_ == Height_ &&
         Commands_.empty() && metafile->Commands_.empty();
}

void TMetafile::AssignFrom(const TPersistent* source) {
  if (const auto* metafile = dynamic_cast<const TMetafile*>(source)) {
    if (metafile == this) return;
    Width_ = metafile->Width_;
    Height_ = metafile->Height_;
    // The lists are separate from here on: commands recorded later in one metafile don't show in
    // the other.
    Commands_ = metafile->Commands_;
    Changed(this);
    return;
  }
  TGraphic::AssignFrom(source);
}

int TMetafile::CommandCount() const { return static_cast<int>(Commands_.size()); }

void TMetafile::Clear() {
  Commands_.clear();
  Changed(this);
}

void TMetafile::Record(TCommand command) {
  Commands_.push_back(std::move(command));
  Changed(this);
}

void TMetafileCanvas::FillRect(const TRect& rect) {
  TMetafile::TCommand command;
  command.Kind = TMetafile::TCommand::TKind::Fill;
  command.Area = rect;
  command.Color = Brush.Color;
  Metafile_.Record(std::move(command));
}

void TMetafileCanvas::SetPixels(int x, int y, TColor color) {
  TMetafile::TCommand command;
  command.Kind = TMetafile::TCommand::TKind::Pixel;
  command.Area = Rect(x, y, x + 1, y + 1);
  command.Color = color;
  Metafile_.Record(std::move(command));
}

void TMetafileCanvas::Draw(int x, int y, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  // The copy is complete before anything is recorded, so a failed copy leaves the command list as
  // it was.
  std::shared_ptr<TGraphic> copy = graphic.GraphicClass()->Create();
  copy->AssignFrom(&graphic);
  TMetafile::TCommand command;
  command.Kind = TMetafile::TCommand::TKind::Graphic;
  command.Area = Rect(x, y, x + copy->Width(), y + copy->Height());
  command.Graphic = std::move(copy);
  Metafile_.Record(std::move(command));
}

}  // namespace gif2bmp
