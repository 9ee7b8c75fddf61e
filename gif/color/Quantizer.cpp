/*
 * Pixels go into an octree whose leaves gather sums, and the mean of each leaf becomes one palette
 * entry. AddRow finds or makes a pixel's leaf through LeafOf, adds the pixel and calls
 * MergeDeepest while there are too many leaves. Leaves_, the per-level Reducible_ lists and the
 * free list must change together, since merging relies on all three. Pixels have to be added
 * before a palette is made, because ReadColorTable reads the tree as it then stands.
 */
#include "gif/color/Quantizer.h"

#include <algorithm>

namespace gif2bmp {

namespace {

constexpr uint8_t kLevelMasks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr int32_t kBlockNodes = 512;
constexpr int32_t kTableEntries = 256;
constexpr int32_t kSystemColors = 20;
constexpr int32_t kSystemColorsLow = 10;  // entries 0 to 9; the other ten end the palette

// Bit i of v moved to bit 3 i: red, green and blue spread this way and shifted by 2, 1 and 0
// interleave into one word whose three bits at 3 (7 − level) are the colour's octant there.
constexpr std::array<uint32_t, 256> kSpread = [] {
  std::array<uint32_t, 256> spread{};
  for (uint32_t v = 0; v < 256; ++v)
    for (int bit = 0; bit < 8; ++bit) spread[v] |= ((v >> bit) & 1u) << (3 * bit);
  return spread;
}();

// At level 0 the octant is bits 21 to 23: bit 7 of each component spreads to bit 21, and red is
// shifted by two more, green by one. Pure red (255, 0, 0) thus gives octant 4 at every level.
uint32_t Interleave(uint8_t red, uint8_t green, uint8_t blue) {
  return kSpread[red] << 2 | kSpread[green] << 1 | kSpread[blue];
}

void AddPixel(TOctreeNode* leaf, uint8_t red, uint8_t green, uint8_t blue) {
  ++leaf->Hits;
  leaf->SumRed += red;
  leaf->SumGreen += green;
  leaf->SumBlue += blue;
}

// The palette's entries from the quantiser's colour table: count entries from first, black past
// the leaves, flags 0.
void PlaceQuantized(const TColorQuantizer& quantizer, TPaletteEntry* entries, int32_t first,
                    int32_t count) {
  // ReadColorTable leaves entries past the leaves untouched, so zeroing the table here is what
  // makes them black. Leaves beyond count are dropped.
  TRGBQuad table[kTableEntries] = {};
  quantizer.ReadColorTable(table);
  for (int32_t k = 0; k < count; ++k)
    entries[first + k] = {table[k].rgbRed, table[k].rgbGreen, table[k].rgbBlue,
                          table[k].rgbReserved};
}

}  // namespace

// ---- TColorQuantizer

TColorQuantizer::TColorQuantizer(int32_t colorLimit, int32_t depth)
    : ColorLimit_(std::clamp(colorLimit, 1, kTableEntries)), Depth_(std::clamp(depth, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() = default;

int TColorQuantizer::Octant(uint8_t red, uint8_t green, uint8_t blue, int32_t level) {
  const uint8_t mask = kLevelMasks[level];
  const int shift = 7 - level;
  return (((red & mask) >> shift) << 2) | (((green & mask) >> shift) << 1) |
         ((blue & mask) >> shift);
}

TOctreeNode* TColorQuantizer::NewNode(int32_t level) {
  TOctreeNode* node = FreeNodes_;
  if (node != nullptr) {
    // The list head must move on before the node is reset, because the reset clears the link it is
    // read from.
    FreeNodes_ = node->NextReducible;
    *node = TOctreeNode();
  } else {
    if (Blocks_.empty() || BlockUsed_ == kBlockNodes) {
      // A full block is never resized; a new one is added, so pointers to existing nodes stay
      // valid.
      Blocks_.push_back(std::make_unique<TOctreeNode[]>(kBlockNodes));
      BlockUsed_ = 0;
    }
    node = &Blocks_.back()[BlockUsed_++];
  }
  // Only nodes above Depth_ enter Reducible_, so its index stays within 0 to 7 even at depth 8.
  node->Terminal = level == Depth_;
  if (node->Terminal) {
    ++Leaves_;
  } else {
    node->NextReducible = Reducible_[level];
    Reducible_[level] = node;
  }
  return node;
}

// Leaves_ is not touched here; MergeDeepest settles the count for all freed children at once.
void TColorQuantizer::FreeNode(TOctreeNode* node) {
  node->NextReducible = FreeNodes_;
  FreeNodes_ = node;
}

TOctreeNode* TColorQuantizer::LeafOf(uint32_t interleaved) {
  TOctreeNode** slot = &Root_;
  for (int32_t level = 0;; ++level) {
    if (*slot == nullptr) *slot = NewNode(level);
    TOctreeNode* node = *slot;
    if (node->Terminal) return node;
    // Keeping the address of the child pointer lets the next round hang a new node there directly.
    // The walk ends at Depth_ at the latest, or earlier at a merged node.
    slot = &node->Children[(interleaved >> (3 * (7 - level))) & 7u];
  }
}

TOctreeNode* TColorQuantizer::InsertColor(uint8_t red, uint8_t green, uint8_t blue) {
  TOctreeNode* leaf = LeafOf(Interleave(red, green, blue));
  AddPixel(leaf, red, green, blue);
  return leaf;
}

void TColorQuantizer::MergeDeepest() {
  int32_t level = Depth_ - 1;
  while (level > 0 && Reducible_[level] == nullptr) --level;
  // No deeper level has an inner node, so all children of this one are leaves and their sums can
  // be taken without descending further.
  TOctreeNode* node = Reducible_[level];
  if (node == nullptr) return;  // the root is a leaf already: nothing left to merge
  Reducible_[level] = node->NextReducible;
  node->NextReducible = nullptr;
  int32_t children = 0;
  for (TOctreeNode*& child : node->Children) {
    if (child == nullptr) continue;
    node->Hits += child->Hits;
    node->SumRed += child->SumRed;
    node->SumGreen += child->SumGreen;
    node->SumBlue += child->SumBlue;
    FreeNode(child);
    child = nullptr;
    ++children;
  }
  node->Terminal = true;
  // The children vanish and the node itself becomes a leaf: three children lower the count by 2, a
  // single child leaves it unchanged.
  Leaves_ -= children - 1;
}

void TColorQuantizer::AddRow(const uint8_t* bgr, int width) {
  // A run of one colour ends in the same leaf as long as no merge freed it; the leaf of the
  // previous pixel is kept for that.
  TOctreeNode* leaf = nullptr;
  uint32_t leafColor = 0;
  for (int x = 0; x < width; ++x, bgr += 3) {
    const uint8_t blue = bgr[0], green = bgr[1], red = bgr[2];
    const uint32_t color = Interleave(red, green, blue);
    if (leaf == nullptr || color != leafColor) {
      leaf = LeafOf(color);
      leafColor = color;
    }
    AddPixel(leaf, red, green, blue);
    if (Leaves_ > ColorLimit_) {
      // One merge may not lower the count, when the node had a single child, hence the loop. It
      // ends because the limit is at least 1 and repeated merging leaves the root as the sole
      // leaf.
      do MergeDeepest();
      while (Leaves_ > ColorLimit_);
      // The merge may have freed this leaf, and NewNode could hand it out again for another
      // colour.
      leaf = nullptr;
    }
  }
}

void TColorQuantizer::AddImage(TDIBReader& reader) {
  TBitmap* bitmap = reader.HostBitmap();
  const int width = bitmap->Width(), height = bitmap->Height();
  for (int y = 0; y < height; ++y) AddRow(reader.RowPointer(y), width);
}

void TColorQuantizer::ReadColorTable(TRGBQuad* table) const {
  if (Root_ == nullptr) return;
  // Depth first, children in octant order: an explicit stack of (node, next child).
  struct TFrame {
    const TOctreeNode* Node;
    int Next;
  };
  // One frame per level on the path, root to depth 8, makes nine.
  TFrame stack[9];
  int top = 0;
  int32_t written = 0;
  stack[0] = {Root_, 0};
  while (top >= 0 && written < kTableEntries) {
    TFrame& frame = stack[top];
    const TOctreeNode* node = frame.Node;
    if (node->Terminal) {
      const int64_t hits = node->Hits;
      TRGBQuad& entry = table[written++];
      // The division truncates: reds 10 and 13 in one leaf give 23 / 2 = 11.
      entry.rgbRed = hits == 0 ? 0 : static_cast<uint8_t>(node->SumRed / hits);
      entry.rgbGreen = hits == 0 ? 0 : static_cast<uint8_t>(node->SumGreen / hits);
      entry.rgbBlue = hits == 0 ? 0 : static_cast<uint8_t>(node->SumBlue / hits);
      entry.rgbReserved = 0;
      --top;
      continue;
    }
    while (frame.Next < 8 && node->Children[frame.Next] == nullptr) ++frame.Next;
    if (frame.Next == 8) {
      --top;
      continue;
    }
    stack[top + 1] = {node->Children[frame.Next++], 0};
    ++top;
  }
}

HPALETTE TColorQuantizer::CreatePalette(int32_t entries) const {
  const int32_t count = std::clamp(entries, 1, kTableEntries);
  TPaletteEntry logical[kTableEntries] = {};
  PlaceQuantized(*this, logical, 0, count);
  return gif2bmp::CreatePalette(0x300, logical, count);
}

// ---- palettes

HPALETTE CreateFramedPalette(const TColorQuantizer& quantizer) {
  TPaletteEntry logical[kTableEntries] = {};
  TPaletteEntry system[kSystemColors] = {};
  GetPaletteEntries(GetStockDefaultPalette(), 0, kSystemColors, system);
  std::copy(system, system + kSystemColorsLow, logical);
  // The last ten system colours start at 256 - (20 - 10) = 246, just past the 236 picture entries
  // that begin at 10, so neither overwrites the other.
  std::copy(system + kSystemColorsLow, system + kSystemColors,
            logical + kTableEntries - (kSystemColors - kSystemColorsLow));
  PlaceQuantized(quantizer, logical, kSystemColorsLow, kFramedPictureColors);
  return gif2bmp::CreatePalette(0x300, logical, kTableEntries);
}

HPALETTE BuildOptimizedPalette(TDIBReader& reader, int32_t colors, int32_t depth,
                               bool withSystemColors) {
  // The leaf limit equals the room left between the system colours, so no leaf is lost when the
  // palette is framed.
  TColorQuantizer quantizer(withSystemColors ? kFramedPictureColors : colors, depth);
  quantizer.AddImage(reader);
  return withSystemColors ? CreateFramedPalette(quantizer) : quantizer.CreatePalette(colors);
}

HPALETTE BuildBitmapPalette(TBitmap& bitmap, int32_t colors, int32_t depth, bool withSystemColors) {
  TDIBReader reader(&bitmap, pf24bit);
  return BuildOptimizedPalette(reader, colors, depth, withSystemColors);
}

}  // namespace gif2bmp
