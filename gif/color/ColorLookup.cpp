#include "gif/color/ColorLookup.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kEntryCopySize = 256;
constexpr int kCellCount = 32768;
constexpr int kLatticeSide = 33;  // cell corners per component: 0, 8, …, 248, 255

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

int32_t TSlowColorLookup::ClassifyCell(uint32_t r, uint32_t g, uint32_t b) {
  // The cell's colours lie in the box spanned by lattice points (r, g, b) and (r + 1, g + 1,
  // b + 1) (the last cell's box ends at 255).
  const int32_t first = CornerAnswer(r, g, b);
  bool uniform = true;
  for (uint32_t corner = 1; corner < 8 && uniform; ++corner)
    uniform = CornerAnswer(r + (corner & 1), g + ((corner >> 1) & 1), b + (corner >> 2)) == first;
  if (uniform) return first;

  // Squared distances from each entry to the nearest and farthest colour of the cell, per
  // component: the cell spans 8 levels from 8 × its coordinate.
  const uint32_t low[3] = {8 * r, 8 * g, 8 * b};
  const auto nearFar = [&](const TPaletteEntry& e, int32_t& nearest, int32_t& farthest) {
    const int32_t v[3] = {e.peRed, e.peGreen, e.peBlue};
    nearest = farthest = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t lo = static_cast<int32_t>(low[k]), hi = lo + 7;
      const int32_t below = lo - v[k], above = v[k] - hi;
      const int32_t n = below > 0 ? below : (above > 0 ? above : 0);
      const int32_t f = std::max(v[k] - lo, hi - v[k]);
      nearest += n * n;
      farthest += f * f;
    }
  };
  int32_t bound = INT32_MAX;
  for (int32_t i = 0; i < EntryCount_; ++i) {
    int32_t nearest, farthest;
    nearFar(EntryCopy_[i], nearest, farthest);
    bound = std::min(bound, farthest);
  }
  const size_t start = Candidates_.size();
  Candidates_.push_back(0);
  for (int32_t i = 0; i < EntryCount_; ++i) {
    int32_t nearest, farthest;
    nearFar(EntryCopy_[i], nearest, farthest);
    if (nearest <= bound) Candidates_.push_back(static_cast<uint16_t>(i));
  }
  Candidates_[start] = static_cast<uint16_t>(Candidates_.size() - start - 1);

  const size_t mixed = CandidateStart_.size();
  CandidateStart_.push_back(static_cast<uint32_t>(start));
  if (mixed % kCellsPerBlock == 0) {
    ColorAnswers_.emplace_back(new int16_t[size_t{kCellsPerBlock} * kColorsPerCell]);
    std::fill_n(ColorAnswers_.back().get(), size_t{kCellsPerBlock} * kColorsPerCell, int16_t{-1});
  }
  return kFirstMixedCell - static_cast<int32_t>(mixed);
}

int32_t TSlowColorLookup::ColorAnswer(uint8_t red, uint8_t green, uint8_t blue) {
  int32_t& state = CellAnswers_[ColorCell(red, green, blue)];
  if (state == kCellUnknown) {
    state = ClassifyCell(red >> 3, green >> 3, blue >> 3);
    if (state >= 0) return state;
  }
  const auto mixed = static_cast<size_t>(kFirstMixedCell - state);
  int16_t& answer =
      ColorAnswers_[mixed / kCellsPerBlock][(mixed % kCellsPerBlock) * kColorsPerCell +
                                            ((blue & 7u) << 6 | (green & 7u) << 3 | (red & 7u))];
  if (answer >= 0) return answer;

  // The platform's rule over the candidates: least squared distance, the lowest index on ties
  // (the list is in index order and only a smaller distance replaces the best).
  const uint16_t* candidate = Candidates_.data() + CandidateStart_[mixed];
  const uint16_t* const end = candidate + 1 + candidate[0];
  int32_t best = 0;
  int32_t bestDistance = INT32_MAX;
  for (++candidate; candidate != end; ++candidate) {
    const TPaletteEntry& e = EntryCopy_[*candidate];
    const int32_t dr = e.peRed - red, dg = e.peGreen - green, db = e.peBlue - blue;
    const int32_t distance = dr * dr + dg * dg + db * db;
    const bool nearer = distance < bestDistance;
    bestDistance = nearer ? distance : bestDistance;
    best = nearer ? *candidate : best;
  }
  answer = static_cast<int16_t>(best);
  return best;
}
