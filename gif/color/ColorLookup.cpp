#include "gif/color/ColorLookup.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kEntryCopySize = 256;
constexpr int kCellCount = 32768;
constexpr int kLatticeSide = 33;  // cell corners per component: 0, 8, …, 248, 255
constexpr int kColorsPerCell = 512;

constexpr uint32_t LatticeLevel(uint32_t k) { return k < 32 ? 8 * k : 255; }

}  // namespace

// ---- TFastColorLookup

TFastColorLookup::TFastColorLookup(HPALETTE palette)
    : TColorLookup(palette),
      EntryCopy_(new TPaletteEntry[kEntryCopySize]()),
      CellCache_(new int16_t[kCellCount]) {
  EntryCount_ =
      palette == nullptr
          ? 0
          : static_cast<int32_t>(GetPaletteEntries(palette, 0, kEntryCopySize, EntryCopy_.get()));
  std::fill_n(CellCache_.get(), kCellCount, int16_t{-1});
  // Each entry's own cell answers that entry; where entries share a cell the lower index wins.
  for (int32_t i = 0; i < EntryCount_; ++i) {
    const TPaletteEntry& e = EntryCopy_[i];
    int16_t& cell = CellCache_[ColorCell(e.peRed, e.peGreen, e.peBlue)];
    if (cell < 0) cell = static_cast<int16_t>(i);
  }
}

int32_t TFastColorLookup::SearchCell(uint32_t cell, uint8_t red, uint8_t green, uint8_t blue) {
  int32_t bestDistance = 0x30000;  // above any real distance (3 × 255)
  int32_t index = 0;
  for (int32_t i = 0; i < EntryCount_; ++i) {
    const TPaletteEntry& e = EntryCopy_[i];
    const int32_t distance =
        std::abs(e.peRed - red) + std::abs(e.peGreen - green) + std::abs(e.peBlue - blue);
    if (distance < bestDistance) {
      bestDistance = distance;
      index = i;
    }
  }
  CellCache_[cell] = static_cast<int16_t>(index);
  return index;
}

// ---- TSlowColorLookup

TSlowColorLookup::TSlowColorLookup(HPALETTE palette)
    : TColorLookup(palette), LookupPalette_(palette) {
  const unsigned count = palette == nullptr ? 0 : GetPaletteEntries(palette, 0, 0, nullptr);
  if (count == 0) return;
  // An index is one byte: entries from 256 on can never be answered.
  const unsigned wanted = std::min(count, 256u);
  EntryCopy_.reset(new TPaletteEntry[wanted]());
  EntryCount_ = static_cast<int32_t>(GetPaletteEntries(palette, 0, wanted, EntryCopy_.get()));
  if (EntryCount_ == 0) {
    EntryCopy_.reset();
    return;
  }
  CellAnswers_.reset(new int32_t[kCellCount]);
  std::fill_n(CellAnswers_.get(), kCellCount, kCellUnknown);
  const int latticePoints = kLatticeSide * kLatticeSide * kLatticeSide;
  CornerAnswers_.reset(new int16_t[latticePoints]);
  std::fill_n(CornerAnswers_.get(), latticePoints, int16_t{-1});
}

uint8_t TSlowColorLookup::QueryPlatform(uint8_t red, uint8_t green, uint8_t blue) const {
  const unsigned index = GetNearestPaletteIndex(LookupPalette_, RGB(red, green, blue));
  return index < static_cast<unsigned>(EntryCount_) ? static_cast<uint8_t>(index) : 0;
}

int32_t TSlowColorLookup::CornerAnswer(uint32_t r, uint32_t g, uint32_t b) {
  int16_t& answer = CornerAnswers_[(b * kLatticeSide + g) * kLatticeSide + r];
  if (answer < 0)
    answer =
        QueryPlatform(static_cast<uint8_t>(LatticeLevel(r)), static_cast<uint8_t>(LatticeLevel(g)),
                      static_cast<uint8_t>(LatticeLevel(b)));
  return answer;
}

int32_t TSlowColorLookup::ColorAnswer(uint8_t red, uint8_t green, uint8_t blue) {
  const uint32_t cell = ColorCell(red, green, blue);
  int32_t state = CellAnswers_[cell];
  if (state == kCellUnknown) {
    // The cell's colours lie in the box spanned by lattice points (r, g, b) to (r + 1, g + 1,
    // b + 1); the box of the last cell ends at 255.
    const uint32_t r = red >> 3, g = green >> 3, b = blue >> 3;
    const int32_t first = CornerAnswer(r, g, b);
    bool uniform = true;
    for (uint32_t corner = 1; corner < 8 && uniform; ++corner)
      uniform = CornerAnswer(r + (corner & 1), g + ((corner >> 1) & 1), b + (corner >> 2)) == first;
    if (uniform) {
      state = first;
    } else {
      state = kFirstMixedCell - static_cast<int32_t>(ColorAnswers_.size() / kColorsPerCell);
      ColorAnswers_.resize(ColorAnswers_.size() + kColorsPerCell, int16_t{-1});
    }
    CellAnswers_[cell] = state;
    if (uniform) return state;
  }
  const size_t table = static_cast<size_t>(kFirstMixedCell - state);
  int16_t& answer =
      ColorAnswers_[table * kColorsPerCell + ((blue & 7u) << 6 | (green & 7u) << 3 | (red & 7u))];
  if (answer < 0) answer = QueryPlatform(red, green, blue);
  return answer;
}
