#pragma once
// The block sequence after the header: the frame list that reads blocks into frames and writes
// them back, and the trailer item.

#include <array>

#include "gif/frames/GIFFrameOwner.h"
#include "gif/model/GIFItem.h"
#include "platform/core/Arithmetic.h"

namespace gif2bmp {

class TGIFSubImage;

class TGIFImageList : public TGIFList {
 public:
  explicit TGIFImageList(TGIFFrameOwner* owner) : TGIFList(owner), FrameOwner_(owner) {}
  std::string ClassName() const override { return "TGIFImageList"; }

  TGIFFrameOwner* OwnerImage() const { return FrameOwner_; }

  TGIFSubImage* Frame(int index) const;
  // Reads blocks into frames until the trailer (left in the stream), the end of the stream, or a
  // block it does not know (warning "Unknown GIF block type"). The parent must be the image.
  void LoadFromStream(TStream& stream, TObject* parent) override;
  void SaveToStream(TStream& stream) override;

  // The most index bits of a frame's local colour table, 0 when no frame has one. Kept as frames
  // come and go and their tables change, so that the image's index bits, which every frame
  // without a table of its own is written with, cost no walk over the frames.
  int LocalIndexBits() const;
  void ItemTableResized(TGIFItem& item, const TGIFColorMap& table, int oldBits) override;

 protected:
  void ItemListed(TGIFItem& item) override;
  void ItemUnlisted(TGIFItem& item) override;

 private:
  void CountLocalBits(int bits, int change);

  TGIFFrameOwner* FrameOwner_;              // not owned
  std::array<int, 9> FramesByLocalBits_{};  // frames whose local table takes 0 .. 8 index bits
};

// ---- queries over the frames' extensions (each frame's own are in gif/model/GIFExtension.h)

// The index of the first frame that carries a loop extension (where every pass after the first
// starts), -1 when none does.
int FirstLoopFrame(const TGIFImageList& frames);

// Whether some frame's control extension (ControlDisposal) restores the background, and whether
// one restores the previous picture: what the painter keeps buffers for.
struct TRestoringDisposals {
  bool Background = false;
  bool Previous = false;
};
TRestoringDisposals RestoringDisposals(const TGIFImageList& frames);

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  std::string ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(TStream& stream) override;
  // A missing trailer is accepted silently; a wrong byte warns "Invalid Image trailer".
  void LoadFromStream(TStream& stream) override;
};

}  // namespace gif2bmp
