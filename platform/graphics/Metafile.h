#pragma once
// TMetafile: a picture kept as drawing commands (solid fills, single pixels, other graphics)
// over a size, recorded through a TMetafileCanvas and replayed, scaled, onto any canvas. It has
// no file format.

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

class TMetafile : public TGraphic {
 public:
  TMetafile();
  ~TMetafile() override;

  std::string ClassName() const override { return "TMetafile"; }
  static TGraphicClass StaticClass();
  TGraphicClass GraphicClass() const override { return StaticClass(); }

  int Width() const override { return Width_; }
  int Height() const override { return Height_; }
  // Zero width or height.
  bool Empty() const override { return Width_ == 0 || Height_ == 0; }
  // The size the commands are drawn at; the commands stay. A negative size raises
  // EInvalidGraphic "Invalid image size".
  void SetWidth(int width) override;
  void SetHeight(int height) override;
  void SetSize(int width, int height);

  // Replays the commands in the order they were recorded, each scaled from the metafile's size
  // to rect (fills and pixels are clipped to the metafile's bounds first). Pixels no command
  // touches keep what the canvas had; the canvas's brush colour is restored afterwards.
  void Draw(TCanvas& canvas, const TRect& rect) override;

  // There is no metafile file format: both raise EInvalidGraphic "Metafiles cannot be read or
  // written as files".
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // Same object, or both metafiles with the same size and no commands.
  bool SameGraphic(TGraphic& other) override;

  // Copies another metafile's size and commands (graphics drawn are shared, they never change).
  void AssignFrom(const TPersistent* source) override;
  // Drops every command; the size stays.
  void Clear();
  int CommandCount() const;

 private:
  friend class TMetafileCanvas;
  struct TCommand;
  void Record(TCommand command);

  int Width_ = 0;
  int Height_ = 0;
  std::vector<TCommand> Commands_;
};

// Records drawing onto a metafile: every call appends one command at once (the metafile's own
// coordinates, before any scaling).
class TMetafileCanvas {
 public:
  // metafile: not owned, must outlive the canvas.
  explicit TMetafileCanvas(TMetafile& metafile) : Metafile_(metafile) {}

  // Fills rect with Brush.Color (as it is now).
  void FillRect(const TRect& rect);
  void SetPixels(int x, int y, TColor color);
  // The graphic at its own size with its top left corner at (x, y); the metafile keeps a copy
  // (an empty graphic records nothing).
  void Draw(int x, int y, const TGraphic& graphic);

  TBrush Brush;

 private:
  TMetafile& Metafile_;
};

}  // namespace gif2bmp
