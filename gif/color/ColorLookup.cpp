#include "gif/color/ColorLookup.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gif2bmp {

namespace {

constexpr int kEntryCopySize = 256;
constexpr int kCellCount = 32768;
constexpr int kLatticeSide = 33;  // cell corners per component: 0, 8, …, 248, 255

constexpr uint32_t LatticeLevel(uint32_t k) { return k < 32 ? 8 * k : 255; }

constexpr uint32_t Record(const TPaletteEntry& e, uint32_t index) {
  return e.peRed | uint32_t{e.peGreen} << 8 | uint32_t{e.peBlue} << 16 | index << 24;
}

// Squared distances from the colour of a record to the nearest and the farthest colour of the box
// that spans span levels from low per component.
inline void BoxDistances(uint32_t record, const int32_t (&low)[3], int32_t span, int32_t& nearest,
                         int32_t& farthest) {
  nearest = farthest = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t v = (record >> (8 * k)) & 0xFF;
    const int32_t lo = low[k], hi = lo + span - 1;
    const int32_t n = std::max({lo - v, v - hi, 0});
    const int32_t f = std::max(v - lo, hi - v);
    nearest += n * n;
    farthest += f * f;
  }
}

// Copies to out (room for count) the records whose least squared distance to the box is at most
// bound, in their order; returns how many. With bound at least the greatest distance of some
// record, these are all that can be nearest to a colour of the box, and at least one.
size_t KeepWithin(const uint32_t* records, size_t count, const int32_t (&low)[3], int32_t span,
                  int32_t bound, uint32_t* out) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t nearest, farthest;
    BoxDistances(records[i], low, span, nearest, farthest);
    out[kept] = records[i];
    kept += nearest <= bound ? 1 : 0;
  }
  return kept;
}

// KeepWithin with the smallest greatest distance of any record as the bound.
size_t PruneToBox(const uint32_t* records, size_t count, const int32_t (&low)[3], int32_t span,
                  uint32_t* out) {
  int32_t bound = INT32_MAX;
  for (size_t i = 0; i < count; ++i) {
    int32_t nearest, farthest;
    BoxDistances(records[i], low, span, nearest, farthest);
    bound = std::min(bound, farthest);
  }
  return KeepWithin(records, count, low, span, bound, out);
}

// The index of the record of least squared distance to the colour, the lowest on ties: the
// distance (below 2^18) above the index in one key, so the least key decides both.
inline uint32_t NearestRecord(const uint32_t* records, size_t count, int32_t red, int32_t green,
                              int32_t blue) {
  uint32_t best = UINT32_MAX;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = records[i];
    const int32_t dr = static_cast<int32_t>(c & 0xFF) - red;
    const int32_t dg = static_cast<int32_t>((c >> 8) & 0xFF) - green;
    const int32_t db = static_cast<int32_t>((c >> 16) & 0xFF) - blue;
    const auto key = static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8 | c >> 24;
    best = std::min(best, key);
  }
  return best & 0xFF;
}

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
  EntryRecords_.reset(new uint32_t[static_cast<size_t>(EntryCount_)]);
  for (int32_t i = 0; i < EntryCount_; ++i)
    EntryRecords_[i] = Record(EntryCopy_[i], static_cast<uint32_t>(i));
  CellStates_.reset(new uint16_t[kCellCount]);
  std::fill_n(CellStates_.get(), kCellCount, kCellUnknown);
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

uint16_t TSlowColorLookup::ClassifyCell(uint32_t r, uint32_t g, uint32_t b) {
  // The cell's colours lie in the box spanned by lattice points (r, g, b) and (r + 1, g + 1,
  // b + 1) (the last cell's box ends at 255).
  const int32_t first = CornerAnswer(r, g, b);
  uint32_t corner = 1;
  while (corner < 8 &&
         CornerAnswer(r + (corner & 1), g + ((corner >> 1) & 1), b + (corner >> 2)) == first)
    ++corner;
  if (corner == 8) return static_cast<uint16_t>(first);

  // The cell spans 8 levels from 8 × its coordinate, each sub-cell 4 levels. The least of the
  // corners' answers' greatest distances serves as the bound (it is rarely above the least of
  // all entries'), which saves a pass over the entries.
  const int32_t low[3] = {static_cast<int32_t>(8 * r), static_cast<int32_t>(8 * g),
                          static_cast<int32_t>(8 * b)};
  int32_t bound = INT32_MAX;
  for (corner = 0; corner < 8; ++corner) {
    const int32_t answer =
        CornerAnswer(r + (corner & 1), g + ((corner >> 1) & 1), b + (corner >> 2));
    int32_t nearest, farthest;
    BoxDistances(EntryRecords_[answer], low, 8, nearest, farthest);
    bound = std::min(bound, farthest);
  }
  // The sub-cells are classified when first asked: the cell's list waits for them in Lists_.
  const auto listAt = static_cast<uint32_t>(Lists_.size());
  Lists_.resize(listAt + 1 + static_cast<size_t>(EntryCount_));
  const size_t cellCount = KeepWithin(EntryRecords_.get(), static_cast<size_t>(EntryCount_), low, 8,
                                      bound, Lists_.data() + listAt + 1);
  Lists_[listAt] = static_cast<uint32_t>(cellCount);
  Lists_.resize(listAt + 1 + cellCount);
  const size_t at = SubStates_.size();
  SubStates_.resize(at + 8, kSubCellUnknown);
  SubStates_.push_back(listAt);
  return static_cast<uint16_t>(kMixed + at / 9);
}

uint32_t TSlowColorLookup::ClassifySubCell(uint32_t state, uint32_t sub, uint8_t red, uint8_t green,
                                           uint8_t blue) {
  // The sub-cell spans 4 levels from its lowest colour.
  const int32_t subLow[3] = {red & ~3, green & ~3, blue & ~3};
  const uint32_t* const cellBlock = SubStates_.data() + 9 * (state - kMixed);
  uint32_t list[256];
  const uint32_t* cellList = Lists_.data() + cellBlock[8];
  const size_t count = PruneToBox(cellList + 1, cellList[0], subLow, 4, list);
  // Among the list every colour of the sub-cell finds its answer, so the convexity argument
  // holds for the list's own search as it does for the platform's.
  const uint32_t answer = NearestRecord(list, count, subLow[0], subLow[1], subLow[2]);
  bool same = true;
  for (uint32_t corner = 1; corner < 8 && same && count > 1; ++corner)
    same = NearestRecord(list, count, subLow[0] + 3 * static_cast<int32_t>(corner & 1),
                         subLow[1] + 3 * static_cast<int32_t>((corner >> 1) & 1),
                         subLow[2] + 3 * static_cast<int32_t>(corner >> 2)) == answer;
  uint32_t subState;
  if (same) {
    subState = answer;
  } else {
    const auto end = static_cast<uint32_t>(Lists_.size());
    if (count >= kCachedFrom && count < 256) {
      // The first index missing from the list (which is in index order) can never be an
      // answer: it marks the colours not asked yet.
      uint32_t unasked = 0;
      while (unasked < count && list[unasked] >> 24 == unasked) ++unasked;
      subState = kCached + end;
      Lists_.push_back(static_cast<uint32_t>(count) | unasked << 16);
      Lists_.resize(Lists_.size() + kColorCacheWords, unasked * 0x01010101u);
    } else {
      subState = kMixed + end;
      Lists_.push_back(static_cast<uint32_t>(count));
    }
    Lists_.insert(Lists_.end(), list, list + count);
  }
  SubStates_[9 * (state - kMixed) + sub] = subState;
  return subState;
}

uint32_t TSlowColorLookup::ColorAnswer(uint8_t red, uint8_t green, uint8_t blue) {
  uint16_t& state = CellStates_[ColorCell(red, green, blue)];
  state = ClassifyCell(red >> 3, green >> 3, blue >> 3);
  return state < kMixed ? state : MixedAnswer(state, red, green, blue);
}

uint32_t TSlowColorLookup::SearchSubCell(uint32_t state, uint32_t sub, uint32_t subState,
                                         uint8_t red, uint8_t green, uint8_t blue) {
  if (subState == kSubCellUnknown) {
    subState = ClassifySubCell(state, sub, red, green, blue);
    if (subState < kMixed) return subState;
  }
  if (subState < kCached) {
    const uint32_t* list = Lists_.data() + (subState - kMixed);
    return NearestRecord(list + 1, list[0], red, green, blue);
  }
  uint32_t* block = Lists_.data() + (subState - kCached);
  const uint32_t answer =
      NearestRecord(block + 1 + kColorCacheWords, block[0] & 0xFFFF, red, green, blue);
  KeptAnswers(block)[SubCellColor(red, green, blue)] = static_cast<unsigned char>(answer);
  return answer;
}

}  // namespace gif2bmp
