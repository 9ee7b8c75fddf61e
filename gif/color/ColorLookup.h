#pragma once
// Colour lookups: which entry of a target palette stands for a 24-bit colour, and what colour that
// entry really has (the dithering engines spread the difference). Arithmetic lookups for the web
// cube, the grey ramp and black and white; a cached nearest-colour search for optimised palettes;
// the platform's nearest-entry query, cached exactly, for any other palette.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Persistent.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

// A lookup answers MapColor for one target palette. It belongs to one engine on one thread.
class TColorLookup : public TObject {
 public:
  // The palette is not owned; the lookups that need its entries copy them at construction.
  explicit TColorLookup(HPALETTE /*palette*/) {}
  std::string ClassName() const override { return "TColorLookup"; }

  // The index of the entry that stands for (red, green, blue); the out values receive that
  // entry's components.
  virtual uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                           uint8_t& outGreen, uint8_t& outBlue) = 0;

  // Entries the lookup can return; 0 for an empty palette (nothing to dither to).
  int32_t EntryCount() const { return EntryCount_; }

 protected:
  int32_t EntryCount_ = 0;
};

// The 15-bit cell of a colour, 5 bits per component, blue highest: colours of one 8×8×8 box share
// a cell.
constexpr uint32_t ColorCell(uint8_t red, uint8_t green, uint8_t blue) {
  return (static_cast<uint32_t>(blue & 0xF8) << 7) | (static_cast<uint32_t>(green & 0xF8) << 2) |
         (static_cast<uint32_t>(red) >> 3);
}

// Nearest entry by Manhattan distance (lowest index on ties), remembered per cell: the first
// colour that falls into a cell decides the answer for every later colour of that cell. Up to 256
// entries of the palette are copied at construction.
class TFastColorLookup final : public TColorLookup {
 public:
  explicit TFastColorLookup(HPALETTE palette);
  std::string ClassName() const override { return "TFastColorLookup"; }

  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    const uint32_t cell = ColorCell(red, green, blue);
    int32_t index = CellCache_[cell];
    if (index < 0) index = SearchCell(cell, red, green, blue);
    const TPaletteEntry& e = EntryCopy_[index];
    outRed = e.peRed;
    outGreen = e.peGreen;
    outBlue = e.peBlue;
    return static_cast<uint8_t>(index);
  }

  const TPaletteEntry* EntryCopy() const { return EntryCopy_.get(); }
  // 32768 entries: the index found for the cell, or −1 while no colour of it was asked.
  const int16_t* CellCache() const { return CellCache_.get(); }

 private:
  // Searches every entry for the colour and stores the answer in the cell.
  int32_t SearchCell(uint32_t cell, uint8_t red, uint8_t green, uint8_t blue);

  std::unique_ptr<TPaletteEntry[]> EntryCopy_;  // owned, 256 entries (unused ones black)
  std::unique_ptr<int16_t[]> CellCache_;        // owned, 32768 cells
};

// The platform's nearest-entry query (GetNearestPaletteIndex), with its answers cached exactly.
//
// The platform picks the entry of least squared distance, the lowest index on ties. The colours
// that such a rule gives to one entry form a convex set (an intersection of half-spaces), so when
// the platform gives the eight corners of a cell's box the same answer, every colour inside gets
// it too: such a cell is answered from one table read. In a cell whose corners differ, only the
// entries whose least distance to the cell's box is at most the greatest distance of some entry
// (the best of the corners' answers) can be nearest to one of its colours. Such a mixed cell keeps
// that short list, and each of its eight 4 × 4 × 4 sub-cells is classified against it the same
// way when one of its colours is first asked: a sub-cell whose corners share the nearest entry is
// answered by it; any other keeps its own shorter list (one word per entry: colour and index),
// searched by the same rule the first time a colour is asked, and one answer byte per colour, so
// that dithered colours, which wander widely, touch a few small blocks. The answers are those of
// the platform, colour for colour (the tests compare them over the whole colour cube).
//
// Defined answers where the platform has none: with an empty palette (EntryCount 0) the index is
// 0 and the out values are the wanted colour itself, so that an engine run regardless has no
// error to spread. When the platform answers no index below EntryCount (the palette lost or
// gained entries after construction), entry 0 and its colour stand in for that answer. So the
// index returned is always below EntryCount (or 0) and the colour is that entry's. A palette of
// more than 256 entries is looked up in its first 256 (an index is one byte).
//
// The palette must keep its entries while the lookup lives: the cache holds the answers given.
class TSlowColorLookup final : public TColorLookup {
 public:
  explicit TSlowColorLookup(HPALETTE palette);
  std::string ClassName() const override { return "TSlowColorLookup"; }

  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    if (EntryCopy_ == nullptr) {
      outRed = red;
      outGreen = green;
      outBlue = blue;
      return 0;
    }
    // One unsigned comparison tells a uniform cell (0 to 255) from an unknown or mixed one.
    uint32_t index = CellStates_[ColorCell(red, green, blue)];
    if (index > 255)
      index = index == kCellUnknown ? ColorAnswer(red, green, blue)
                                    : MixedAnswer(index, red, green, blue);
    const TPaletteEntry& e = EntryCopy_[index];
    outRed = e.peRed;
    outGreen = e.peGreen;
    outBlue = e.peBlue;
    return static_cast<uint8_t>(index);
  }

  // The platform's answer for the colour, without the cache, mapped to a defined index as above.
  uint8_t QueryPlatform(uint8_t red, uint8_t green, uint8_t blue) const;

  // Null when the palette is empty.
  const TPaletteEntry* EntryCopy() const { return EntryCopy_.get(); }
  HPALETTE LookupPalette() const { return LookupPalette_; }

 private:
  // Cell states: an index 0 to 255 answers every colour of the cell, kMixed + n is the mixed
  // cell whose sub-cells have the states SubStates_[9 n] to SubStates_[9 n + 7], and a cell not
  // visited yet is kCellUnknown. Sub-cell states: kSubCellUnknown until the first colour of it
  // is asked; an index answers every colour; kMixed + n has
  // at Lists_[n] the count of its records, then the records. A sub-cell of kCached + n keeps the
  // answers of its 64 colours: at Lists_[n] the count in the low 16 bits and, above them, an
  // index that no colour of it can have, which marks a colour not asked yet; then 64 answer
  // bytes, then the records. Lists of kCachedFrom to 255 records are kept so (with 256 no index
  // is left for the mark).
  static constexpr uint16_t kCellUnknown = 0xFFFF;
  static constexpr uint32_t kMixed = 256;
  static constexpr uint32_t kCached = uint32_t{1} << 31;
  static constexpr uint32_t kSubCellUnknown = kCached - 1;
  static constexpr uint32_t kCachedFrom = 2;
  static constexpr size_t kColorCacheWords = 64 / 4;

  // The position of a colour in its sub-cell (4 levels per component), and a sub-cell's answers.
  static uint32_t SubCellColor(uint8_t red, uint8_t green, uint8_t blue) {
    return (blue & 3u) << 4 | (green & 3u) << 2 | (red & 3u);
  }
  static unsigned char* KeptAnswers(uint32_t* block) {
    return reinterpret_cast<unsigned char*>(block + 1);
  }
  static const unsigned char* KeptAnswers(const uint32_t* block) {
    return reinterpret_cast<const unsigned char*>(block + 1);
  }

  // The answer for a colour of a cell not visited yet: classifies the cell.
  uint32_t ColorAnswer(uint8_t red, uint8_t green, uint8_t blue);
  // The answer for a colour of the mixed cell of that state: the sub-cell's answer, the answer
  // kept for the colour, or a search of the sub-cell's list.
  uint32_t MixedAnswer(uint32_t state, uint8_t red, uint8_t green, uint8_t blue) {
    const uint32_t sub = (blue & 4u) | (green & 4u) >> 1 | (red & 4u) >> 2;
    const uint32_t subState = SubStates_[9 * (state - kMixed) + sub];
    if (subState < kMixed) return subState;
    if (subState >= kCached) {
      const uint32_t* block = Lists_.data() + (subState - kCached);
      const uint32_t answer = KeptAnswers(block)[SubCellColor(red, green, blue)];
      if (answer != block[0] >> 16) return answer;
    }
    return SearchSubCell(state, sub, subState, red, green, blue);
  }
  // The answer for a colour of a mixed sub-cell that has no kept answer for it: a search of the
  // sub-cell's list, which is made on the sub-cell's first visit.
  uint32_t SearchSubCell(uint32_t state, uint32_t sub, uint32_t subState, uint8_t red,
                         uint8_t green, uint8_t blue);
  // The state of sub-cell sub of the mixed cell of that state, which holds the colour.
  uint32_t ClassifySubCell(uint32_t state, uint32_t sub, uint8_t red, uint8_t green, uint8_t blue);
  // The uniform answer of cell (r, g, b) (coordinates 0 to 31), or the state of a new mixed cell
  // with its list made.
  uint16_t ClassifyCell(uint32_t r, uint32_t g, uint32_t b);
  // The platform's answer at point (r, g, b) of the 33 × 33 × 33 lattice of cell corners, whose
  // levels are 0, 8, …, 248 and 255.
  int32_t CornerAnswer(uint32_t r, uint32_t g, uint32_t b);

  std::unique_ptr<TPaletteEntry[]> EntryCopy_;  // owned, EntryCount entries; null when empty
  HPALETTE LookupPalette_ = nullptr;            // not owned
  // EntryCount records: red, green and blue in the low three bytes, the index in the high one.
  std::unique_ptr<uint32_t[]> EntryRecords_;  // owned
  std::unique_ptr<uint16_t[]> CellStates_;    // owned, 32768 cells (see kCellUnknown)
  std::unique_ptr<int16_t[]> CornerAnswers_;  // owned, 35937 lattice points, −1 until asked
  // Per mixed cell, the states of its eight sub-cells (red in bit 0, green in bit 1, blue in
  // bit 2 of the position), then where its list lies in Lists_.
  std::vector<uint32_t> SubStates_;
  // Per mixed cell and mixed sub-cell: the count of its records, its kept answers if any (only a
  // sub-cell), then the records.
  std::vector<uint32_t> Lists_;
};

// The 216-colour web cube: level (c + 3) div 51 per component, index 36 R + 6 G + B, colour
// (51 R, 51 G, 51 B). The levels are not rounded to the nearest of the six (48 already gives
// level 1), which keeps the indices of the dithered display renderer.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  explicit TNetscapeColorLookup(HPALETTE palette) : TColorLookup(palette) { EntryCount_ = 216; }
  std::string ClassName() const override { return "TNetscapeColorLookup"; }

  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    const uint32_t r = (red + 3u) / 51u, g = (green + 3u) / 51u, b = (blue + 3u) / 51u;
    outRed = static_cast<uint8_t>(51u * r);
    outGreen = static_cast<uint8_t>(51u * g);
    outBlue = static_cast<uint8_t>(51u * b);
    return static_cast<uint8_t>(36u * r + 6u * g + b);
  }
};

// The 256-level grey ramp: index and level y = (77 r + 150 g + 29 b) shr 8 (the weights add up to
// 256, so white stays 255).
class TGrayScaleLookup final : public TColorLookup {
 public:
  explicit TGrayScaleLookup(HPALETTE palette) : TColorLookup(palette) { EntryCount_ = 256; }
  std::string ClassName() const override { return "TGrayScaleLookup"; }

  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    const auto y = static_cast<uint8_t>((77u * red + 150u * green + 29u * blue) >> 8);
    outRed = outGreen = outBlue = y;
    return y;
  }
};

// Black (0) and white (1): white when 77 r + 150 g + 29 b is above 0x7F00.
class TMonochromeLookup final : public TColorLookup {
 public:
  explicit TMonochromeLookup(HPALETTE palette) : TColorLookup(palette) { EntryCount_ = 2; }
  std::string ClassName() const override { return "TMonochromeLookup"; }

  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    const bool white = 77u * red + 150u * green + 29u * blue > 0x7F00u;
    outRed = outGreen = outBlue = white ? 255 : 0;
    return white ? 1 : 0;
  }
};

}  // namespace gif2bmp
