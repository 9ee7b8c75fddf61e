#pragma once
// The palette and dither made for fidelity per byte (reduceQuality, ditherStable): a
// variance-minimising box split of a weighted colour histogram refined by k-means passes, and an
// error diffusion that leaves flat areas and small errors alone, so that pictures stay clean where
// they are smooth and frames stay alike where the pictures are.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

// The fidelity knob of reduceQuality: 1 (smallest files) to 100 (closest to the pictures).
inline constexpr int kMinQuality = 1;
inline constexpr int kMaxQuality = 100;
inline constexpr int kDefaultQuality = 80;

// Gathers the colours of pictures (24-bit rows, blue green red) into a histogram of 6 bits per
// component that keeps the exact mean of the colours in each cell, and builds a palette of them.
// Pixels of smooth areas count more than those of busy ones: their errors show. The exact colours
// are known while there are few, and a picture of no more colours than the palette has keeps
// them all.
class TQualityPaletteBuilder {
 public:
  TQualityPaletteBuilder();
  ~TQualityPaletteBuilder();
  TQualityPaletteBuilder(const TQualityPaletteBuilder&) = delete;
  TQualityPaletteBuilder& operator=(const TQualityPaletteBuilder&) = delete;

  // One row of width pixels; above: the row above it (null for the first), for the smoothness
  // weight.
  void AddRow(const uint8_t* bgr, const uint8_t* above, int width);
  // Every rowStep-th row of the picture (1: every row) from row first; any pixel format.
  void AddPicture(const TBitmap& picture, int rowStep = 1, int first = 0);

  // Pixels added so far.
  int64_t Pixels() const { return Pixels_; }
  // The palette of at most colors (1 to 256) entries, none when no pixel was added: the
  // picture's own colours when they are that few, else the box split refined by k-means.
  std::vector<TPaletteEntry> Build(int colors) const;

 private:
  struct TCell {
    uint64_t Weight = 0;
    uint64_t Red = 0, Green = 0, Blue = 0;
  };
  // The cells met, in the order met, and per cell of the 2^18 its place in Cells_ plus one (0:
  // not met): few pages to clear and to read for a picture of few colours.
  std::vector<TCell> Cells_;
  std::unique_ptr<uint32_t[]> Slots_;
  std::vector<uint32_t> Exact_;  // the distinct colours while at most kExactLimit
  bool ManyColors_ = false;
  int64_t Pixels_ = 0;
};

// The palette size of a quality for at most colors (1 to 256): all of them from kDefaultQuality
// up, fewer below it, down to about half at kMinQuality: fewer colours make smaller files.
int QualityColors(int colors, int quality);

// An HPALETTE of the entries (the caller owns it).
HPALETTE CreatePaletteOf(const std::vector<TPaletteEntry>& entries);

// The nearest entry of a palette to any 24-bit colour by weighted squared distance, remembered
// in a cache of exact colours; a miss searches only the entries that can be nearest anywhere in
// the colour's 8 x 8 x 8 cell (found when the cell is first met, from those of the larger cell
// holding it). It belongs to one thread.
class TNearestColor {
 public:
  explicit TNearestColor(const std::vector<TPaletteEntry>& palette);
  ~TNearestColor();

  uint8_t Nearest(int red, int green, int blue) {
    return static_cast<uint8_t>(NearestPacked(red, green, blue));
  }
  // The nearest entry as red << 24 | green << 16 | blue << 8 | index: the colour comes with the
  // index, without another look-up.
  uint32_t NearestPacked(int red, int green, int blue) {
    const uint32_t key = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
                         static_cast<uint32_t>(blue);
    const uint32_t slot = (key * 2654435761U) >> (32 - kCacheBits);
    const uint64_t entry = Cache_[slot];
    if (entry >> 32 == key) return static_cast<uint32_t>(entry);
    const uint8_t index = Search(red, green, blue);
    const uint32_t packed = static_cast<uint32_t>(Red_[index]) << 24 |
                            static_cast<uint32_t>(Green_[index]) << 16 |
                            static_cast<uint32_t>(Blue_[index]) << 8 | index;
    Cache_[slot] = uint64_t{key} << 32 | packed;
    return packed;
  }
  const TPaletteEntry& Entry(int index) const { return Palette_[static_cast<size_t>(index)]; }
  int Count() const { return static_cast<int>(Palette_.size()); }

 private:
  // A small cache, to stay close to the processor: the nearest colour of the colours just met.
  static constexpr int kCacheBits = 11;
  // The cells, from large to small: the bits per component of each level's cells.
  static constexpr int kLevels = 3;
  static constexpr int kLevelBits[kLevels] = {3, 4, 5};
  static uint32_t CellOf(int level, int red, int green, int blue) {
    const int bits = kLevelBits[level], drop = 8 - bits;
    return static_cast<uint32_t>(red >> drop) << (2 * bits) |
           static_cast<uint32_t>(green >> drop) << bits | static_cast<uint32_t>(blue >> drop);
  }
  uint8_t Search(int red, int green, int blue);
  // Fills the candidates of the level's cell whose lowest corner is (red, green, blue).
  void FindCandidates(int level, uint32_t cell, int red, int green, int blue);

  std::vector<TPaletteEntry> Palette_;
  std::vector<int32_t> Red_, Green_, Blue_;  // the entries
  // Per slot: colour << 32 | its nearest entry packed. A slot starts with a colour that does not
  // hash to it, so that it matches none.
  std::unique_ptr<uint64_t[]> Cache_;
  // Per level and cell: the first candidate in Candidates_ and their count (0: not found yet).
  std::unique_ptr<uint32_t[]> CellStart_[kLevels];
  std::unique_ptr<uint16_t[]> CellCount_[kLevels];
  // The candidates of the cells, each red << 24 | green << 16 | blue << 8 | index, in index
  // order.
  std::vector<uint32_t> Candidates_;
};

// The stable dither: serpentine Floyd–Steinberg whose error is damped and dropped where it is
// small, so that a flat area or a smooth one close to the palette comes out without noise, and a
// pixel's index depends only on the pixels before it in its picture. quality (1 to 100) sets the
// damping and the smallest error that spreads. The source is a 24-bit picture (any other format
// is converted); the result is an 8-bit bitmap with the palette as its colour table (the caller
// owns it), empty for an empty palette.
std::unique_ptr<TBitmap> DitherStable(const TBitmap& source,
                                      const std::vector<TPaletteEntry>& palette, int quality);

}  // namespace gif2bmp
