#include "gif/color/Dither.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace {

using TSourceClass = TDitherEngine::TSourceClass;

TSourceClass ClassOf(TColorLookup* lookup) {
  // The lookups are final classes, so these casts tell the exact class.
  if (dynamic_cast<TNetscapeColorLookup*>(lookup)) return TSourceClass::Netscape;
  if (dynamic_cast<TFastColorLookup*>(lookup)) return TSourceClass::Fast;
  if (dynamic_cast<TSlowColorLookup*>(lookup)) return TSourceClass::Slow;
  if (dynamic_cast<TGrayScaleLookup*>(lookup)) return TSourceClass::GrayScale;
  if (dynamic_cast<TMonochromeLookup*>(lookup)) return TSourceClass::Monochrome;
  return TSourceClass::Other;
}

// Calls body with the lookup as its concrete class, so that MapColor is inlined into the loops.
template <class Body>
decltype(auto) WithSource(TSourceClass kind, TColorLookup& lookup, Body&& body) {
  switch (kind) {
    case TSourceClass::Netscape:
      return body(static_cast<TNetscapeColorLookup&>(lookup));
    case TSourceClass::Fast:
      return body(static_cast<TFastColorLookup&>(lookup));
    case TSourceClass::Slow:
      return body(static_cast<TSlowColorLookup&>(lookup));
    case TSourceClass::GrayScale:
      return body(static_cast<TGrayScaleLookup&>(lookup));
    case TSourceClass::Monochrome:
      return body(static_cast<TMonochromeLookup&>(lookup));
    case TSourceClass::Other:
      break;
  }
  return body(lookup);
}

// Calls body with the scan step as a constant when the whole row is walked, so that the kernel
// offsets become immediate displacements.
template <class Body>
void WithStep(int32_t step, Body&& body) {
  if (step > 0)
    body(std::integral_constant<int32_t, 1>{});
  else
    body(std::integral_constant<int32_t, -1>{});
}

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// ---- kernels of the row-buffer engines: error × weight added around the cursors of one
// component, offsets in the scan direction s

struct TStuckiKernel {
  static constexpr int32_t kWeightTotal = 42;
  template <class Step>
  static void Spread(int32_t* const* at, Step s, int32_t e) {
    int32_t* r0 = at[0];
    int32_t* r1 = at[1];
    int32_t* r2 = at[2];
    r0[s] += 8 * e;
    r0[2 * s] += 4 * e;
    r1[-2 * s] += 2 * e;
    r1[-s] += 4 * e;
    r1[0] += 8 * e;
    r1[s] += 4 * e;
    r1[2 * s] += 2 * e;
    r2[-2 * s] += e;
    r2[-s] += 2 * e;
    r2[0] += 4 * e;
    r2[s] += 2 * e;
    r2[2 * s] += e;
  }
};

struct TSierraKernel {
  static constexpr int32_t kWeightTotal = 32;
  template <class Step>
  static void Spread(int32_t* const* at, Step s, int32_t e) {
    int32_t* r0 = at[0];
    int32_t* r1 = at[1];
    int32_t* r2 = at[2];
    r0[s] += 5 * e;
    r0[2 * s] += 3 * e;
    r1[-2 * s] += 2 * e;
    r1[-s] += 4 * e;
    r1[0] += 5 * e;
    r1[s] += 4 * e;
    r1[2 * s] += 2 * e;
    r2[-s] += 2 * e;
    r2[0] += 3 * e;
    r2[s] += 2 * e;
  }
};

struct TJaJuNiKernel {
  static constexpr int32_t kWeightTotal = 48;
  template <class Step>
  static void Spread(int32_t* const* at, Step s, int32_t e) {
    int32_t* r0 = at[0];
    int32_t* r1 = at[1];
    int32_t* r2 = at[2];
    r0[s] += 7 * e;
    r0[2 * s] += 5 * e;
    r1[-2 * s] += 3 * e;
    r1[-s] += 5 * e;
    r1[0] += 7 * e;
    r1[s] += 5 * e;
    r1[2 * s] += 3 * e;
    r2[-2 * s] += e;
    r2[-s] += 3 * e;
    r2[0] += 5 * e;
    r2[s] += 3 * e;
    r2[2 * s] += e;
  }
};

struct TBurkesKernel {
  static constexpr int32_t kWeightTotal = 32;
  template <class Step>
  static void Spread(int32_t* const* at, Step s, int32_t e) {
    int32_t* r0 = at[0];
    int32_t* r1 = at[1];
    r0[s] += 8 * e;
    r0[2 * s] += 4 * e;
    r1[-2 * s] += 2 * e;
    r1[-s] += 4 * e;
    r1[0] += 8 * e;
    r1[s] += 4 * e;
    r1[2 * s] += 2 * e;
  }
};

struct TSteveArcheKernel {
  static constexpr int32_t kWeightTotal = 200;
  template <class Step>
  static void Spread(int32_t* const* at, Step s, int32_t e) {
    int32_t* r0 = at[0];
    int32_t* r1 = at[1];
    int32_t* r2 = at[2];
    int32_t* r3 = at[3];
    r0[2 * s] += 32 * e;
    r1[-3 * s] += 12 * e;
    r1[-s] += 26 * e;
    r1[s] += 30 * e;
    r1[3 * s] += 16 * e;
    r2[-2 * s] += 12 * e;
    r2[0] += 26 * e;
    r2[2 * s] += 12 * e;
    r3[-3 * s] += 5 * e;
    r3[-s] += 12 * e;
    r3[s] += 12 * e;
    r3[3 * s] += 5 * e;
  }
};

// A 5 × 3 kernel through the engine's virtual SpreadError and run-time weight total.
struct TVirtualKernel {
  T5by3Ditherer* Engine;
  int32_t WeightTotal;
  template <class Step>
  void Spread(int32_t* const* at, Step, int32_t e) const {
    Engine->SpreadError(at[0], at[1], at[2], e);
  }
};

template <class Kernel>
constexpr int32_t WeightTotalOf(const Kernel&) {
  return Kernel::kWeightTotal;
}
inline int32_t WeightTotalOf(const TVirtualKernel& kernel) { return kernel.WeightTotal; }

// One pixel of a row-buffer engine: corrects each component by the error gathered at its row-0
// cursor, looks the corrected colour up and spreads the three errors. at[c][row] points at the
// current entry of component c's buffer of that row; moving on is left to the caller. A zero
// error adds nothing, so it is spread like any other.
template <int Rows, class Kernel, class Lookup, class Step>
inline uint8_t DiffusePixel(const Kernel& kernel, Lookup& lookup, int32_t* const (&at)[3][Rows],
                            Step s, uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                            uint8_t& outGreen, uint8_t& outBlue) {
  const int32_t total = WeightTotalOf(kernel);
  const int32_t half = total / 2;
  const int32_t vr = Clamp255(red + (*at[0][0] + half) / total);
  const int32_t vg = Clamp255(green + (*at[1][0] + half) / total);
  const int32_t vb = Clamp255(blue + (*at[2][0] + half) / total);
  const uint8_t index = lookup.MapColor(static_cast<uint8_t>(vr), static_cast<uint8_t>(vg),
                                        static_cast<uint8_t>(vb), outRed, outGreen, outBlue);
  kernel.Spread(at[0], s, vr - outRed);
  kernel.Spread(at[1], s, vg - outGreen);
  kernel.Spread(at[2], s, vb - outBlue);
  return index;
}

template <int Rows, int Margin>
void PointAt(TErrorRows<Rows, Margin>& rows, int32_t cursor, int32_t* (&at)[3][Rows]) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < Rows; ++r) at[c][r] = rows.Buffers[r][c].get() + cursor;
}

// The rest of a row through a row-buffer engine: count pixels from column, cursor and column
// moving by s.
template <int Rows, int Margin, class Kernel, class Lookup, class Step>
void DiffuseRow(const Kernel& kernel, Lookup& lookup, TErrorRows<Rows, Margin>& rows,
                int32_t& cursor, int32_t& column, Step s, int32_t count, const uint8_t* bgr,
                uint8_t* indices) {
  int32_t* base[3][Rows];
  PointAt(rows, 0, base);
  ptrdiff_t entry = cursor;
  ptrdiff_t x = column;
  for (int32_t i = 0; i < count; ++i) {
    int32_t* at[3][Rows];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < Rows; ++r) at[c][r] = base[c][r] + entry;
    const uint8_t* p = bgr + 3 * x;
    uint8_t outRed, outGreen, outBlue;
    indices[x] =
        DiffusePixel<Rows>(kernel, lookup, at, s, p[2], p[1], p[0], outRed, outGreen, outBlue);
    entry += s;
    x += s;
  }
  cursor = static_cast<int32_t>(entry);
  column = static_cast<int32_t>(x);
}

}  // namespace

// ---- TDitherEngine

TDitherEngine::TDitherEngine(int32_t lineWidth, TColorLookup* lookup)
    : ColorSource_(lookup),
      LineWidth_(std::max<int32_t>(lineWidth, 0)),
      SourceClass_(ClassOf(lookup)) {}

int32_t TDitherEngine::ColumnsLeft() const {
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_) return 0;
  return ScanStep_ > 0 ? LineWidth_ - ScanColumn_ : ScanColumn_ + 1;
}

uint8_t TDitherEngine::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                     uint8_t& outGreen, uint8_t& outBlue) {
  const uint8_t index = ColorSource_->MapColor(red, green, blue, outRed, outGreen, outBlue);
  ScanColumn_ += ScanStep_;
  return index;
}

void TDitherEngine::TurnLine() {
  ScanStep_ = -ScanStep_;
  ScanColumn_ = ScanStep_ > 0 ? 0 : LineWidth_ - 1;
}

void TDitherEngine::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {
  const int32_t count = ColumnsLeft();
  WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    WithStep(ScanStep_, [&](auto s) {
      ptrdiff_t x = ScanColumn_;
      for (int32_t i = 0; i < count; ++i, x += s) {
        const uint8_t* p = bgr + 3 * x;
        uint8_t outRed, outGreen, outBlue;
        indices[x] = lookup.MapColor(p[2], p[1], p[0], outRed, outGreen, outBlue);
      }
    });
  });
  ScanColumn_ += count * ScanStep_;
}

// ---- TFloydSteinbergDitherer

namespace {

// One component of the Floyd–Steinberg state while a row is walked.
struct TFsComponent {
  int32_t* Sum;  // RowSums at the cursor
  int32_t Carry;
  int32_t PendingBelow;
  int32_t PendingBehind;

  int32_t Corrected(uint8_t x) const { return Clamp255(x + (*Sum + Carry + 8) / 16); }
  // Also for e = 0: the entry at the cursor must still receive PendingBehind, and the pending
  // shares must move on one column, or the row below gets the row-above sums again and the
  // pending shares land a column late.
  template <class Step>
  void Spread(int32_t e, Step s) {
    *Sum = PendingBehind + 3 * e;
    PendingBehind = PendingBelow + 5 * e;
    PendingBelow = e;
    Carry = 7 * e;
    Sum += s;
  }
};

template <class Lookup, class Step>
inline uint8_t FsPixel(Lookup& lookup, TFsComponent (&c)[3], Step s, uint8_t red, uint8_t green,
                       uint8_t blue, uint8_t& outRed, uint8_t& outGreen, uint8_t& outBlue) {
  const int32_t vr = c[0].Corrected(red);
  const int32_t vg = c[1].Corrected(green);
  const int32_t vb = c[2].Corrected(blue);
  const uint8_t index = lookup.MapColor(static_cast<uint8_t>(vr), static_cast<uint8_t>(vg),
                                        static_cast<uint8_t>(vb), outRed, outGreen, outBlue);
  c[0].Spread(vr - outRed, s);
  c[1].Spread(vg - outGreen, s);
  c[2].Spread(vb - outBlue, s);
  return index;
}

}  // namespace

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int32_t lineWidth, TColorLookup* lookup)
    : TDitherEngine(lineWidth, lookup) {
  for (auto& sums : RowSums_) sums.reset(new int32_t[static_cast<size_t>(LineWidth_) + 2]());
}

template <class Lookup, class Step>
void TFloydSteinbergDitherer::Run(Lookup& lookup, Step s, int32_t count, const uint8_t* bgr,
                                  uint8_t* indices) {
  TFsComponent c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = {RowSums_[i].get() + SumCursor_, Carry_[i], PendingBelow_[i], PendingBehind_[i]};
  ptrdiff_t x = ScanColumn_;
  for (int32_t i = 0; i < count; ++i, x += s) {
    const uint8_t* p = bgr + 3 * x;
    uint8_t outRed, outGreen, outBlue;
    indices[x] = FsPixel(lookup, c, s, p[2], p[1], p[0], outRed, outGreen, outBlue);
  }
  for (int i = 0; i < 3; ++i) {
    Carry_[i] = c[i].Carry;
    PendingBelow_[i] = c[i].PendingBelow;
    PendingBehind_[i] = c[i].PendingBehind;
  }
  SumCursor_ = static_cast<int32_t>(c[0].Sum - RowSums_[0].get());
  ScanColumn_ = static_cast<int32_t>(x);
}

uint8_t TFloydSteinbergDitherer::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue,
                                               uint8_t& outRed, uint8_t& outGreen,
                                               uint8_t& outBlue) {
  // Outside the row the cursor has no entry to use.
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  return WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    TFsComponent c[3];
    for (int i = 0; i < 3; ++i)
      c[i] = {RowSums_[i].get() + SumCursor_, Carry_[i], PendingBelow_[i], PendingBehind_[i]};
    const uint8_t index =
        FsPixel(lookup, c, ScanStep_, red, green, blue, outRed, outGreen, outBlue);
    for (int i = 0; i < 3; ++i) {
      Carry_[i] = c[i].Carry;
      PendingBelow_[i] = c[i].PendingBelow;
      PendingBehind_[i] = c[i].PendingBehind;
    }
    SumCursor_ += ScanStep_;
    ScanColumn_ += ScanStep_;
    return index;
  });
}

void TFloydSteinbergDitherer::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {
  const int32_t count = ColumnsLeft();
  WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    WithStep(ScanStep_, [&](auto s) { Run(lookup, s, count, bgr, indices); });
  });
}

void TFloydSteinbergDitherer::TurnLine() {
  for (int i = 0; i < 3; ++i) {
    RowSums_[i][SumCursor_] = PendingBehind_[i];
    Carry_[i] = PendingBelow_[i] = PendingBehind_[i] = 0;
  }
  TDitherEngine::TurnLine();
  SumCursor_ = ScanStep_ > 0 ? 0 : LineWidth_ + 1;
}

// ---- row buffers

template <int Rows, int Margin>
TErrorRows<Rows, Margin>::TErrorRows(int32_t lineWidth) : Entries(lineWidth + 2 * Margin) {
  for (auto& row : Buffers)
    for (auto& buffer : row) buffer.reset(new int32_t[static_cast<size_t>(Entries)]());
}

template <int Rows, int Margin>
void TErrorRows<Rows, Margin>::Rotate() {
  for (auto& buffer : Buffers[0]) std::fill_n(buffer.get(), Entries, 0);
  std::rotate(Buffers.begin(), Buffers.begin() + 1, Buffers.end());
}

template struct TErrorRows<2, 2>;
template struct TErrorRows<3, 2>;
template struct TErrorRows<4, 3>;

// ---- T5by3Ditherer and its kernels

T5by3Ditherer::T5by3Ditherer(int32_t lineWidth, TColorLookup* lookup)
    : TDitherEngine(lineWidth, lookup), ErrorRows_(LineWidth_) {}

template <class Kernel>
uint8_t T5by3Ditherer::QuantizePixelWith(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                         uint8_t& outGreen, uint8_t& outBlue) {
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  int32_t* at[3][3];
  PointAt(ErrorRows_, RowCursor_, at);
  uint8_t index;
  if constexpr (std::is_same_v<Kernel, TVirtualKernel>) {
    index = DiffusePixel<3>(TVirtualKernel{this, WeightTotal_}, *ColorSource_, at, ScanStep_, red,
                            green, blue, outRed, outGreen, outBlue);
  } else {
    index = WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
      return DiffusePixel<3>(Kernel{}, lookup, at, ScanStep_, red, green, blue, outRed, outGreen,
                             outBlue);
    });
  }
  RowCursor_ += ScanStep_;
  ScanColumn_ += ScanStep_;
  return index;
}

template <class Kernel>
void T5by3Ditherer::QuantizeRowWith(const uint8_t* bgr, uint8_t* indices) {
  const int32_t count = ColumnsLeft();
  if constexpr (std::is_same_v<Kernel, TVirtualKernel>) {
    DiffuseRow(TVirtualKernel{this, WeightTotal_}, *ColorSource_, ErrorRows_, RowCursor_,
               ScanColumn_, ScanStep_, count, bgr, indices);
  } else {
    WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
      WithStep(ScanStep_, [&](auto s) {
        DiffuseRow(Kernel{}, lookup, ErrorRows_, RowCursor_, ScanColumn_, s, count, bgr, indices);
      });
    });
  }
}

uint8_t T5by3Ditherer::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                     uint8_t& outGreen, uint8_t& outBlue) {
  return QuantizePixelWith<TVirtualKernel>(red, green, blue, outRed, outGreen, outBlue);
}

void T5by3Ditherer::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {
  QuantizeRowWith<TVirtualKernel>(bgr, indices);
}

void T5by3Ditherer::TurnLine() {
  ErrorRows_.Rotate();
  TDitherEngine::TurnLine();
  StepTwice_ = 2 * ScanStep_;
  RowCursor_ = ScanStep_ > 0 ? 2 : LineWidth_ + 1;
}

#define GIF_5BY3_KERNEL(Class, Kernel)                                                       \
  Class::Class(int32_t lineWidth, TColorLookup* lookup) : T5by3Ditherer(lineWidth, lookup) { \
    WeightTotal_ = Kernel::kWeightTotal;                                                     \
  }                                                                                          \
  uint8_t Class::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,    \
                               uint8_t& outGreen, uint8_t& outBlue) {                        \
    return QuantizePixelWith<Kernel>(red, green, blue, outRed, outGreen, outBlue);           \
  }                                                                                          \
  void Class::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {                            \
    QuantizeRowWith<Kernel>(bgr, indices);                                                   \
  }                                                                                          \
  void Class::SpreadError(int32_t* row0, int32_t* row1, int32_t* row2, int32_t error) {      \
    int32_t* const at[3] = {row0, row1, row2};                                               \
    Kernel::Spread(at, ScanStep_, error);                                                    \
  }

GIF_5BY3_KERNEL(TStuckiDitherer, TStuckiKernel)
GIF_5BY3_KERNEL(TSierraDitherer, TSierraKernel)
GIF_5BY3_KERNEL(TJaJuNiDitherer, TJaJuNiKernel)
#undef GIF_5BY3_KERNEL

// ---- TSteveArcheDitherer

TSteveArcheDitherer::TSteveArcheDitherer(int32_t lineWidth, TColorLookup* lookup)
    : TDitherEngine(lineWidth, lookup), ErrorRows_(LineWidth_) {}

uint8_t TSteveArcheDitherer::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue,
                                           uint8_t& outRed, uint8_t& outGreen, uint8_t& outBlue) {
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  int32_t* at[3][4];
  PointAt(ErrorRows_, RowCursor_, at);
  const uint8_t index = WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    return DiffusePixel<4>(TSteveArcheKernel{}, lookup, at, ScanStep_, red, green, blue, outRed,
                           outGreen, outBlue);
  });
  RowCursor_ += ScanStep_;
  ScanColumn_ += ScanStep_;
  return index;
}

void TSteveArcheDitherer::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {
  const int32_t count = ColumnsLeft();
  WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    WithStep(ScanStep_, [&](auto s) {
      DiffuseRow(TSteveArcheKernel{}, lookup, ErrorRows_, RowCursor_, ScanColumn_, s, count, bgr,
                 indices);
    });
  });
}

void TSteveArcheDitherer::TurnLine() {
  ErrorRows_.Rotate();
  TDitherEngine::TurnLine();
  StepTwice_ = 2 * ScanStep_;
  StepThrice_ = 3 * ScanStep_;
  RowCursor_ = ScanStep_ > 0 ? 3 : LineWidth_ + 2;
}

// ---- TBurkesDitherer

TBurkesDitherer::TBurkesDitherer(int32_t lineWidth, TColorLookup* lookup)
    : TDitherEngine(lineWidth, lookup), ErrorRows_(LineWidth_) {}

uint8_t TBurkesDitherer::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                       uint8_t& outGreen, uint8_t& outBlue) {
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  int32_t* at[3][2];
  PointAt(ErrorRows_, RowCursor_, at);
  const uint8_t index = WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    return DiffusePixel<2>(TBurkesKernel{}, lookup, at, ScanStep_, red, green, blue, outRed,
                           outGreen, outBlue);
  });
  RowCursor_ += ScanStep_;
  ScanColumn_ += ScanStep_;
  return index;
}

void TBurkesDitherer::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {
  const int32_t count = ColumnsLeft();
  WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    WithStep(ScanStep_, [&](auto s) {
      DiffuseRow(TBurkesKernel{}, lookup, ErrorRows_, RowCursor_, ScanColumn_, s, count, bgr,
                 indices);
    });
  });
}

void TBurkesDitherer::TurnLine() {
  ErrorRows_.Rotate();
  TDitherEngine::TurnLine();
  StepTwice_ = 2 * ScanStep_;
  RowCursor_ = ScanStep_ > 0 ? 2 : LineWidth_ + 1;
}

// ---- the engine of an algorithm

std::unique_ptr<TDitherEngine> CreateDitherEngine(DitherAlgorithm algorithm, int32_t lineWidth,
                                                  TColorLookup* lookup) {
  switch (algorithm) {
    case ditherNearest:
      return std::make_unique<TDitherEngine>(lineWidth, lookup);
    case ditherFloydSteinberg:
      return std::make_unique<TFloydSteinbergDitherer>(lineWidth, lookup);
    case ditherStucki:
      return std::make_unique<TStuckiDitherer>(lineWidth, lookup);
    case ditherSierra:
      return std::make_unique<TSierraDitherer>(lineWidth, lookup);
    case ditherJaJuNi:
      return std::make_unique<TJaJuNiDitherer>(lineWidth, lookup);
    case ditherSteveArche:
      return std::make_unique<TSteveArcheDitherer>(lineWidth, lookup);
    case ditherBurkes:
      return std::make_unique<TBurkesDitherer>(lineWidth, lookup);
  }
  return nullptr;
}
