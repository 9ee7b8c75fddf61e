#pragma once
// TPicture: a container of one graphic of any registered class, loaded by file extension or
// clipboard format, and the process-wide registries of those classes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Persistent.h"
#include "platform/core/Types.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

class TBitmap;

// One registered file extension: as registered (without the dot), its description and class.
struct TFileFormat {
  std::string Extension;
  std::string Description;
  TGraphicClass GraphicClass = nullptr;
};

class TPicture : public TPersistent {
 public:
  TPicture() = default;
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
  std::string ClassName() const override { return "TPicture"; }

  // Owned by the picture; null when it holds none.
  TGraphic* Graphic() const { return Graphic_.get(); }
  // Keeps a copy of source: a new graphic of the source's class that copies it (AssignFrom).
  // Null empties the picture. When the copy fails the picture keeps what it held.
  void SetGraphic(const TGraphic* source);
  // The graphic as a bitmap; a graphic of another class (or none) is replaced by an empty
  // bitmap first.
  TBitmap* Bitmap();

  int Width() const;
  int Height() const;

  // Loads the file into a new graphic of the class registered for its extension (compared
  // without regard to case). An unknown extension raises EInvalidGraphic "Unknown picture file
  // extension (.%s)"; on any failure the picture keeps what it held.
  void LoadFromFile(const std::string& fileName);
  // Saves the graphic; nothing without one.
  void SaveToFile(const std::string& fileName);
  // A new graphic of the class registered for the format reads the data; an unregistered format
  // raises EInvalidGraphic "Unsupported clipboard format". Data and palette stay the caller's.
  void LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette);
  // The graphic's clipboard form (see TGraphic); outputs untouched without a graphic.
  void SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette);

  // A picture copies the other picture's graphic, a graphic is copied as by SetGraphic, null
  // empties the picture.
  void AssignFrom(const TPersistent* source) override;
  // A graphic of the same class as the picture's copies it.
  void CopyTo(TPersistent* dest) const override;

  // Calls OnChange with the picture as sender; the graphic's changes arrive here.
  virtual void Changed(TObject* sender);
  // Passes the graphic's progress reports on to OnProgress.
  void Progress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                const TRect& rect, const std::string& message);

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

  // ---- registries (shared by the process; TBitmap is registered for "bmp" and CF_BITMAP, TIcon
  // for "ico", TPngImage for "png", TJpegImage for "jpg" and "jpeg")

  // The class registered last for an extension is the one used.
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 TGraphicClass graphicClass);
  static void RegisterClipboardFormat(uint32_t format, TGraphicClass graphicClass);
  // Removes every file and clipboard registration of the class.
  static void UnregisterGraphicClass(TGraphicClass graphicClass);
  static bool SupportsClipboardFormat(uint32_t format);
  // The registered file formats in the order they were registered.
  static std::vector<TFileFormat> FileFormats();
  // The class for an extension (without the dot, any case); null when none is registered.
  static TGraphicClass FileFormatClass(const std::string& extension);

 private:
  // Takes ownership of graphic (may be null), hooks its events and notifies.
  void Adopt(std::unique_ptr<TGraphic> graphic);
  void Hook(TGraphic& graphic);

  std::unique_ptr<TGraphic> Graphic_;  // owned
};

}  // namespace gif2bmp
