#pragma once
// The octree quantiser: the palette of up to 256 colours that best stands for a picture's own
// colours, optionally framed by the platform's 20 static system colours. The caller owns every
// palette returned.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/color/DIB.h"
#include "platform/core/Persistent.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

// One node of the colour octree: a leaf stands for one palette colour and carries the sums of
// the pixels added to it; an inner node has up to eight children by octant.
class TOctreeNode : public TObject {
 public:
  std::string ClassName() const override { return "TOctreeNode"; }

  bool Terminal = false;
  // 64-bit: one leaf of a large flat picture passes 2^31 / 255 pixels (about 8.4 million).
  int64_t Hits = 0;
  int64_t SumRed = 0;
  int64_t SumGreen = 0;
  int64_t SumBlue = 0;
  TOctreeNode* NextReducible = nullptr;  // the next inner node of the level; not owned
  // Children by octant; all null for a leaf. Owned by the quantiser's node pool.
  std::array<TOctreeNode*, 8> Children{};
};

// Builds an octree of at most ColorLimit leaves from pixels. After every pixel the tree is cut
// back to ColorLimit leaves by merging the children of the most recently made inner node of the
// deepest level that has one, so the colours merged first are the closest ones.
class TColorQuantizer : public TObject {
 public:
  // Each colour level has one bit per component, so Depth is at most 8, and at least 1 for a
  // tree below the root; ColorLimit must fit the 256-entry table. Both are clamped here.
  TColorQuantizer(int32_t colorLimit, int32_t depth);
  ~TColorQuantizer() override;
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;
  std::string ClassName() const override { return "TColorQuantizer"; }

  // Adds every pixel of the reader's bitmap (24-bit layout), rows from the top. May be called
  // for several pictures: they all add to one tree.
  void AddImage(TDIBReader& reader);
  // Adds one row of width pixels given as blue, green, red byte triples, left to right, merging
  // after each pixel as AddImage does.
  void AddRow(const uint8_t* bgr, int width);
  // Adds one pixel below the root, making the nodes on its way; no merging. Answers the leaf that
  // counted it.
  TOctreeNode* InsertColor(uint8_t red, uint8_t green, uint8_t blue);
  // Turns the newest inner node of the deepest level that has one into a leaf carrying its
  // children's sums.
  void MergeDeepest();
  // Writes (blue, green, red, 0) per leaf, depth first in octant order, the component the sum
  // divided by Hits; at most 256 entries. Entries past the leaves are left as they are.
  void ReadColorTable(TRGBQuad* table) const;
  // A new palette of entries entries (1 to 256): the leaves' colours in tree order, then black;
  // every flags byte 0. The caller owns it.
  HPALETTE CreatePalette(int32_t entries) const;

  int32_t Leaves() const { return Leaves_; }
  int32_t ColorLimit() const { return ColorLimit_; }
  int32_t Depth() const { return Depth_; }
  // Null while no pixel was added.
  const TOctreeNode* Root() const { return Root_; }

  // The child of a node of the level (0 at the root) that a colour belongs to: bit 7 − level of
  // red, green and blue, red highest.
  static int Octant(uint8_t red, uint8_t green, uint8_t blue, int32_t level);

 private:
  TOctreeNode* NewNode(int32_t level);
  void FreeNode(TOctreeNode* node);
  // The leaf of a colour given by its interleaved bits (see AddRow), made on the way if needed.
  TOctreeNode* LeafOf(uint32_t interleaved);

  TOctreeNode* Root_ = nullptr;
  int32_t Leaves_ = 0;
  std::array<TOctreeNode*, 8> Reducible_{};  // per level, newest first; not owned
  int32_t ColorLimit_;
  int32_t Depth_;
  // The nodes live in blocks freed together with the quantiser; freed nodes are kept on a list
  // (linked through NextReducible) and made again from there.
  std::vector<std::unique_ptr<TOctreeNode[]>> Blocks_;
  int32_t BlockUsed_ = 0;
  TOctreeNode* FreeNodes_ = nullptr;
};

// Picture colours in a palette framed by the system colours (entries 10 to 245).
constexpr int32_t kFramedPictureColors = 236;

// A new 256-entry palette: entries 0 to 9 and 246 to 255 are the platform's 20 static colours
// (with their flags), entries 10 to 245 the quantiser's leaves in tree order, then black, flags
// 0. The caller owns it.
HPALETTE CreateFramedPalette(const TColorQuantizer& quantizer);

// The optimised palette of the reader's picture: colors entries (1 to 256) of its quantised
// colours, or with system colours 256 entries framing 236 quantised colours. The caller owns it.
HPALETTE BuildOptimizedPalette(TDIBReader& reader, int32_t colors, int32_t depth,
                               bool withSystemColors);
// As BuildOptimizedPalette over the bitmap, which is converted to 24 bits in place.
HPALETTE BuildBitmapPalette(TBitmap& bitmap, int32_t colors, int32_t depth, bool withSystemColors);

}  // namespace gif2bmp
