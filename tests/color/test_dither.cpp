// Dithering engines: bit-for-bit agreement with slow, literal references (a generic 2-D error
// diffusion over each engine's kernel table, and the Floyd–Steinberg row sums step by step), the
// serpentine order, and the invariants: exact colours pass unchanged, flat areas keep their mean,
// a grey ramp becomes a black-and-white mix that lightens from left to right.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gif/color/ColorLookup.h"
#include "gif/color/Dither.h"
#include "gif/color/FixedPalettes.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

// ---- pictures and runs

// 24-bit pixels, rows top to bottom, bytes blue, green, red (a DIB row).
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgr;

  const uint8_t* Row(int y) const { return Bgr.data() + size_t(3) * size_t(Width) * size_t(y); }
  const uint8_t* Pixel(int x, int y) const { return Row(y) + 3 * x; }
};

TPicture RandomPicture(int width, int height, uint32_t seed) {
  TPicture p{width, height, std::vector<uint8_t>(size_t(3) * size_t(width) * size_t(height))};
  std::mt19937 rng(seed);
  for (auto& byte : p.Bgr) byte = static_cast<uint8_t>(rng());
  return p;
}

TPicture PictureOf(int width, int height, const std::function<TColor(int, int)>& color) {
  TPicture p{width, height, std::vector<uint8_t>(size_t(3) * size_t(width) * size_t(height))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const TColor c = color(x, y);
      uint8_t* q = p.Bgr.data() + 3 * (size_t(y) * size_t(width) + size_t(x));
      q[0] = GetBValue(c);
      q[1] = GetGValue(c);
      q[2] = GetRValue(c);
    }
  return p;
}

struct TRun {
  std::vector<uint8_t> Indices;  // 0xFF where a pixel was skipped
  std::vector<TColor> Delivered;
};

// The calling loop, pixel by pixel; pixels marked in skip are passed with SkipPixel. quantize
// defaults to the engine's own QuantizePixel.
using TQuantize =
    std::function<uint8_t(TDitherEngine&, uint8_t, uint8_t, uint8_t, uint8_t&, uint8_t&, uint8_t&)>;
TRun RunPixels(TDitherEngine& engine, const TPicture& p, const std::vector<bool>* skip = nullptr,
               TQuantize quantize = nullptr) {
  TRun run{std::vector<uint8_t>(size_t(p.Width) * size_t(p.Height), 0xFF),
           std::vector<TColor>(size_t(p.Width) * size_t(p.Height), clNone)};
  for (int y = 0; y < p.Height; ++y) {
    while (engine.ScanColumn() >= 0 && engine.ScanColumn() < engine.LineWidth()) {
      const int x = engine.ScanColumn();
      const size_t at = size_t(y) * size_t(p.Width) + size_t(x);
      if (skip != nullptr && (*skip)[at]) {
        engine.SkipPixel();
        continue;
      }
      const uint8_t* q = p.Pixel(x, y);
      uint8_t r, g, b;
      run.Indices[at] = quantize ? quantize(engine, q[2], q[1], q[0], r, g, b)
                                 : engine.QuantizePixel(q[2], q[1], q[0], r, g, b);
      run.Delivered[at] = RGB(r, g, b);
      EXPECT_EQ(engine.ScanColumn(), x + engine.ScanStep());
    }
    engine.TurnLine();
  }
  return run;
}

std::vector<uint8_t> RunRows(
    TDitherEngine& engine, const TPicture& p,
    const std::function<void(TDitherEngine&, const uint8_t*, uint8_t*)>& quantizeRow = nullptr) {
  std::vector<uint8_t> indices(size_t(p.Width) * size_t(p.Height), 0xFF);
  for (int y = 0; y < p.Height; ++y) {
    uint8_t* target = indices.data() + size_t(y) * size_t(p.Width);
    if (quantizeRow)
      quantizeRow(engine, p.Row(y), target);
    else
      engine.QuantizeRow(p.Row(y), target);
    EXPECT_TRUE(engine.ScanColumn() == -1 || engine.ScanColumn() == p.Width) << "row " << y;
    engine.TurnLine();
  }
  return indices;
}

// ---- the references

int TruncatingDivide(int a, int b) { return a >= 0 ? a / b : -(-a / b); }
int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct TTap {
  int Row;     // 0: the current row
  int Offset;  // pixels ahead in the scan direction
  int Weight;
};
struct TKernelTable {
  DitherAlgorithm Algorithm;
  int Total;
  std::vector<TTap> Taps;
};

const std::vector<TKernelTable>& KernelTables() {
  static const std::vector<TKernelTable> tables = {
      {ditherStucki,
       42,
       {{0, 1, 8},
        {0, 2, 4},
        {1, -2, 2},
        {1, -1, 4},
        {1, 0, 8},
        {1, 1, 4},
        {1, 2, 2},
        {2, -2, 1},
        {2, -1, 2},
        {2, 0, 4},
        {2, 1, 2},
        {2, 2, 1}}},
      {ditherSierra,
       32,
       {{0, 1, 5},
        {0, 2, 3},
        {1, -2, 2},
        {1, -1, 4},
        {1, 0, 5},
        {1, 1, 4},
        {1, 2, 2},
        {2, -1, 2},
        {2, 0, 3},
        {2, 1, 2}}},
      {ditherJaJuNi,
       48,
       {{0, 1, 7},
        {0, 2, 5},
        {1, -2, 3},
        {1, -1, 5},
        {1, 0, 7},
        {1, 1, 5},
        {1, 2, 3},
        {2, -2, 1},
        {2, -1, 3},
        {2, 0, 5},
        {2, 1, 3},
        {2, 2, 1}}},
      {ditherSteveArche,
       200,
       {{0, 2, 32},
        {1, -3, 12},
        {1, -1, 26},
        {1, 1, 30},
        {1, 3, 16},
        {2, -2, 12},
        {2, 0, 26},
        {2, 2, 12},
        {3, -3, 5},
        {3, -1, 12},
        {3, 1, 12},
        {3, 3, 5}}},
      {ditherBurkes,
       32,
       {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}},
  };
  return tables;
}

const TKernelTable& KernelOf(DitherAlgorithm algorithm) {
  for (const auto& table : KernelTables())
    if (table.Algorithm == algorithm) return table;
  throw std::logic_error("no kernel table");
}

// Generic 2-D error diffusion in serpentine order: each component's error, scaled by the total,
// is added to the pixels the taps name; taps beside the picture are dropped.
std::vector<uint8_t> ReferenceDiffusion(const TKernelTable& kernel, const TPicture& p,
                                        TColorLookup& lookup) {
  const int w = p.Width, h = p.Height;
  std::vector<std::vector<int>> errors(3, std::vector<int>(size_t(w) * size_t(h + 4), 0));
  std::vector<uint8_t> indices(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const int step = y % 2 == 0 ? 1 : -1;
    for (int k = 0; k < w; ++k) {
      const int x = step > 0 ? k : w - 1 - k;
      const uint8_t* q = p.Pixel(x, y);
      const int in[3] = {q[2], q[1], q[0]};
      int v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = Clamp(in[c] + TruncatingDivide(errors[c][size_t(y) * w + x] + kernel.Total / 2,
                                              kernel.Total));
      uint8_t out[3];
      indices[size_t(y) * w + x] =
          lookup.MapColor(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                          static_cast<uint8_t>(v[2]), out[0], out[1], out[2]);
      for (int c = 0; c < 3; ++c) {
        const int e = v[c] - out[c];
        for (const TTap& t : kernel.Taps) {
          const int xx = x + t.Offset * step;
          if (xx >= 0 && xx < w) errors[c][size_t(y + t.Row) * w + xx] += e * t.Weight;
        }
      }
    }
  }
  return indices;
}

// Floyd–Steinberg step by step on one row-sum buffer of width + 2 entries per component: the
// entry at the cursor is read (plus the carry, rounded in sixteenths) and then overwritten with
// PendingBehind + 3 e; the cursor starts at entry 0 on rows walked left to right and at entry
// width + 1 on rows walked right to left; at the end of a row the entry at the cursor gets
// PendingBehind. A zero error is handled like any other. Skipped pixels move only the column.
std::vector<uint8_t> ReferenceFloydSteinberg(const TPicture& p, TColorLookup& lookup,
                                             const std::vector<bool>* skip = nullptr) {
  const int w = p.Width;
  std::vector<int> rowSums[3];
  int sumCursor[3], carry[3], pendingBelow[3], pendingBehind[3];
  for (int c = 0; c < 3; ++c) {
    rowSums[c].assign(size_t(w) + 2, 0);
    sumCursor[c] = carry[c] = pendingBelow[c] = pendingBehind[c] = 0;
  }
  std::vector<uint8_t> indices(size_t(w) * size_t(p.Height), 0xFF);
  int step = 1, column = 0;
  for (int y = 0; y < p.Height; ++y) {
    for (; column >= 0 && column < w; column += step) {
      if (skip != nullptr && (*skip)[size_t(y) * w + column]) continue;
      const uint8_t* q = p.Pixel(column, y);
      const int in[3] = {q[2], q[1], q[0]};
      int v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = Clamp(in[c] + TruncatingDivide(rowSums[c][size_t(sumCursor[c])] + carry[c] + 8, 16));
      uint8_t out[3];
      indices[size_t(y) * w + column] =
          lookup.MapColor(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                          static_cast<uint8_t>(v[2]), out[0], out[1], out[2]);
      for (int c = 0; c < 3; ++c) {
        const int e = v[c] - out[c];
        rowSums[c][size_t(sumCursor[c])] = pendingBehind[c] + 3 * e;
        pendingBehind[c] = pendingBelow[c] + 5 * e;
        pendingBelow[c] = e;
        carry[c] = 7 * e;
        sumCursor[c] += step;
      }
    }
    for (int c = 0; c < 3; ++c) {
      rowSums[c][size_t(sumCursor[c])] = pendingBehind[c];
      carry[c] = pendingBelow[c] = pendingBehind[c] = 0;
    }
    step = -step;
    column = step > 0 ? 0 : w - 1;
    for (int c = 0; c < 3; ++c) sumCursor[c] = step > 0 ? 0 : w + 1;
  }
  return indices;
}

std::vector<uint8_t> Reference(DitherAlgorithm algorithm, const TPicture& p, TColorLookup& lookup) {
  if (algorithm == ditherFloydSteinberg) return ReferenceFloydSteinberg(p, lookup);
  return ReferenceDiffusion(KernelOf(algorithm), p, lookup);
}

TEST(KernelTables, WeightsAddUpToTheTotal) {
  for (const auto& table : KernelTables()) {
    int sum = 0;
    for (const TTap& t : table.Taps) sum += t.Weight;
    EXPECT_EQ(sum, table.Total) << int(table.Algorithm);
  }
}

// ---- lookups for the comparisons

// A lookup the engines do not know: they reach it through the virtual MapColor. It delegates to
// the web lookup and can record the colours asked.
class TRecordingLookup final : public TColorLookup {
 public:
  TRecordingLookup() : TColorLookup(nullptr) { EntryCount_ = 216; }
  uint8_t MapColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                   uint8_t& outBlue) override {
    if (Record) Asked.push_back(RGB(red, green, blue));
    return Web.MapColor(red, green, blue, outRed, outGreen, outBlue);
  }
  TNetscapeColorLookup Web{nullptr};
  bool Record = false;
  std::vector<TColor> Asked;
};

struct TPaletteDeleter {
  void operator()(TGdiPalette* palette) const { DeleteObject(palette); }
};
using TOwnedPalette = std::unique_ptr<TGdiPalette, TPaletteDeleter>;

TOwnedPalette RandomPalette(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(
        {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0});
  return TOwnedPalette(CreatePalette(0x300, entries.data(), count));
}

struct TLookupKind {
  const char* Name;
  std::function<std::unique_ptr<TColorLookup>()> Make;  // a fresh lookup (the fast one has state)
};

const std::vector<TLookupKind>& LookupKinds() {
  static TOwnedPalette random = RandomPalette(40, 17);
  static TOwnedPalette halftone(BuildHalftonePalette());
  static const std::vector<TLookupKind> kinds = {
      {"web", [] { return std::make_unique<TNetscapeColorLookup>(nullptr); }},
      {"fast", [] { return std::make_unique<TFastColorLookup>(random.get()); }},
      {"slow", [] { return std::make_unique<TSlowColorLookup>(halftone.get()); }},
      {"monochrome", [] { return std::make_unique<TMonochromeLookup>(nullptr); }},
      {"virtual", [] { return std::make_unique<TRecordingLookup>(); }},
  };
  return kinds;
}

// ---- engines against the references

const char* NameOf(DitherAlgorithm algorithm) {
  static const char* const names[] = {"Nearest", "FloydSteinberg", "Stucki", "Sierra",
                                      "JaJuNi",  "SteveArche",     "Burkes"};
  return names[algorithm];
}

struct TEngineCase {
  DitherAlgorithm Algorithm;
  int Width;
};

class EngineMatchesReference : public testing::TestWithParam<TEngineCase> {};

TEST_P(EngineMatchesReference, PixelByPixelAndRowByRow) {
  const auto [algorithm, width] = GetParam();
  const int height = width > 100 ? 12 : 9;  // odd and even rows: both scan directions
  for (const TPicture& picture :
       {RandomPicture(width, height, 100 + width), PictureOf(width, height, [&](int x, int y) {
          // Smooth: small errors that build up over many pixels.
          return RGB(x * 255 / width, (x + 3 * y) % 256, 96);
        })}) {
    for (const TLookupKind& kind : LookupKinds()) {
      SCOPED_TRACE(kind.Name);
      std::unique_ptr<TColorLookup> referenceLookup = kind.Make();
      const std::vector<uint8_t> want = Reference(algorithm, picture, *referenceLookup);

      std::unique_ptr<TColorLookup> pixelLookup = kind.Make();
      auto pixelEngine = CreateDitherEngine(algorithm, width, pixelLookup.get());
      EXPECT_EQ(RunPixels(*pixelEngine, picture).Indices, want) << "pixel by pixel";

      std::unique_ptr<TColorLookup> rowLookup = kind.Make();
      auto rowEngine = CreateDitherEngine(algorithm, width, rowLookup.get());
      EXPECT_EQ(RunRows(*rowEngine, picture), want) << "row by row";

      if (dynamic_cast<T5by3Ditherer*>(pixelEngine.get()) != nullptr) {
        // The base class's own path, through the virtual SpreadError.
        std::unique_ptr<TColorLookup> baseLookup = kind.Make();
        auto engine = CreateDitherEngine(algorithm, width, baseLookup.get());
        EXPECT_EQ(RunPixels(*engine, picture, nullptr,
                            [](TDitherEngine& e, uint8_t r, uint8_t g, uint8_t b, uint8_t& outR,
                               uint8_t& outG, uint8_t& outB) {
                              return static_cast<T5by3Ditherer&>(e).T5by3Ditherer::QuantizePixel(
                                  r, g, b, outR, outG, outB);
                            })
                      .Indices,
                  want)
            << "through SpreadError, pixel by pixel";
        std::unique_ptr<TColorLookup> baseRowLookup = kind.Make();
        auto rowBase = CreateDitherEngine(algorithm, width, baseRowLookup.get());
        EXPECT_EQ(RunRows(*rowBase, picture,
                          [](TDitherEngine& e, const uint8_t* bgr, uint8_t* indices) {
                            static_cast<T5by3Ditherer&>(e).T5by3Ditherer::QuantizeRow(bgr, indices);
                          }),
                  want)
            << "through SpreadError, row by row";
      }
    }
  }
}

std::vector<TEngineCase> EngineCases() {
  std::vector<TEngineCase> cases;
  for (DitherAlgorithm a : {ditherFloydSteinberg, ditherStucki, ditherSierra, ditherJaJuNi,
                            ditherSteveArche, ditherBurkes})
    for (int width : {1, 2, 10, 17, 333}) cases.push_back({a, width});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OddWidths, EngineMatchesReference, testing::ValuesIn(EngineCases()),
                         [](const testing::TestParamInfo<TEngineCase>& info) {
                           return std::string(NameOf(info.param.Algorithm)) + "_Width" +
                                  std::to_string(info.param.Width);
                         });

TEST(FloydSteinbergDitherer, SkippedPixelsLeaveTheErrorsWhereTheyAre) {
  // The dithered renderer passes transparent pixels with SkipPixel: the carry goes to the next
  // quantised pixel and the row-sum cursor trails the column.
  for (int width : {1, 17, 333}) {
    const TPicture picture = RandomPicture(width, 9, 7 * width);
    std::vector<bool> skip(size_t(width) * 9);
    std::mt19937 rng(3);
    for (size_t i = 0; i < skip.size(); ++i) skip[i] = rng() % 5 == 0;
    for (const TLookupKind& kind : LookupKinds()) {
      SCOPED_TRACE(std::string(kind.Name) + " width " + std::to_string(width));
      std::unique_ptr<TColorLookup> referenceLookup = kind.Make();
      const std::vector<uint8_t> want = ReferenceFloydSteinberg(picture, *referenceLookup, &skip);
      std::unique_ptr<TColorLookup> lookup = kind.Make();
      TFloydSteinbergDitherer engine(width, lookup.get());
      EXPECT_EQ(RunPixels(engine, picture, &skip).Indices, want);
    }
  }
}

TEST(FloydSteinbergDitherer, ZeroErrorStillMovesThePendingSharesOn) {
  // Greys through black and white, 2 × 2. Row 0, left to right: 128 becomes white (e = −127),
  // then 0 plus the carry (−889 / 16) clamps to black exactly (e = 0). The entry below the second
  // pixel must still take PendingBehind and the pending shares move on, so that the pixel read
  // last on row 1 (column 0, the row walked right to left) gets e = −127 of the pixel above it,
  // not 5 × −127: 128 + (−127 + 7 × 64 + 8) / 16 = 148 is white.
  const TPicture picture = PictureOf(2, 2, [](int x, int y) {
    const int grey[2][2] = {{128, 0}, {128, 64}};
    return RGB(grey[y][x], grey[y][x], grey[y][x]);
  });
  TMonochromeLookup lookup(nullptr);
  TFloydSteinbergDitherer engine(2, &lookup);
  EXPECT_EQ(RunPixels(engine, picture).Indices, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(DitherEngines, CallsOutsideTheRowMapWithoutTouchingTheErrors) {
  const TPicture picture = RandomPicture(17, 6, 99);
  for (DitherAlgorithm a : {ditherFloydSteinberg, ditherStucki, ditherSteveArche, ditherBurkes}) {
    SCOPED_TRACE(NameOf(a));
    TNetscapeColorLookup referenceLookup(nullptr);
    const std::vector<uint8_t> want = Reference(a, picture, referenceLookup);
    TNetscapeColorLookup lookup(nullptr);
    auto engine = CreateDitherEngine(a, picture.Width, &lookup);
    std::vector<uint8_t> got(want.size());
    for (int y = 0; y < picture.Height; ++y) {
      engine->QuantizeRow(picture.Row(y), got.data() + size_t(y) * picture.Width);
      uint8_t r, g, b;
      EXPECT_EQ(engine->QuantizePixel(26, 128, 230, r, g, b), 16);
      EXPECT_EQ(RGB(r, g, b), RGB(0, 102, 204));
      engine->TurnLine();
    }
    EXPECT_EQ(got, want);
  }
}

// ---- order and invariants

class EveryEngine : public testing::TestWithParam<DitherAlgorithm> {};

TEST_P(EveryEngine, WalksRowsInSerpentineOrder) {
  // Web colours only: every error is 0, so the lookup is asked for the pixels' own colours.
  const int width = 6;
  const TPicture picture = PictureOf(width, 4, [](int x, int y) { return RGB(51 * x, 51 * y, 0); });
  for (bool byRow : {false, true}) {
    TRecordingLookup lookup;
    lookup.Record = true;
    auto engine = CreateDitherEngine(GetParam(), width, &lookup);
    EXPECT_EQ(engine->ScanStep(), 1);
    EXPECT_EQ(engine->ScanColumn(), 0);
    if (byRow)
      RunRows(*engine, picture);
    else
      RunPixels(*engine, picture);
    ASSERT_EQ(lookup.Asked.size(), size_t(4 * width));
    for (int y = 0; y < 4; ++y)
      for (int k = 0; k < width; ++k) {
        const int x = y % 2 == 0 ? k : width - 1 - k;
        EXPECT_EQ(lookup.Asked[size_t(y * width + k)], RGB(51 * x, 51 * y, 0))
            << "row " << y << " pixel " << k << (byRow ? " by row" : " by pixel");
      }
    // Four rows walked: the fifth would start on the left again.
    EXPECT_EQ(engine->ScanStep(), 1);
    EXPECT_EQ(engine->ScanColumn(), 0);
    engine->TurnLine();
    EXPECT_EQ(engine->ScanStep(), -1);
    EXPECT_EQ(engine->ScanColumn(), width - 1);
  }
}

TEST_P(EveryEngine, PaletteColoursComeOutUnchanged) {
  TOwnedPalette halftone(BuildHalftonePalette());
  std::vector<TPaletteEntry> halftoneEntries(256);
  GetPaletteEntries(halftone.get(), 0, 256, halftoneEntries.data());
  std::mt19937 rng(5);
  const auto pick = [&](int n) { return static_cast<int>(rng() % unsigned(n)); };
  struct TCase {
    const char* Name;
    std::unique_ptr<TColorLookup> Lookup;
    std::function<TColor(int)> ColorOfIndex;
    int Entries;
  };
  TCase cases[] = {
      {"web", std::make_unique<TNetscapeColorLookup>(nullptr),
       [](int i) { return RGB(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)); }, 216},
      {"gray", std::make_unique<TGrayScaleLookup>(nullptr), [](int i) { return RGB(i, i, i); },
       256},
      {"monochrome", std::make_unique<TMonochromeLookup>(nullptr),
       [](int i) { return i ? clWhite : clBlack; }, 2},
      {"slow halftone", std::make_unique<TSlowColorLookup>(halftone.get()),
       [&](int i) {
         const TPaletteEntry& e = halftoneEntries[size_t(i)];
         return RGB(e.peRed, e.peGreen, e.peBlue);
       },
       256},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPicture picture =
        PictureOf(37, 11, [&](int, int) { return c.ColorOfIndex(pick(c.Entries)); });
    auto engine = CreateDitherEngine(GetParam(), picture.Width, c.Lookup.get());
    const TRun run = RunPixels(*engine, picture);
    for (int y = 0; y < picture.Height; ++y)
      for (int x = 0; x < picture.Width; ++x) {
        const uint8_t* q = picture.Pixel(x, y);
        const size_t at = size_t(y) * size_t(picture.Width) + size_t(x);
        ASSERT_EQ(run.Delivered[at], RGB(q[2], q[1], q[0])) << x << "," << y;
        ASSERT_EQ(c.ColorOfIndex(run.Indices[at]), RGB(q[2], q[1], q[0])) << x << "," << y;
      }
  }
}

TEST_P(EveryEngine, GreyRampThroughBlackAndWhiteLightensFromLeftToRight) {
  const TPicture ramp = PictureOf(256, 64, [](int x, int) { return RGB(x, x, x); });
  TMonochromeLookup lookup(nullptr);
  auto engine = CreateDitherEngine(GetParam(), ramp.Width, &lookup);
  const std::vector<uint8_t> indices = RunRows(*engine, ramp);
  int whites[8] = {};
  for (int y = 0; y < ramp.Height; ++y)
    for (int x = 0; x < ramp.Width; ++x) whites[x / 32] += indices[size_t(y) * 256 + x];
  if (GetParam() == ditherNearest) {
    // No mix: black up to 127, white from 128.
    for (int band = 0; band < 8; ++band) EXPECT_EQ(whites[band], band < 4 ? 0 : 32 * 64);
    return;
  }
  for (int band = 1; band < 8; ++band) EXPECT_LT(whites[band - 1], whites[band]) << band;
  EXPECT_GT(whites[0], 0);
  EXPECT_LT(whites[7], 32 * 64);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, EveryEngine,
                         testing::Values(ditherNearest, ditherFloydSteinberg, ditherStucki,
                                         ditherSierra, ditherJaJuNi, ditherSteveArche,
                                         ditherBurkes),
                         [](const testing::TestParamInfo<DitherAlgorithm>& info) {
                           return std::string(NameOf(info.param));
                         });

struct TFlatCase {
  DitherAlgorithm Algorithm;
  TColor Color;
};

class FlatPatch : public testing::TestWithParam<TFlatCase> {};

// Through the web lookup. Components from about 218 to 253 are left out: the web rule gives them
// level 4 (204) with a large positive error, the corrected values then run past 255, and the
// error is taken from the clamped value, so part of it is lost and the mean falls (by up to 9.5
// levels with Floyd–Steinberg at 239, on any patch size).
TEST_P(FlatPatch, KeepsItsMeanWithinTwoLevels) {
  const TFlatCase& c = GetParam();
  TNetscapeColorLookup lookup(nullptr);
  const TPicture patch = PictureOf(64, 64, [&](int, int) { return c.Color; });
  auto engine = CreateDitherEngine(c.Algorithm, 64, &lookup);
  const TRun run = RunPixels(*engine, patch);
  double sum[3] = {};
  for (const TColor d : run.Delivered) {
    sum[0] += GetRValue(d);
    sum[1] += GetGValue(d);
    sum[2] += GetBValue(d);
  }
  const int want[3] = {GetRValue(c.Color), GetGValue(c.Color), GetBValue(c.Color)};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / (64 * 64), want[k], 2.0) << "component " << k;
}

std::vector<TFlatCase> FlatCases() {
  std::vector<TFlatCase> cases;
  for (DitherAlgorithm a : {ditherFloydSteinberg, ditherStucki, ditherSierra, ditherJaJuNi,
                            ditherSteveArche, ditherBurkes})
    for (TColor color : {RGB(100, 150, 200), RGB(3, 217, 128), RGB(30, 60, 90), RGB(47, 48, 49),
                         RGB(255, 254, 0), RGB(1, 2, 204)})
      cases.push_back({a, color});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WebColours, FlatPatch, testing::ValuesIn(FlatCases()),
                         [](const testing::TestParamInfo<TFlatCase>& info) {
                           const TColor c = info.param.Color;
                           return std::string(NameOf(info.param.Algorithm)) + "_" +
                                  std::to_string(GetRValue(c)) + "_" +
                                  std::to_string(GetGValue(c)) + "_" + std::to_string(GetBValue(c));
                         });

TEST(CreateDitherEngine, GivesTheEngineOfEachAlgorithmAndNoneBeyond) {
  TNetscapeColorLookup lookup(nullptr);
  const char* classes[] = {"TDitherEngine",   "TFloydSteinbergDitherer", "TStuckiDitherer",
                           "TSierraDitherer", "TJaJuNiDitherer",         "TSteveArcheDitherer",
                           "TBurkesDitherer"};
  for (int a = 0; a <= ditherBurkes; ++a) {
    auto engine = CreateDitherEngine(static_cast<DitherAlgorithm>(a), 5, &lookup);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->ClassName(), classes[a]);
    EXPECT_EQ(engine->LineWidth(), 5);
    EXPECT_EQ(engine->ColorSource(), &lookup);
  }
  EXPECT_EQ(CreateDitherEngine(static_cast<DitherAlgorithm>(7), 5, &lookup), nullptr);
  for (const auto& [algorithm, total] :
       {std::pair{ditherStucki, 42}, std::pair{ditherSierra, 32}, std::pair{ditherJaJuNi, 48}}) {
    auto engine = CreateDitherEngine(algorithm, 1, &lookup);
    EXPECT_EQ(dynamic_cast<T5by3Ditherer&>(*engine).WeightTotal(), total) << NameOf(algorithm);
  }
}

}  // namespace

}  // namespace gif2bmp
