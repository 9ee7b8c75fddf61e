#include "gif/color/QualityPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gif/color/DIB.h"

namespace gif2bmp {

namespace {

// Squared distances weigh green most and blue least, as the eye does; mild enough that a
// picture's error (which is counted per component) does not suffer for it.
constexpr std::array<int32_t, 3> kWeights = {3, 4, 2};  // red, green, blue

// A pixel whose neighbours to the left and above are within this many levels (summed over the
// components) lies in a smooth area, where it counts kSmoothWeight times.
constexpr int kSmoothLevels = 6;
constexpr uint32_t kSmoothWeight = 2;

// The distinct colours are tracked up to this many (a palette has no more entries).
constexpr size_t kExactLimit = 256;
constexpr uint32_t kExactSlots = 1024;  // open addressing, a power of two above 2 × kExactLimit

constexpr int kCellBits = 6;
constexpr uint32_t kCellCount = uint32_t{1} << (3 * kCellBits);

// Refinement passes of the palette over the histogram's cells.
constexpr int kMeansPasses = 4;

uint32_t CellOf(uint32_t red, uint32_t green, uint32_t blue) {
  constexpr int drop = 8 - kCellBits;
  return (red >> drop) << (2 * kCellBits) | (green >> drop) << kCellBits | (blue >> drop);
}

// A cell's mean colour in the weighted space, its weight, and the cell's place on each axis
// (0 to 2^kCellBits - 1).
struct TColorPoint {
  std::array<float, 3> At;
  std::array<uint8_t, 3> Slice;
  double Weight;
};

// A box of points [Begin, End) with their sums: weight, weighted coordinates and their squares.
struct TBox {
  size_t Begin = 0, End = 0;
  double Weight = 0;
  std::array<double, 3> Sum{}, Squares{};

  double Error() const {
    double error = 0;
    for (int a = 0; a < 3; ++a) error += Squares[a] - Sum[a] * Sum[a] / Weight;
    return error;
  }
  void Add(const TColorPoint& p) {
    Weight += p.Weight;
    for (int a = 0; a < 3; ++a) {
      Sum[a] += p.Weight * p.At[a];
      Squares[a] += p.Weight * p.At[a] * p.At[a];
    }
  }
  void Add(const TBox& other) {
    Weight += other.Weight;
    for (int a = 0; a < 3; ++a) {
      Sum[a] += other.Sum[a];
      Squares[a] += other.Squares[a];
    }
  }
};

TBox BoxOf(const std::vector<TColorPoint>& points, size_t begin, size_t end) {
  TBox box;
  box.Begin = begin;
  box.End = end;
  for (size_t i = begin; i < end; ++i) box.Add(points[i]);
  return box;
}

// Splits the box along its widest axis (by variance) between two of the histogram's slices
// across that axis, where the two halves' summed error is least; false when it cannot be split.
// The slices' sums are gathered in one pass and the points parted in another: no sorting.
bool SplitBox(std::vector<TColorPoint>& points, const TBox& box, TBox& lower, TBox& upper) {
  if (box.End - box.Begin < 2) return false;
  int axis = 0;
  double widest = -1;
  for (int a = 0; a < 3; ++a) {
    const double variance = box.Squares[a] - box.Sum[a] * box.Sum[a] / box.Weight;
    if (variance > widest) {
      widest = variance;
      axis = a;
    }
  }
  constexpr int kSlices = 1 << kCellBits;
  std::array<TBox, kSlices> slices{};
  for (size_t i = box.Begin; i < box.End; ++i) slices[points[i].Slice[axis]].Add(points[i]);
  // The error of a part is its squares less |sum|^2 / weight; the squares of both parts add up
  // to the box's, so the best split is the one with the largest sum of |sum|^2 / weight.
  TBox below;
  double best = -1;
  int at = -1;
  for (int slice = 0; slice + 1 < kSlices; ++slice) {
    if (slices[slice].Weight == 0) continue;
    below.Add(slices[slice]);
    const double rest = box.Weight - below.Weight;
    if (rest <= 0) break;
    double gain = 0;
    for (int a = 0; a < 3; ++a) {
      const double other = box.Sum[a] - below.Sum[a];
      gain += below.Sum[a] * below.Sum[a] / below.Weight + other * other / rest;
    }
    if (gain > best) {
      best = gain;
      at = slice;
    }
  }
  if (at < 0) return false;
  const auto first = points.begin() + static_cast<ptrdiff_t>(box.Begin);
  const auto last = points.begin() + static_cast<ptrdiff_t>(box.End);
  const auto middle = std::stable_partition(
      first, last, [axis, at](const TColorPoint& p) { return p.Slice[axis] <= at; });
  const size_t split = static_cast<size_t>(middle - points.begin());
  if (split == box.Begin || split == box.End) return false;
  lower = TBox{};
  upper = TBox{};
  for (int slice = 0; slice < kSlices; ++slice) (slice <= at ? lower : upper).Add(slices[slice]);
  lower.Begin = box.Begin;
  lower.End = split;
  upper.Begin = split;
  upper.End = box.End;
  return true;
}

// The centres of the k-means passes, by component, with each centre's nearest others in order of
// distance, and the order of all along the axis on which they spread most. A point's search
// starts at a guess (its centre of the pass before), at distance D. A centre at distance c from
// the guess is at least c - D from the point, so the search goes through the guess's nearest
// others only up to D + the best distance found; when they all lie within that, it walks outwards
// from the guess along the axis while the distance along the axis alone can still beat the best.
// It finds the centre of least distance, the lowest index among equals, as comparing with every
// centre would.
struct TCentres {
  static constexpr size_t kNeighbours = 24;

  std::vector<float> At[3];
  // Per centre, its nearest others (up to kNeighbours) as the bits of their distance (a float at
  // least 0, whose bits order as the values do) << 16 | their index, nearest first.
  std::vector<uint64_t> Others;
  size_t Neighbours = 0;
  int Axis = 0;
  std::vector<float> Keys;      // At[Axis] in ascending order
  std::vector<uint16_t> Order;  // the centre at each place of Keys
  std::vector<uint16_t> Place;  // each centre's place in Keys

  size_t Size() const { return At[0].size(); }

  static uint32_t Bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  static float Value(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  float Distance(const TColorPoint& p, size_t k) const {
    const float dx = At[0][k] - p.At[0], dy = At[1][k] - p.At[1], dz = At[2][k] - p.At[2];
    return dx * dx + dy * dy + dz * dz;
  }

  // Finds the nearest others and the order along the axis; after any change of the centres.
  void Arrange() {
    const size_t count = Size();
    Neighbours = std::min(kNeighbours, count - 1);
    Others.resize(count * Neighbours);
    std::vector<uint64_t> all(count);
    for (size_t k = 0; k < count; ++k) {
      // Chosen and ordered by squared distance (the same order); the kept ones take the root.
      size_t n = 0;
      for (size_t j = 0; j < count; ++j) {
        if (j == k) continue;
        const float dx = At[0][k] - At[0][j], dy = At[1][k] - At[1][j], dz = At[2][k] - At[2][j];
        all[n++] = uint64_t{Bits(dx * dx + dy * dy + dz * dz)} << 16 | j;
      }
      const auto end = all.begin() + static_cast<ptrdiff_t>(n);
      const auto kept = all.begin() + static_cast<ptrdiff_t>(Neighbours);
      std::nth_element(all.begin(), kept, end);
      std::sort(all.begin(), kept);
      uint64_t* others = Others.data() + k * Neighbours;
      for (size_t i = 0; i < Neighbours; ++i)
        others[i] = uint64_t{Bits(std::sqrt(Value(static_cast<uint32_t>(all[i] >> 16))))} << 16 |
                    (all[i] & 0xFFFF);
    }
    float widest = -1;
    for (int a = 0; a < 3; ++a) {
      const auto [low, high] = std::minmax_element(At[a].begin(), At[a].end());
      if (*high - *low > widest) {
        widest = *high - *low;
        Axis = a;
      }
    }
    Order.resize(count);
    for (size_t k = 0; k < count; ++k) Order[k] = static_cast<uint16_t>(k);
    const std::vector<float>& key = At[Axis];
    std::sort(Order.begin(), Order.end(), [&key](uint16_t x, uint16_t y) {
      return key[x] < key[y] || (key[x] == key[y] && x < y);
    });
    Keys.resize(count);
    Place.resize(count);
    for (size_t r = 0; r < count; ++r) {
      Keys[r] = key[Order[r]];
      Place[Order[r]] = static_cast<uint16_t>(r);
    }
  }

  // The index of the centre nearest to the point; guess: any centre, the nearer the faster.
  size_t Nearest(const TColorPoint& p, size_t guess) const {
    size_t best = guess;
    float bestDistance = Distance(p, guess);
    const auto better = [&](size_t k) {
      const float d = Distance(p, k);
      if (d < bestDistance || (d == bestDistance && k < best)) {
        bestDistance = d;
        best = k;
      }
    };
    // A little slack, so that rounding cannot stop the search before a centre as near as the
    // best.
    const float reach = std::sqrt(bestDistance) * 1.0001f;
    float limit = 2 * reach;
    const uint64_t* others = Others.data() + guess * Neighbours;
    for (size_t n = 0; n < Neighbours; ++n) {
      if (Value(static_cast<uint32_t>(others[n] >> 16)) > limit) return best;
      better(static_cast<size_t>(others[n] & 0xFFFF));
      limit = reach + std::sqrt(bestDistance) * 1.0001f;
    }
    if (Neighbours + 1 >= Size()) return best;
    const float at = p.At[Axis];
    const size_t count = Size();
    const auto consider = [&](size_t r) {
      const float along = Keys[r] - at;
      if (along * along > bestDistance) return false;
      better(Order[r]);
      return true;
    };
    const size_t start = Place[guess];
    for (size_t r = start + 1; r < count && consider(r); ++r) {
    }
    for (size_t r = start; r-- > 0 && consider(r);) {
    }
    return best;
  }
};

uint8_t Level(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

TQualityPaletteBuilder::TQualityPaletteBuilder()
    : Slots_(std::make_unique<uint32_t[]>(kCellCount)), Exact_(kExactSlots, 0) {}

TQualityPaletteBuilder::~TQualityPaletteBuilder() = default;

void TQualityPaletteBuilder::AddRow(const uint8_t* bgr, const uint8_t* above, int width) {
  uint32_t* slots = Slots_.get();
  uint32_t lastExact = 0;  // colour + 1 of the last pixel put in the exact set
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bgr + 3 * x;
    const uint32_t blue = p[0], green = p[1], red = p[2];
    int change = 0;
    if (x > 0) change = std::abs(p[0] - p[-3]) + std::abs(p[1] - p[-2]) + std::abs(p[2] - p[-1]);
    if (above != nullptr) {
      const uint8_t* q = above + 3 * x;
      change =
          std::max(change, std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]));
    }
    const uint32_t weight = change <= kSmoothLevels ? kSmoothWeight : 1;
    uint32_t& place = slots[CellOf(red, green, blue)];
    if (place == 0) {
      Cells_.emplace_back();
      place = static_cast<uint32_t>(Cells_.size());
    }
    TCell& cell = Cells_[place - 1];
    cell.Weight += weight;
    cell.Red += weight * red;
    cell.Green += weight * green;
    cell.Blue += weight * blue;
    if (ManyColors_) continue;
    const uint32_t key = (red << 16 | green << 8 | blue) + 1;
    if (key == lastExact) continue;
    lastExact = key;
    uint32_t slot = (key * 2654435761U) >> 22;  // 10 bits: kExactSlots
    while (Exact_[slot] != 0 && Exact_[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
    if (Exact_[slot] != 0) continue;
    Exact_[slot] = key;
    if (static_cast<size_t>(std::count_if(Exact_.begin(), Exact_.end(),
                                          [](uint32_t k) { return k != 0; })) > kExactLimit)
      ManyColors_ = true;
  }
  Pixels_ += width;
}

void TQualityPaletteBuilder::AddPicture(const TBitmap& picture, int rowStep, int first) {
  const TBitmap* rows = &picture;
  TBitmap copy;
  if (picture.PixelFormat() != pf24bit) {
    copy.Assign(picture);
    copy.SetPixelFormat(pf24bit);
    rows = &copy;
  }
  rowStep = std::max(rowStep, 1);
  for (int y = std::max(first, 0); y < rows->Height(); y += rowStep)
    AddRow(rows->ScanLine(y), y > 0 ? rows->ScanLine(y - 1) : nullptr, rows->Width());
}

std::vector<TPaletteEntry> TQualityPaletteBuilder::Build(int colors) const {
  colors = std::clamp(colors, 1, 256);
  std::vector<TPaletteEntry> palette;
  if (Pixels_ == 0) return palette;
  if (!ManyColors_) {
    std::vector<uint32_t> exact;
    for (uint32_t key : Exact_)
      if (key != 0) exact.push_back(key - 1);
    if (exact.size() <= static_cast<size_t>(colors)) {
      std::sort(exact.begin(), exact.end());
      for (uint32_t c : exact)
        palette.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c), 0});
      return palette;
    }
  }
  std::array<float, 3> scale{};
  for (int a = 0; a < 3; ++a) scale[a] = std::sqrt(static_cast<float>(kWeights[a]));
  std::vector<TColorPoint> points;
  points.reserve(Cells_.size());
  for (uint32_t i = 0; i < kCellCount; ++i) {
    if (Slots_[i] == 0) continue;
    const TCell& cell = Cells_[Slots_[i] - 1];
    const double w = static_cast<double>(cell.Weight);
    constexpr uint32_t mask = (uint32_t{1} << kCellBits) - 1;
    points.push_back({{static_cast<float>(cell.Red / w) * scale[0],
                       static_cast<float>(cell.Green / w) * scale[1],
                       static_cast<float>(cell.Blue / w) * scale[2]},
                      {static_cast<uint8_t>(i >> (2 * kCellBits)),
                       static_cast<uint8_t>(i >> kCellBits & mask), static_cast<uint8_t>(i & mask)},
                      w});
  }
  // Greedy split: the box of the largest error is split next.
  std::vector<TBox> boxes{BoxOf(points, 0, points.size())};
  std::vector<double> errors{boxes[0].Error()};
  while (boxes.size() < static_cast<size_t>(colors)) {
    size_t worst = 0;
    for (size_t k = 1; k < boxes.size(); ++k)
      if (errors[k] > errors[worst]) worst = k;
    if (errors[worst] <= 0) break;
    TBox lower, upper;
    if (!SplitBox(points, boxes[worst], lower, upper)) {
      errors[worst] = 0;
      continue;
    }
    boxes[worst] = lower;
    errors[worst] = lower.Error();
    boxes.push_back(upper);
    errors.push_back(upper.Error());
  }
  TCentres centres;
  // Each point starts at the centre of its box: the boxes hold the points in order.
  std::vector<uint16_t> nearest(points.size());
  for (size_t b = 0; b < boxes.size(); ++b) {
    for (int a = 0; a < 3; ++a)
      centres.At[a].push_back(static_cast<float>(boxes[b].Sum[a] / boxes[b].Weight));
    std::fill(nearest.begin() + static_cast<ptrdiff_t>(boxes[b].Begin),
              nearest.begin() + static_cast<ptrdiff_t>(boxes[b].End), static_cast<uint16_t>(b));
  }
  // K-means: each cell to its nearest centre, each centre to the mean of its cells.
  std::vector<std::array<double, 4>> sums(centres.Size());
  for (int pass = 0; pass < kMeansPasses; ++pass) {
    centres.Arrange();
    std::fill(sums.begin(), sums.end(), std::array<double, 4>{});
    for (size_t i = 0; i < points.size(); ++i) {
      const TColorPoint& p = points[i];
      nearest[i] = static_cast<uint16_t>(centres.Nearest(p, nearest[i]));
      std::array<double, 4>& s = sums[nearest[i]];
      for (int a = 0; a < 3; ++a) s[a] += p.Weight * p.At[a];
      s[3] += p.Weight;
    }
    for (size_t k = 0; k < centres.Size(); ++k)
      if (sums[k][3] > 0)
        for (int a = 0; a < 3; ++a) centres.At[a][k] = static_cast<float>(sums[k][a] / sums[k][3]);
  }
  for (size_t k = 0; k < centres.Size(); ++k)
    palette.push_back({Level(centres.At[0][k] / scale[0]), Level(centres.At[1][k] / scale[1]),
                       Level(centres.At[2][k] / scale[2]), 0});
  return palette;
}

int QualityColors(int colors, int quality) {
  colors = std::clamp(colors, 1, 256);
  quality = std::clamp(quality, kMinQuality, kMaxQuality);
  if (quality >= kDefaultQuality) return colors;
  return std::max(1, colors - colors * (kDefaultQuality - quality) / (2 * kDefaultQuality));
}

HPALETTE CreatePaletteOf(const std::vector<TPaletteEntry>& entries) {
  if (entries.empty()) return nullptr;
  return CreatePalette(0x300, entries.data(), static_cast<int>(entries.size()));
}

// ---- nearest colour

TNearestColor::TNearestColor(const std::vector<TPaletteEntry>& palette)
    : Palette_(palette), Cache_(std::make_unique<uint64_t[]>(size_t{1} << kCacheBits)) {
  // Colour 0 hashes to slot 0, colour 1 elsewhere.
  Cache_[0] = uint64_t{1} << 32;
  for (int level = 0; level < kLevels; ++level) {
    CellStart_[level] = std::make_unique<uint32_t[]>(size_t{1} << (3 * kLevelBits[level]));
    CellCount_[level] = std::make_unique<uint16_t[]>(size_t{1} << (3 * kLevelBits[level]));
  }
  if (Palette_.size() > 256) Palette_.resize(256);
  for (const TPaletteEntry& e : Palette_) {
    Red_.push_back(e.peRed);
    Green_.push_back(e.peGreen);
    Blue_.push_back(e.peBlue);
  }
}

TNearestColor::~TNearestColor() = default;

void TNearestColor::FindCandidates(int level, uint32_t cell, int red, int green, int blue) {
  // An entry can be nearest somewhere in the cell only if its least distance to the cell is at
  // most the least over entries of the greatest distance to the cell. The entries that can be
  // nearest in a cell are among those that can be in the larger cell holding it, so each level
  // searches only the list of the level above (the first: every entry).
  const int32_t side = (1 << (8 - kLevelBits[level])) - 1;
  std::array<uint32_t, 256> from;  // packed as the candidates are
  size_t count = 0;
  if (level == 0) {
    count = Red_.size();
    for (size_t k = 0; k < count; ++k)
      from[k] = static_cast<uint32_t>(Red_[k]) << 24 | static_cast<uint32_t>(Green_[k]) << 16 |
                static_cast<uint32_t>(Blue_[k]) << 8 | static_cast<uint32_t>(k);
  } else {
    const int up = 8 - kLevelBits[level - 1];
    const uint32_t parent = CellOf(level - 1, red, green, blue);
    if (CellCount_[level - 1][parent] == 0)
      FindCandidates(level - 1, parent, red >> up << up, green >> up << up, blue >> up << up);
    count = CellCount_[level - 1][parent];
    const uint32_t* above = Candidates_.data() + CellStart_[level - 1][parent];
    std::copy(above, above + count, from.begin());
  }
  // Per axis: the distance to the nearest and to the farthest side of the cell, without a branch
  // (the loop runs on vectors).
  const auto near = [side](int32_t value, int32_t low) {
    return std::max(low - value, 0) + std::max(value - (low + side), 0);
  };
  const auto far = [side](int32_t value, int32_t low) {
    return std::max(value - low, low + side - value);
  };
  std::array<int32_t, 256> least, most;  // of from[0, count)
  for (size_t i = 0; i < count; ++i) {
    const int32_t r = static_cast<int32_t>(from[i] >> 24),
                  g = static_cast<int32_t>(from[i] >> 16 & 0xFF),
                  b = static_cast<int32_t>(from[i] >> 8 & 0xFF);
    const int32_t nr = near(r, red), ng = near(g, green), nb = near(b, blue);
    const int32_t fr = far(r, red), fg = far(g, green), fb = far(b, blue);
    least[i] = kWeights[0] * nr * nr + kWeights[1] * ng * ng + kWeights[2] * nb * nb;
    most[i] = kWeights[0] * fr * fr + kWeights[1] * fg * fg + kWeights[2] * fb * fb;
  }
  int32_t bound = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < count; ++i) bound = std::min(bound, most[i]);
  CellStart_[level][cell] = static_cast<uint32_t>(Candidates_.size());
  for (size_t i = 0; i < count; ++i)
    if (least[i] <= bound) Candidates_.push_back(from[i]);
  CellCount_[level][cell] = static_cast<uint16_t>(Candidates_.size() - CellStart_[level][cell]);
}

uint8_t TNearestColor::Search(int red, int green, int blue) {
  constexpr int last = kLevels - 1;
  constexpr int drop = 8 - kLevelBits[last];
  const uint32_t cell = CellOf(last, red, green, blue);
  if (CellCount_[last][cell] == 0)
    FindCandidates(last, cell, red >> drop << drop, green >> drop << drop, blue >> drop << drop);
  const uint32_t* candidate = Candidates_.data() + CellStart_[last][cell];
  const uint32_t* end = candidate + CellCount_[last][cell];
  // The distance and the index in one word, so that the least word is the nearest entry of the
  // lowest index (the candidates are in index order) and the choice takes no branch. Distances
  // stay below 9 × 255² < 2^23.
  uint32_t best = std::numeric_limits<uint32_t>::max();
  for (; candidate != end; ++candidate) {
    const uint32_t c = *candidate;
    const int32_t dr = static_cast<int32_t>(c >> 24) - red,
                  dg = static_cast<int32_t>(c >> 16 & 0xFF) - green,
                  db = static_cast<int32_t>(c >> 8 & 0xFF) - blue;
    const int32_t distance = kWeights[0] * dr * dr + kWeights[1] * dg * dg + kWeights[2] * db * db;
    best = std::min(best, static_cast<uint32_t>(distance) << 8 | (c & 0xFF));
  }
  return static_cast<uint8_t>(best);
}

// ---- the stable dither

namespace {

// The dither's settings for a quality: an error spreads in sixteenths of Damping, and only where
// one of its components is more than Threshold levels.
struct TDitherSettings {
  int Damping;
  int Threshold;
};

TDitherSettings SettingsFor(int quality) {
  quality = std::clamp(quality, kMinQuality, kMaxQuality);
  // The damping is rounded up: 15 sixteenths at the default quality keep the mean colour of
  // smooth gradients (what the eye sees of a dithered area) closer than 14 do.
  return {8 + (quality * 8 + 99) / 100, (100 - quality) / 8};
}

// The correction a pixel takes from the errors around it is held to this many levels, so that
// an error cannot build up into a streak.
constexpr int32_t kMaxCorrection = 127;

}  // namespace

std::unique_ptr<TBitmap> DitherStable(const TBitmap& source,
                                      const std::vector<TPaletteEntry>& palette, int quality) {
  auto result = std::make_unique<TBitmap>();
  if (palette.empty() || source.Empty()) return result;
  const TBitmap* rows = &source;
  TBitmap copy;
  if (source.PixelFormat() != pf24bit) {
    copy.Assign(source);
    copy.SetPixelFormat(pf24bit);
    rows = &copy;
  }
  const int width = rows->Width(), height = rows->Height();
  const TDitherSettings settings = SettingsFor(quality);
  TNearestColor nearest(palette);
  TPaletteOwner table(CreatePaletteOf(palette));
  TDIBWriter writer(result.get(), pf8bit, width, height, table.get());
  // Errors in 256ths of a level for this row and the next, three per column, one column of
  // margin on each side.
  const size_t entries = (static_cast<size_t>(width) + 2) * 3;
  std::vector<int32_t> current(entries, 0), next(entries, 0);
  const int32_t damping = settings.Damping;
  const int32_t threshold = settings.Threshold;
  for (int y = 0; y < height; ++y) {
    const uint8_t* bgr = rows->ScanLine(y);
    uint8_t* out = writer.RowPointer(y);
    const int step = y % 2 == 0 ? 1 : -1;
    const int start = step > 0 ? 0 : width - 1;
    std::fill(next.begin(), next.end(), 0);
    // The error the pixel before passes on to this one (the rest of its error is in current):
    // kept out of memory, on the path from one pixel to the next.
    int32_t carried[3] = {0, 0, 0};
    for (int n = 0, x = start; n < width; ++n, x += step) {
      const int32_t* here = current.data() + 3 * (x + 1);
      const uint8_t* p = bgr + 3 * x;
      int32_t want[3];
      for (int c = 0; c < 3; ++c) {
        const int32_t correction =
            std::clamp((here[c] + carried[c] + 128) >> 8, -kMaxCorrection, kMaxCorrection);
        want[c] = std::clamp(p[2 - c] + correction, 0, 255);  // red, green, blue
      }
      const uint32_t entry = nearest.NearestPacked(want[0], want[1], want[2]);
      out[x] = static_cast<uint8_t>(entry);
      const int32_t error[3] = {want[0] - static_cast<int32_t>(entry >> 24),
                                want[1] - static_cast<int32_t>(entry >> 16 & 0xFF),
                                want[2] - static_cast<int32_t>(entry >> 8 & 0xFF)};
      if (std::max({std::abs(error[0]), std::abs(error[1]), std::abs(error[2])}) <= threshold) {
        carried[0] = carried[1] = carried[2] = 0;
        continue;
      }
      int32_t* below = next.data() + 3 * (x + 1);
      for (int c = 0; c < 3; ++c) {
        const int32_t e16 = error[c] * damping;  // in 256ths once multiplied by a weight
        carried[c] = 7 * e16;
        below[c - 3 * step] += 3 * e16;
        below[c] += 5 * e16;
        below[c + 3 * step] += e16;
      }
    }
    std::swap(current, next);
  }
  writer.Release();
  return result;
}

}  // namespace gif2bmp
