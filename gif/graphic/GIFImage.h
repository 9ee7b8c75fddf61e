#pragma once
// TGIFImage: the object that holds one GIF document (header, global colour table, frames) and
// receives the warnings and progress reports of every item in it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gif/model/GIFItem.h"
#include "platform/graphics/Gdi.h"

class TGIFHeader;

// The encoder that writes frames: LZW proper, or runs of one pixel that every LZW decoder reads.
enum GIFCompression : uint8_t { compressLZW = 0, compressRLE = 1 };
class TGIFImageList;

using TGIFWarning =
    std::function<void(TObject* sender, WarningSeverity severity, const std::string& message)>;

class TGIFImage : public TPersistent {
 public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;
  std::string ClassName() const override { return "TGIFImage"; }

  // Empties the image: no frames, an empty global table, a 0×0 screen.
  void Reset();
  bool IsEmpty() const;
  // Reads a whole GIF. On an error the stream is set back to where loading began and the frames
  // read so far stay.
  void LoadFromStream(TStream& stream);
  // Writes header, frames and trailer; "Unsupported GIF version" when there are no frames.
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // Widens the logical screen so that it holds every frame (no warning, no notification).
  void GrowScreenToFrames();

  TGIFHeader* GIFHeader() const { return Header_.get(); }
  TGIFImageList* Frames() const { return Images_.get(); }

  // Hands a warning to OnWarningMessage when it is assigned; otherwise drops it.
  void DispatchWarning(TObject* sender, WarningSeverity severity, const std::string& message);
  // Calls OnProgress with these values when it is assigned.
  void ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                      const TRect& rect, const std::string& message);
  // Marks the image modified and calls OnChange.
  void NotifyChanged();

  // The highest RequiredVersion among the frames; versionUnknown without frames.
  GIFVersion RequiredVersion() const;
  // The highest of the header's ResolutionBits and each local table's IndexBits - 1.
  int ResolutionBits() const;
  // The highest of the header's IndexBits and each local table's IndexBits.
  int IndexBits() const;

  int LogicalWidth() const;
  int LogicalHeight() const;
  // Refuse a size that would cut off a frame ("Image width too small for contained frames").
  void SetLogicalWidth(int value);
  void SetLogicalHeight(int value);

  HPALETTE PaletteHandle() const { return Palette_; }
  // Takes ownership of the palette (deleting the previous one); nullptr drops it.
  void SetPaletteHandle(HPALETTE palette);

  GIFCompression SaveEncoder = compressLZW;
  bool Modified = false;
  bool PaletteModified = false;
  TGIFWarning OnWarningMessage;
  TProgressEvent OnProgress;
  TNotifyEvent OnChange;

 private:
  std::unique_ptr<TGIFHeader> Header_;
  std::unique_ptr<TGIFImageList> Images_;
  HPALETTE Palette_ = nullptr;  // owned
};
