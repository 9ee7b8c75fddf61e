// Octree quantiser: leaves, their sums and their order equal a slow map-based octree over random
// pictures; few enough distinct colours come back exactly; hit counts stay exact past 2^31 / 255
// pixels in one leaf; octants; the palettes with and without the static system colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gif/color/DIB.h"
#include "gif/color/Quantizer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

// Orders by red, then green, then blue, which is what std::set needs to drop duplicates. This is
// not the tree order, which interleaves the bits of the three components.
struct TRgb {
  uint8_t R, G, B;
  bool operator<(const TRgb& o) const { return std::tie(R, G, B) < std::tie(o.R, o.G, o.B); }
  bool operator==(const TRgb& o) const { return R == o.R && G == o.G && B == o.B; }
};

// A 24-bit bitmap from colours, rows top to bottom.
std::unique_ptr<TBitmap> BitmapOf(int width, int height, const std::vector<TRgb>& pixels) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const TRgb& c = pixels[size_t(y) * size_t(width) + size_t(x)];
      // A 24-bit pixel is stored as blue, green, red, the reverse of the field order in TRgb.
      uint8_t* p = bitmap->ScanLine(y) + 3 * x;
      p[0] = c.B;
      p[1] = c.G;
      p[2] = c.R;
    }
  return bitmap;
}

// Reads the entries without deleting the palette, so the handle stays with the caller. That lets
// it serve both palettes held by a TPaletteOwner and the stock palette, which must not be deleted.
std::vector<TPaletteEntry> EntriesOf(HPALETTE palette) {
  std::vector<TPaletteEntry> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
  return entries;
}

// ---- the reference: the octree as a map from (level, path) to node, every step literal

struct TRefNode {
  bool Terminal = false;
  // Zero in an inner node until a merge adds up its children; from then on the node also takes
  // pixels directly. 64 bits wide, like the sums it is compared with.
  int64_t Hits = 0, Red = 0, Green = 0, Blue = 0;
};

// Merges depend on the order in which pixels arrive and nodes are created, so a comparison with
// the quantiser holds only if both are fed the same pixels in the same sequence.
class TReferenceOctree {
 public:
  TReferenceOctree(int limit, int depth) : Limit_(limit), Depth_(depth) {}

  // Walks from the root towards the pixel's leaf, creating absent nodes on the way, and adds the
  // colour to the first terminal node it meets. Merging starts only after the pixel is counted, so
  // the limit may be exceeded for a moment within a call but not after it.
  void Add(const TRgb& c) {
    uint32_t path = 0;
    for (int level = 0;; ++level) {
      auto [it, made] = Nodes_.try_emplace({level, path});
      TRefNode& node = it->second;
      if (made) {
        // A new node is a leaf only at full depth. Others join the list of their level in creation
        // order, which later decides which of them is merged first.
        node.Terminal = level == Depth_;
        if (node.Terminal)
          ++Leaves_;
        else
          Reducible_[level].push_back(path);
      }
      // This may be a merged node above the full depth; the walk ends there and does not grow
      // children under it again.
      if (node.Terminal) {
        ++node.Hits;
        node.Red += c.R;
        node.Green += c.G;
        node.Blue += c.B;
        break;
      }
      // Level 0 tests bit 7 and level 7 tests bit 0. For (200, 0, 0) at level 0 the mask is 0x80,
      // only red has the bit, and the octant is 4.
      const int m = 0x80 >> level;
      const uint32_t octant = ((c.R & m) ? 4 : 0) | ((c.G & m) ? 2 : 0) | ((c.B & m) ? 1 : 0);
      // Three bits are added per level, so a path at depth 8 takes 24 bits and fits the 32-bit
      // key.
      path = path * 8 + octant;
    }
    while (Leaves_ > Limit_) Merge();
  }

  // Leaves in tree order (the order of their paths stretched to the full depth).
  std::vector<TRefNode> Leaves() const {
    // Paths of different levels cannot be compared directly, so each is shifted to 24 bits: path 4
    // at level 1 becomes 4 << 21. A leaf has no descendants, so no two leaves get the same
    // stretched path.
    std::vector<std::pair<uint64_t, TRefNode>> leaves;
    for (const auto& [key, node] : Nodes_)
      if (node.Terminal) leaves.push_back({uint64_t{key.second} << (3 * (8 - key.first)), node});
    std::sort(leaves.begin(), leaves.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TRefNode> result;
    for (const auto& leaf : leaves) result.push_back(leaf.second);
    return result;
  }

 private:
  void Merge() {
    // Takes the deepest level that still has an inner node, and there the newest one. As the
    // deeper lists are empty, all children of that node are leaves and their sums are complete.
    // With a limit of at least 1 the root is the last node merged, since one leaf then remains and
    // Add stops.
    int level = Depth_ - 1;
    while (level > 0 && Reducible_[level].empty()) --level;
    const uint32_t path = Reducible_[level].back();
    Reducible_[level].pop_back();
    TRefNode& node = Nodes_.at({level, path});
    int children = 0;
    for (uint32_t octant = 0; octant < 8; ++octant) {
      const auto child = Nodes_.find({level + 1, path * 8 + octant});
      if (child == Nodes_.end()) continue;
      node.Hits += child->second.Hits;
      node.Red += child->second.Red;
      node.Green += child->second.Green;
      node.Blue += child->second.Blue;
      // Erasing from a std::map leaves references to other elements valid, so node can still be
      // used.
      Nodes_.erase(child);
      ++children;
    }
    node.Terminal = true;
    // The children vanish and the node itself becomes a leaf: five children lower the count by
    // four. A single child leaves the count unchanged, which is why Add merges in a loop.
    Leaves_ -= children - 1;
  }

  int Limit_, Depth_;
  int Leaves_ = 0;
  // The level belongs to the key because path 0 occurs at every level.
  std::map<std::pair<int, uint32_t>, TRefNode> Nodes_;
  // One list for each of levels 0 to 7, the levels that can hold inner nodes, so the depth must
  // not exceed 8.
  std::array<std::vector<uint32_t>, 8> Reducible_;
};

// The quantiser's leaves, depth first in octant order.
void CollectLeaves(const TOctreeNode* node, std::vector<const TOctreeNode*>& leaves) {
  // An octant without pixels has a null child; the check also covers a tree without a root.
  if (node == nullptr) return;
  if (node->Terminal) {
    leaves.push_back(node);
    return;
  }
  for (const TOctreeNode* child : node->Children) CollectLeaves(child, leaves);
}

// ---- tests

struct TReferenceCase {
  std::string Name;
  int Limit;
  int Depth;
  int Spread;  // colours drawn from 0 to Spread − 1 around a random centre per run
  uint32_t Seed;
};

class QuantizerReference : public testing::TestWithParam<TReferenceCase> {};

TEST_P(QuantizerReference, LeavesSumsAndOrderEqualTheMapOctree) {
  const TReferenceCase& c = GetParam();
  std::mt19937 rng(c.Seed);
  const int width = 97, height = 61;
  // Runs of one colour of 1 to 4 pixels, so that a row repeats colours as pictures do.
  std::vector<TRgb> pixels;
  while (pixels.size() < size_t(width) * height) {
    // Keeps base plus offset within a byte. A spread of 24 gives a base of 0 to 232 and offsets up
    // to 23, at most 255; a spread of 256 leaves only base 0.
    const int base = static_cast<int>(rng() % (257 - std::min(c.Spread, 256)));
    const TRgb colour{static_cast<uint8_t>(base + rng() % c.Spread),
                      static_cast<uint8_t>(base + rng() % c.Spread),
                      static_cast<uint8_t>(base + rng() % c.Spread)};
    for (uint32_t n = 1 + rng() % 4; n > 0 && pixels.size() < size_t(width) * height; --n)
      pixels.push_back(colour);
  }
  // The reference takes the pixels as one sequence, top to bottom, which is the order in which the
  // quantiser meets them across the two pictures.
  TReferenceOctree reference(c.Limit, c.Depth);
  for (const TRgb& p : pixels) reference.Add(p);

  // Two pictures, the top half and the rest, into one tree.
  const std::vector<TRgb> top(pixels.begin(), pixels.begin() + width * (height / 2));
  // With 61 rows the halves differ: 30 rows (2910 pixels) above and 31 rows (3007 pixels) below.
  const std::vector<TRgb> bottom(pixels.begin() + width * (height / 2), pixels.end());
  auto first = BitmapOf(width, height / 2, top);
  auto second = BitmapOf(width, height - height / 2, bottom);
  TColorQuantizer quantizer(c.Limit, c.Depth);
  TDIBReader firstReader(first.get(), pf24bit), secondReader(second.get(), pf24bit);
  quantizer.AddImage(firstReader);
  quantizer.AddImage(secondReader);

  std::vector<const TOctreeNode*> leaves;
  CollectLeaves(quantizer.Root(), leaves);
  const std::vector<TRefNode> want = reference.Leaves();
  // Stops the test on a mismatch, because the loops below index both lists by the same i.
  ASSERT_EQ(leaves.size(), want.size());
  ASSERT_EQ(quantizer.Leaves(), static_cast<int32_t>(want.size()));
  EXPECT_LE(quantizer.Leaves(), c.Limit);
  int64_t hits = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(leaves[i]->Hits, want[i].Hits) << "leaf " << i;
    EXPECT_EQ(leaves[i]->SumRed, want[i].Red) << "leaf " << i;
    EXPECT_EQ(leaves[i]->SumGreen, want[i].Green) << "leaf " << i;
    EXPECT_EQ(leaves[i]->SumBlue, want[i].Blue) << "leaf " << i;
    hits += leaves[i]->Hits;
  }
  // Merging moves counts upwards but loses none, so the leaves together hold all 5917 pixels.
  EXPECT_EQ(hits, int64_t{width} * height);

  TRGBQuad table[256] = {};
  quantizer.ReadColorTable(table);
  for (size_t i = 0; i < want.size(); ++i) {
    // The mean is an integer division that rounds down. Hits cannot be zero, as a leaf exists only
    // because a pixel reached it.
    EXPECT_EQ(table[i].rgbRed, want[i].Red / want[i].Hits) << "entry " << i;
    EXPECT_EQ(table[i].rgbGreen, want[i].Green / want[i].Hits) << "entry " << i;
    EXPECT_EQ(table[i].rgbBlue, want[i].Blue / want[i].Hits) << "entry " << i;
  }
}

// The limits reach both extremes: with OneLeafLimit everything ends in the root as a single mean
// colour, while Depth1Limit8 has at most eight leaves and so never merges.
INSTANTIATE_TEST_SUITE_P(RandomPictures, QuantizerReference,
                         testing::Values(TReferenceCase{"FullCube256", 256, 8, 256, 1},
                                         TReferenceCase{"FullCube16", 16, 8, 256, 2},
                                         TReferenceCase{"Clustered256", 256, 8, 24, 3},
                                         TReferenceCase{"Clustered5", 5, 8, 40, 4},
                                         TReferenceCase{"OneLeafLimit", 1, 8, 256, 5},
                                         TReferenceCase{"Depth5Limit64", 64, 5, 256, 6},
                                         TReferenceCase{"Depth1Limit8", 8, 1, 256, 7}),
                         [](const auto& info) { return info.param.Name; });

struct TDistinctCase {
  std::string Name;
  int Bits;
  // Must not exceed 2^Bits, or colours would merge and the exact comparison would fail.
  int Colors;
};

class QuantizerDistinct : public testing::TestWithParam<TDistinctCase> {};

// Up to 2^bits distinct colours never merge: each is its own leaf, its exact colour, and the
// palette lists them in tree order (the octant bits from the top), then black.
TEST_P(QuantizerDistinct, ColorsWithinTheLimitComeBackExactlyInTreeOrder) {
  const TDistinctCase& c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.Colors));
  std::set<TRgb> distinct;
  while (static_cast<int>(distinct.size()) < c.Colors)
    distinct.insert(
        {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
  const std::vector<TRgb> colours(distinct.begin(), distinct.end());
  const int width = 40, height = 30;
  std::vector<TRgb> pixels(size_t{width} * height);
  // The first pixels take each colour once, so none is left to chance; the other pixels repeat
  // colours at random. The 1200 pixels leave room for the largest case of 256.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = colours[i < colours.size() ? i : rng() % colours.size()];
  auto bitmap = BitmapOf(width, height, pixels);

  const int entries = 1 << c.Bits;
  TPaletteOwner palette(BuildBitmapPalette(*bitmap, entries, 8, false));
  const std::vector<TPaletteEntry> got = EntriesOf(palette.get());
  ASSERT_EQ(got.size(), size_t(entries));

  std::vector<TRgb> inTreeOrder = colours;
  // Packs the octants of the eight levels into 24 bits, the top level first, so comparing keys
  // compares positions in the tree. For example, (64, 0, 0) has octant 0 at level 0 and comes
  // before (0, 0, 128) with octant 1, although TRgb orders them the other way round.
  const auto treeKey = [](const TRgb& x) {
    uint32_t key = 0;
    for (int level = 0; level < 8; ++level)
      key = key * 8 + static_cast<uint32_t>(TColorQuantizer::Octant(x.R, x.G, x.B, level));
    return key;
  };
  std::sort(inTreeOrder.begin(), inTreeOrder.end(),
            [&](const TRgb& a, const TRgb& b) { return treeKey(a) < treeKey(b); });
  for (int i = 0; i < entries; ++i) {
    const TRgb want = i < c.Colors ? inTreeOrder[size_t(i)] : TRgb{0, 0, 0};
    EXPECT_EQ((TRgb{got[i].peRed, got[i].peGreen, got[i].peBlue}), want) << "entry " << i;
    EXPECT_EQ(got[i].peFlags, 0) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, QuantizerDistinct,
                         testing::Values(TDistinctCase{"TwoOfTwo", 1, 2},
                                         TDistinctCase{"OneOfTwo", 1, 1},
                                         TDistinctCase{"SixteenOfSixteen", 4, 16},
                                         TDistinctCase{"HundredOf256", 8, 100},
                                         TDistinctCase{"All256", 8, 256}),
                         [](const auto& info) { return info.param.Name; });

// 2^31 / 255 pixels of white overflow 32-bit sums; the counts and the colour stay exact.
TEST(Quantizer, OneLeafCountsMoreThanTwoToTheThirtyOneOverTwoFiftyFivePixels) {
  // The red sum is 8601600 × 255 = 2193408000, just above the signed 32-bit maximum of 2147483647.
  // Fewer than 2060 rows would no longer cross it.
  constexpr int kWidth = 4096, kRows = 2100;  // 8601600 pixels
  const std::vector<uint8_t> row(size_t{3} * kWidth, 0xFF);
  TColorQuantizer quantizer(256, 8);
  // The same row is added again and again, so the sums grow without a bitmap of that height in
  // memory.
  for (int y = 0; y < kRows; ++y) quantizer.AddRow(row.data(), kWidth);
  ASSERT_EQ(quantizer.Leaves(), 1);
  std::vector<const TOctreeNode*> leaves;
  CollectLeaves(quantizer.Root(), leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0]->Hits, int64_t{kWidth} * kRows);
  EXPECT_EQ(leaves[0]->SumRed, int64_t{255} * kWidth * kRows);
  TRGBQuad table[256] = {};
  quantizer.ReadColorTable(table);
  EXPECT_EQ(table[0].rgbRed, 255);
  EXPECT_EQ(table[0].rgbGreen, 255);
  EXPECT_EQ(table[0].rgbBlue, 255);
}

TEST(Quantizer, OctantTakesTheLevelsBitOfRedGreenAndBlue) {
  EXPECT_EQ(TColorQuantizer::Octant(255, 0, 255, 0), 5);
  EXPECT_EQ(TColorQuantizer::Octant(0, 255, 0, 0), 2);
  // Level 1 looks at 0x40 alone: red and blue have it, while 0xBF has all bits but that one,
  // giving 4 + 1.
  EXPECT_EQ(TColorQuantizer::Octant(0x40, 0xBF, 0x40, 1), 5);
  EXPECT_EQ(TColorQuantizer::Octant(1, 1, 0, 7), 6);
  // 0xFE lacks only the lowest bit, the one level 7 reads.
  EXPECT_EQ(TColorQuantizer::Octant(0xFE, 0xFE, 0xFE, 7), 0);
}

// Limits outside what the 256-entry table and eight colour levels allow are clamped.
TEST(Quantizer, LimitsAndDepthOutsideTheirRangeAreClamped) {
  EXPECT_EQ(TColorQuantizer(1000, 8).ColorLimit(), 256);
  EXPECT_EQ(TColorQuantizer(0, 8).ColorLimit(), 1);
  EXPECT_EQ(TColorQuantizer(16, 0).Depth(), 1);
  EXPECT_EQ(TColorQuantizer(16, 12).Depth(), 8);

  std::mt19937 rng(9);
  std::vector<uint8_t> row(3 * 5000);
  for (auto& byte : row) byte = static_cast<uint8_t>(rng());
  TColorQuantizer quantizer(1000, 8);
  quantizer.AddRow(row.data(), 5000);
  // A merge can remove up to seven leaves at once, so the count may also end below the limit;
  // exactly 256 belongs to this seed and pixel count.
  EXPECT_EQ(quantizer.Leaves(), 256);
  // The entry count asked of CreatePalette is clamped as well, separately from the constructor's
  // limit.
  TPaletteOwner palette(quantizer.CreatePalette(1000));
  EXPECT_EQ(GetPaletteEntries(palette.get(), 0, 0, nullptr), 256u);

  // A limit of 0 acts as 1, so the random colours all collapse into one leaf.
  TColorQuantizer none(0, 8);
  none.AddRow(row.data(), 5000);
  EXPECT_EQ(none.Leaves(), 1);
}

TEST(Quantizer, FlatPictureGivesOneColourThenBlack) {
  auto bitmap = BitmapOf(7, 5, std::vector<TRgb>(35, TRgb{12, 200, 99}));
  TPaletteOwner palette(BuildBitmapPalette(*bitmap, 256, 8, false));
  const std::vector<TPaletteEntry> got = EntriesOf(palette.get());
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ((TRgb{got[0].peRed, got[0].peGreen, got[0].peBlue}), (TRgb{12, 200, 99}));
  // Or-ing the components and flags gives 0 only if all four are 0.
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_EQ(got[i].peRed | got[i].peGreen | got[i].peBlue | got[i].peFlags, 0) << i;
}

// The 20 static colours frame the picture's: 0 to 9 and 246 to 255, flags as the platform has
// them; the picture's colours from 10 on in tree order, black with flags 0 after them. The
// bitmap is read in the 24-bit layout, converted in place.
TEST(Quantizer, SystemColoursFrameThePicturesColours) {
  // The pixels come as red, blue, green, which differs from the tree order, so the entries checked
  // below cannot simply follow arrival. 200 has bit 7 set, so level 0 alone decides their order.
  auto bitmap = BitmapOf(3, 1, {{200, 0, 0}, {0, 0, 200}, {0, 200, 0}});
  bitmap->SetPixelFormat(pf32bit);
  // The 16 limits the picture's own colours; with the static colours asked for, the palette still
  // has 256 entries.
  TPaletteOwner palette(BuildBitmapPalette(*bitmap, 16, 8, true));
  EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
  const std::vector<TPaletteEntry> got = EntriesOf(palette.get());
  // The stock palette is only read and is not put into a TPaletteOwner, which would take ownership
  // of it.
  const std::vector<TPaletteEntry> system = EntriesOf(GetStockDefaultPalette());
  ASSERT_EQ(got.size(), 256u);
  ASSERT_EQ(system.size(), 20u);
  const auto same = [](const TPaletteEntry& a, const TPaletteEntry& b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue &&
           a.peFlags == b.peFlags;
  };
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(same(got[size_t(i)], system[size_t(i)])) << "entry " << i;
    // The second half of the static colours goes to the end: system entry 10 lands at 246 and
    // entry 19 at 255.
    EXPECT_TRUE(same(got[size_t(246 + i)], system[size_t(10 + i)])) << "entry " << 246 + i;
  }
  // Tree order: blue (octant 1), green (2), red (4).
  EXPECT_TRUE(same(got[10], {0, 0, 200, 0}));
  EXPECT_TRUE(same(got[11], {0, 200, 0, 0}));
  EXPECT_TRUE(same(got[12], {200, 0, 0, 0}));
  // Three colours fill 10 to 12, so the 233 entries from 13 to 245 are padding.
  for (int i = 13; i < 246; ++i) EXPECT_TRUE(same(got[size_t(i)], {0, 0, 0, 0})) << i;
}

}  // namespace

}  // namespace gif2bmp
