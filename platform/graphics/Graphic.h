#pragma once
// TGraphic: the abstract picture that a TPicture holds and a TCanvas draws: size, palette,
// transparency, streams and files, clipboard form, change and progress notification.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Persistent.h"
#include "platform/core/Streams.h"
#include "platform/core/Types.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

class TCanvas;
class TGraphic;

// The "class" of a graphic: its name and a factory of empty instances. One static descriptor per
// class; classes are compared by the descriptor's address.
struct TGraphicClassInfo {
  const char* Name;
  std::unique_ptr<TGraphic> (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;

class TGraphic : public TPersistent {
 public:
  TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;
  std::string ClassName() const override { return "TGraphic"; }

  // The descriptor of the object's own class, so that a copy of the same class can be made.
  virtual TGraphicClass GraphicClass() const = 0;

  // Draws the graphic into rect of the canvas, scaled to it.
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual bool Empty() const = 0;

  // Same class and the same saved bytes; overrides may use their own notion of equality.
  virtual bool SameGraphic(TGraphic& other);

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // The graphic's data as a form stores it with the picture that holds it: by default read with
  // LoadFromStream and written with SaveToStream.
  virtual void ReadGraphicData(TStream& stream) { LoadFromStream(stream); }
  virtual void WriteGraphicData(TStream& stream) { SaveToStream(stream); }
  // Through a TFileStream opened for reading with other writers denied, or created anew.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  // Not owned by the caller; none by default.
  virtual HPALETTE Palette() const { return nullptr; }
  // The graphic keeps its own copy, if it keeps one at all.
  virtual void SetPalette(HPALETTE /*palette*/) {}

  virtual bool Transparent() const { return Transparent_; }
  // Sends the change notification when the flag changes.
  virtual void SetTransparent(bool value);

  // The clipboard form of the graphic. The caller owns the data block and the palette it gets
  // (either may be null). The base knows no form and raises EInvalidGraphic "Unsupported
  // clipboard format".
  virtual void SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette);
  // Reads the graphic from clipboard data; data and palette stay the caller's.
  virtual void LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette);

  // Sets Modified and calls OnChange with this graphic as sender (sender is who caused it).
  virtual void Changed(TObject* sender);
  // Calls OnProgress with these values when it is set.
  void Progress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                const TRect& rect, const std::string& message);

  bool Modified = false;
  bool PaletteModified = false;
  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  bool Transparent_ = false;
};

// The descriptor of a graphic class T whose default constructor makes an empty graphic; one per
// T (the name of the first call stays). Classes return it from GraphicClass().
template <class T>
TGraphicClass GraphicClassOf(const char* name) {
  static const TGraphicClassInfo info{
      name, []() -> std::unique_ptr<TGraphic> { return std::make_unique<T>(); }};
  return &info;
}

}  // namespace gif2bmp
