#pragma once
// A stand-in image for the tests of the frame layer: the model layer's FakeOwner with a frame list.
// Warnings are recorded as their texts; the decode budget is a plain field whose charges are
// counted; whether frames keep their loaded data is a plain field too.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/frames/GIFFrameOwner.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFItem.h"
#include "tests/support/FakeOwner.h"

namespace gif2bmp {

class FrameHost : public FakeOwnerOf<TGIFFrameOwner> {
 public:
  FrameHost(int width, int height) {
    Version = version89a;
    ResolutionBitCount = 8;
    IndexBitCount = 8;
    SetLogicalWidth(width);
    SetLogicalHeight(height);
  }
  ~FrameHost() { Frames_->DeleteAll(); }
  FrameHost(const FrameHost&) = delete;
  FrameHost& operator=(const FrameHost&) = delete;

  // Recorded by FakeOwner too; Warnings below keeps the texts alone.
  void DispatchWarning(TObject* sender, WarningSeverity severity,
                       const std::string& message) override {
    FakeOwnerOf::DispatchWarning(sender, severity, message);
    Warnings.push_back(message);
  }
  int FrameCount() const override { return Frames_->ItemCount(); }
  TGIFFrameItem* FrameItem(int index) const override { return Frames_->Frame(index); }

  TGIFImageList* Frames() const override { return Frames_.get(); }
  GIFCompression FrameEncoder() const override { return compressLZW; }
  bool IsPaletteModified() const override { return false; }
  void SetPaletteModified(bool) override {}
  bool WantsDither() const override { return false; }
  uint64_t DecodeBudget() const override { return Budget; }
  void ChargePixels(uint64_t bytes, int, int) override {
    if (bytes > Budget || Held > Budget - bytes) throw GIFException("over budget");
    Held += bytes;
  }
  void RefundPixels(uint64_t bytes) override { Held -= std::min(bytes, Held); }
  void ChargeLoadRendering(uint64_t, int, int) override {}
  bool KeepsLoadedCode() const override { return KeepCode; }

  // Reads frames from the stream until it ends, as the frame list does (no block in between).
  void LoadFrames(TStream& stream) {
    uint8_t next = 0;
    while (stream.Read(&next, 1) == 1 && next != 0x3B) {
      stream.Seek(-1, TSeekOrigin::soCurrent);
      auto frame = std::make_unique<TGIFSubImage>(this);
      frame->LoadFromStream(stream);
      Frames_->Append(std::move(frame));
    }
  }

  TGIFSubImage* AddFrame(int left, int top, int width, int height) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    TGIFSubImage* added = frame.get();
    Frames_->Append(std::move(frame));
    added->SetFrameBounds(left, top, width, height);
    return added;
  }

  std::vector<std::string> Warnings;  // the texts of the warnings, in the order they arrived
  uint64_t Budget = uint64_t{1} << 30;
  uint64_t Held = 0;  // bytes charged and not given back
  bool KeepCode = false;

 private:
  std::unique_ptr<TGIFImageList> Frames_ = std::make_unique<TGIFImageList>(this);
};

}  // namespace gif2bmp
