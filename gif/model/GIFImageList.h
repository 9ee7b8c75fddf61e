#pragma once
// The block sequence after the header: the frame list that reads blocks into frames and writes
// them back, and the trailer item.

#include "gif/model/GIFItem.h"

class TGIFSubImage;

class TGIFImageList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFImageList"; }

  TGIFSubImage* Frame(int index) const;
  // Reads blocks into frames until the trailer (left in the stream), the end of the stream, or a
  // block it does not know (warning "Unknown GIF block type"). The parent must be the image.
  void LoadFromStream(TStream& stream, TObject* parent) override;
  void SaveToStream(TStream& stream) override;
};

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  std::string ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(TStream& stream) override;
  // A missing trailer is accepted silently; a wrong byte warns "Invalid Image trailer".
  void LoadFromStream(TStream& stream) override;
};

// a × b / c with a 64-bit intermediate, rounded to the nearest integer, halves away from zero.
int MulDiv(int64_t a, int64_t b, int64_t c);
