#pragma once
// Stand-ins for the image and its frames, for tests of the document model that link nothing above
// it: FakeOwner records what the items tell their image, FakeFrame holds what the extensions and
// colour tables reach through their frame. Neither knows how the real image or frame decide.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFrameItem.h"
#include "gif/model/GIFHeader.h"
#include "gif/model/GIFOwner.h"

namespace gif2bmp {

// An image with its own header; the settings it reports are plain fields, and every warning,
// progress report, change notification and palette drop it receives is recorded. Base is the owner
// interface it stands in for: TGIFOwner, or one derived from it for the tests of a higher layer,
// which add what that one asks (FrameHost).
template <class Base>
class FakeOwnerOf : public Base {
 public:
  struct Warning {
    std::string Message;
    WarningSeverity Severity;
    TObject* Sender;  // not owned
  };
  struct Progress {
    TObject* Sender;  // not owned
    TProgressStage Stage;
    int Percent;
    bool RedrawNow;
    TRect Rect;
    std::string Message;
  };

  FakeOwnerOf() = default;
  FakeOwnerOf(const FakeOwnerOf&) = delete;
  FakeOwnerOf& operator=(const FakeOwnerOf&) = delete;

  void DispatchWarning(TObject* sender, WarningSeverity severity,
                       const std::string& message) override {
    Warnings.push_back({message, severity, sender});
  }
  void ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                      const TRect& rect, const std::string& message) override {
    Reports.push_back({sender, stage, percent, redrawNow, rect, message});
  }
  void NotifyChanged() override { ++Changes; }

  GIFVersion RequiredVersion() const override { return Version; }
  int ResolutionBits() const override { return ResolutionBitCount; }
  int IndexBits() const override { return IndexBitCount; }
  int LogicalWidth() const override { return Header_->Width(); }
  int LogicalHeight() const override { return Header_->Height(); }
  void SetLogicalWidth(int value) override { Header_->SetWidth(static_cast<uint16_t>(value)); }
  void SetLogicalHeight(int value) override { Header_->SetHeight(static_cast<uint16_t>(value)); }
  TGIFHeader* GIFHeader() const override { return Header_.get(); }

  HPALETTE PaletteHandle() override { return Palette_.get(); }
  void SetPaletteHandle(HPALETTE palette) override {
    if (palette == nullptr) ++PaletteDrops;
    if (palette != Palette_.get()) Palette_.reset(palette);
  }

  int FrameCount() const override { return static_cast<int>(Frames.size()); }
  TGIFFrameItem* FrameItem(int index) const override {
    return Frames.at(static_cast<size_t>(index));
  }

  // The warning texts in the order they arrived.
  TStrings Messages() const {
    TStrings texts;
    for (const Warning& warning : Warnings) texts.push_back(warning.Message);
    return texts;
  }

  // What RequiredVersion, ResolutionBits and IndexBits answer.
  GIFVersion Version = version87a;
  int ResolutionBitCount = 0;
  int IndexBitCount = 0;
  std::vector<TGIFFrameItem*> Frames;  // not owned; they must outlive their listing here

  std::vector<Warning> Warnings;
  std::vector<Progress> Reports;
  int Changes = 0;
  int PaletteDrops = 0;  // SetPaletteHandle(nullptr) calls

 private:
  TPaletteOwner Palette_;
  // Declared last: its global table drops the palette above while it is destroyed.
  std::unique_ptr<TGIFHeader> Header_ = std::make_unique<TGIFHeader>(this);
};

using FakeOwner = FakeOwnerOf<TGIFOwner>;

// A frame with its own extensions, local colour table and one byte per pixel. Its pixels are
// plain indices in Pixels (no size or position).
class FakeFrame : public TGIFFrameItem {
 public:
  explicit FakeFrame(TGIFOwner* owner) : TGIFFrameItem(owner) {}
  // The extensions look for themselves in the list while they go, so they go first.
  ~FakeFrame() override { ExtensionList_->DeleteAll(); }
  FakeFrame(const FakeFrame&) = delete;
  FakeFrame& operator=(const FakeFrame&) = delete;
  std::string ClassName() const override { return "FakeFrame"; }

  TGIFExtensionList* Extensions() const override { return ExtensionList_.get(); }
  TGIFLocalColorMap* LocalColorTable() const { return LocalTable_.get(); }
  // The local table when it has entries, else the global one when it has entries, else the
  // local one: the choice every frame makes.
  TGIFColorMap* ActiveColorTable() const override {
    if (LocalTable_->ColorCount() > 0) return LocalTable_.get();
    TGIFColorMap* global = OwnerImage()->GIFHeader()->GlobalTable();
    return global->ColorCount() > 0 ? global : LocalTable_.get();
  }
  void CountPixelUsage(TColorUsage& histogram) const override {
    for (uint8_t pixel : Pixels) ++histogram[pixel];
  }
  void RemapPixelIndices(const TIndexMap& map) override {
    for (uint8_t& pixel : Pixels) pixel = map[pixel];
  }

  HPALETTE PaletteHandle() const { return Palette_.get(); }
  void SetPaletteHandle(HPALETTE palette) override {
    if (palette == nullptr) ++PaletteDrops;
    if (palette != Palette_.get()) Palette_.reset(palette);
  }

  void SaveToStream(TStream&) override {}
  void LoadFromStream(TStream&) override {}

  std::vector<uint8_t> Pixels;
  int PaletteDrops = 0;  // SetPaletteHandle(nullptr) calls

 private:
  TPaletteOwner Palette_;
  // After the palette: the local table drops it while it is destroyed.
  std::unique_ptr<TGIFLocalColorMap> LocalTable_ = std::make_unique<TGIFLocalColorMap>(this);
  std::unique_ptr<TGIFExtensionList> ExtensionList_ =
      std::make_unique<TGIFExtensionList>(OwnerImage());
};

}  // namespace gif2bmp
