/*
 * Reduces 24-bit rows to palette indices, with one engine per dithering algorithm. The diffusing
 * engines correct a pixel by gathered error, ask the colour lookup for an index and its actual
 * colour, and spread the difference over pixels still to come; the plain engine only does the
 * lookup. Floyd–Steinberg keeps one row of sums and a few pending values, while the others keep a
 * ring of error rows and share the Diffuse templates, each with its own kernel. Callers quantize a
 * row by pixels, as a whole or mixed, then call TurnLine, which reverses the scan and prepares the
 * error state.
 */
#include "gif/color/Dither.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace gif2bmp {

namespace {

using TSourceClass = TDitherEngine::TSourceClass;

// The engine stores this class at construction and WithSource casts by it without a check, so the
// lookup must not be swapped later for one of another class. A null lookup gives Other here, but
// quantizing dereferences it.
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
  // Each case instantiates body for another lookup class, and all of these must return the same
  // type for decltype(auto) to work.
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
  // A lookup class without a case is used through its base class, so it works here too, only
  // without the inlining.
  return body(lookup);
}

// Calls body with the scan step as a constant when the whole row is walked, so that the kernel
// offsets become immediate displacements.
template <class Body>
void WithStep(int32_t step, Body&& body) {
  // The step's value is part of its type and converts to an integer in arithmetic such as x += s,
  // so the same body or kernel also accepts a plain int32_t step.
  if (step > 0)
    body(std::integral_constant<int32_t, 1>{});
  else
    body(std::integral_constant<int32_t, -1>{});
}

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Four ints at once (GCC/Clang vector extension): the red, green and blue errors of one entry of
// one row, spread with one addition per kernel tap.
typedef int32_t TLanes __attribute__((vector_size(16)));

inline void AddTo(int32_t* p, int32_t v) { *p += v; }
// memcpy is used because the address of an entry need not be 16-byte aligned. Four ints are
// written back, so p needs three more after it; the fourth lane of an error is 0 and leaves that
// int as it was.
inline void AddTo(int32_t* p, TLanes v) {
  TLanes sum;
  std::memcpy(&sum, p, sizeof sum);
  sum += v;
  std::memcpy(p, &sum, sizeof sum);
}

// e × N by doublings and additions (SSE2 has no 32-bit vector multiply).
template <int N, class T>
inline T Times(T e) {
  // N must be at least 1, since 0 would recurse without end. Times<7> is Times<6> + e, Times<6> is
  // twice Times<3>, and Times<3> is Times<2> + e.
  if constexpr (N == 1)
    return e;
  else if constexpr (N % 2 == 0)
    return Times<N / 2>(e) + Times<N / 2>(e);
  else
    return Times<N - 1>(e) + e;
}

// ---- kernels of the row-buffer engines: error × weight added around the cursors of rows 0, 1,
// … (rows[r] points at the current entry's value in row r; entries lie stride ints apart),
// offsets in the scan direction s. T is one component's error or a TLanes of all three.

struct TStuckiKernel {
  // Must equal the sum of the weights below, here 12 in row 0, 20 in row 1 and 10 in row 2;
  // otherwise diffusion would amplify or lose part of each error.
  static constexpr int32_t kWeightTotal = 42;
  template <class T, class Step>
  static void Spread(int32_t* const* rows, ptrdiff_t stride, Step s, T e) {
    // A negative step mirrors the kernel: for s = −1, rows[0] + d is the entry to the left, which
    // is the next one scanned.
    const ptrdiff_t d = s * stride;
    const T e2 = Times<2>(e), e4 = Times<4>(e), e8 = Times<8>(e);
    AddTo(rows[0] + d, e8);
    AddTo(rows[0] + 2 * d, e4);
    AddTo(rows[1] - 2 * d, e2);
    AddTo(rows[1] - d, e4);
    AddTo(rows[1], e8);
    AddTo(rows[1] + d, e4);
    AddTo(rows[1] + 2 * d, e2);
    AddTo(rows[2] - 2 * d, e);
    AddTo(rows[2] - d, e2);
    AddTo(rows[2], e4);
    AddTo(rows[2] + d, e2);
    AddTo(rows[2] + 2 * d, e);
  }
};

struct TSierraKernel {
  // The rows weigh 8, 17 and 7. The last one reaches only one entry to each side.
  static constexpr int32_t kWeightTotal = 32;
  template <class T, class Step>
  static void Spread(int32_t* const* rows, ptrdiff_t stride, Step s, T e) {
    const ptrdiff_t d = s * stride;
    const T e2 = Times<2>(e), e3 = Times<3>(e), e4 = Times<4>(e), e5 = Times<5>(e);
    AddTo(rows[0] + d, e5);
    AddTo(rows[0] + 2 * d, e3);
    AddTo(rows[1] - 2 * d, e2);
    AddTo(rows[1] - d, e4);
    AddTo(rows[1], e5);
    AddTo(rows[1] + d, e4);
    AddTo(rows[1] + 2 * d, e2);
    AddTo(rows[2] - d, e2);
    AddTo(rows[2], e3);
    AddTo(rows[2] + d, e2);
  }
};

struct TJaJuNiKernel {
  // The rows weigh 12, 23 and 13.
  static constexpr int32_t kWeightTotal = 48;
  template <class T, class Step>
  static void Spread(int32_t* const* rows, ptrdiff_t stride, Step s, T e) {
    const ptrdiff_t d = s * stride;
    const T e3 = Times<3>(e), e5 = Times<5>(e), e7 = Times<7>(e);
    AddTo(rows[0] + d, e7);
    AddTo(rows[0] + 2 * d, e5);
    AddTo(rows[1] - 2 * d, e3);
    AddTo(rows[1] - d, e5);
    AddTo(rows[1], e7);
    AddTo(rows[1] + d, e5);
    AddTo(rows[1] + 2 * d, e3);
    AddTo(rows[2] - 2 * d, e);
    AddTo(rows[2] - d, e3);
    AddTo(rows[2], e5);
    AddTo(rows[2] + d, e3);
    AddTo(rows[2] + 2 * d, e);
  }
};

struct TBurkesKernel {
  // The rows weigh 12 and 20. There is no third row, so two error rows are enough for this kernel.
  static constexpr int32_t kWeightTotal = 32;
  template <class T, class Step>
  static void Spread(int32_t* const* rows, ptrdiff_t stride, Step s, T e) {
    const ptrdiff_t d = s * stride;
    const T e2 = Times<2>(e), e4 = Times<4>(e), e8 = Times<8>(e);
    AddTo(rows[0] + d, e8);
    AddTo(rows[0] + 2 * d, e4);
    AddTo(rows[1] - 2 * d, e2);
    AddTo(rows[1] - d, e4);
    AddTo(rows[1], e8);
    AddTo(rows[1] + d, e4);
    AddTo(rows[1] + 2 * d, e2);
  }
};

struct TSteveArcheKernel {
  // The rows weigh 32, 84, 50 and 34. Taps reach three entries to each side and three rows down,
  // hence four error rows with a margin of 3. The next pixel of the same row gets nothing; the one
  // after it gets 32.
  static constexpr int32_t kWeightTotal = 200;
  template <class T, class Step>
  static void Spread(int32_t* const* rows, ptrdiff_t stride, Step s, T e) {
    const ptrdiff_t d = s * stride;
    const T e5 = Times<5>(e), e12 = Times<12>(e), e16 = Times<16>(e), e26 = Times<26>(e),
            e30 = Times<30>(e), e32 = Times<32>(e);
    AddTo(rows[0] + 2 * d, e32);
    AddTo(rows[1] - 3 * d, e12);
    AddTo(rows[1] - d, e26);
    AddTo(rows[1] + d, e30);
    AddTo(rows[1] + 3 * d, e16);
    AddTo(rows[2] - 2 * d, e12);
    AddTo(rows[2], e26);
    AddTo(rows[2] + 2 * d, e12);
    AddTo(rows[3] - 3 * d, e5);
    AddTo(rows[3] - d, e12);
    AddTo(rows[3] + d, e12);
    AddTo(rows[3] + 3 * d, e5);
  }
};

// A 5 × 3 kernel through the engine's virtual SpreadError, component by component, and its
// run-time weight total.
struct TVirtualKernel {
  // The engine and its total are held at run time, so a subclass that only overrides SpreadError
  // and sets WeightTotal_ can use the shared pixel and row code.
  T5by3Ditherer* Engine;
  int32_t WeightTotal;
  template <class Step>
  void Spread(int32_t* const* rows, ptrdiff_t, Step, TLanes e) const {
    // Adding c selects one component in each row. The step is not passed on, because the
    // SpreadError overrides below take the direction from the engine's ScanStep_.
    for (int c = 0; c < 3; ++c) Engine->SpreadError(rows[0] + c, rows[1] + c, rows[2] + c, e[c]);
  }
};

// For TVirtualKernel, which has no kWeightTotal, the non-template overload below is preferred.
template <class Kernel>
constexpr int32_t WeightTotalOf(const Kernel&) {
  return Kernel::kWeightTotal;
}
inline int32_t WeightTotalOf(const TVirtualKernel& kernel) { return kernel.WeightTotal; }

// One pixel of a row-buffer engine at entry: corrects each component by the error gathered in
// row 0, looks the corrected colour up and spreads the three errors. A zero error adds nothing,
// so it is spread like any other.
template <class Rows, class Kernel, class Lookup, class Step>
inline uint8_t DiffusePixel(const Kernel& kernel, Lookup& lookup, int32_t* entry,
                            const int32_t (&offsets)[Rows::kRows], Step s, uint8_t red,
                            uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                            uint8_t& outBlue) {
  const int32_t total = WeightTotalOf(kernel);
  // Adding half rounds a positive sum to the nearest step. Division truncates towards zero, so
  // with a total of 42 a sum of 50 adds 1 (71 / 42), while −50 adds 0 (−29 / 42).
  const int32_t half = total / 2;
  const int32_t* sums = entry + offsets[0];
  // The clamp keeps the value within a byte for MapColor. The error below is taken from the
  // clamped value, so what is cut off here is not passed on and each error stays within ±255.
  const int32_t vr = Clamp255(red + (sums[0] + half) / total);
  const int32_t vg = Clamp255(green + (sums[1] + half) / total);
  const int32_t vb = Clamp255(blue + (sums[2] + half) / total);
  const uint8_t index = lookup.MapColor(static_cast<uint8_t>(vr), static_cast<uint8_t>(vg),
                                        static_cast<uint8_t>(vb), outRed, outGreen, outBlue);
  int32_t* rows[Rows::kRows];
  for (int r = 0; r < Rows::kRows; ++r) rows[r] = entry + offsets[r];
  // With the Burkes kernel, a corrected red of 200 mapped to 180 leaves an error of 20. The next
  // entry receives 8 × 20 = 160, which there adds (160 + 16) / 32 = 5.
  const TLanes e = {vr - outRed, vg - outGreen, vb - outBlue, 0};
  kernel.Spread(rows, Rows::kEntryStride, s, e);
  return index;
}

// The offsets change only when the ring rotates, so fetching them once serves a whole row.
template <class Rows>
void RowOffsets(const Rows& rows, int32_t (&offsets)[Rows::kRows]) {
  for (int r = 0; r < Rows::kRows; ++r) offsets[r] = rows.RowOffset(r);
}

// One pixel at the engine's cursor, through the per-pixel call.
template <class Rows, class Kernel, class Lookup>
inline uint8_t DiffuseOne(const Kernel& kernel, Lookup& lookup, Rows& rows, int32_t cursor,
                          int32_t step, uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                          uint8_t& outGreen, uint8_t& outBlue) {
  int32_t offsets[Rows::kRows];
  RowOffsets(rows, offsets);
  return DiffusePixel<Rows>(kernel, lookup, rows.Entry(cursor), offsets, step, red, green, blue,
                            outRed, outGreen, outBlue);
}

// The rest of a row through a row-buffer engine: count pixels from column, cursor and column
// moving by s.
template <class Rows, class Kernel, class Lookup, class Step>
void DiffuseRow(const Kernel& kernel, Lookup& lookup, Rows& rows, int32_t& cursor, int32_t& column,
                Step s, int32_t count, const uint8_t* bgr, uint8_t* indices) {
  int32_t offsets[Rows::kRows];
  RowOffsets(rows, offsets);
  // Works on a local entry pointer; the engine's cursor is brought up to date after the loop.
  int32_t* entry = rows.Entry(cursor);
  ptrdiff_t x = column;
  for (int32_t i = 0; i < count; ++i) {
    // Pixels are stored blue, green, red. Both buffers are addressed by column from the left edge,
    // whichever way the scan runs, so a leftward row needs no reversal.
    const uint8_t* p = bgr + 3 * x;
    uint8_t outRed, outGreen, outBlue;
    indices[x] = DiffusePixel<Rows>(kernel, lookup, entry, offsets, s, p[2], p[1], p[0], outRed,
                                    outGreen, outBlue);
    entry += s * Rows::kEntryStride;
    x += s;
  }
  // Both are references to the engine's own members, so a later call goes on where this one
  // stopped. After a full row the column is LineWidth_ or −1, and ColumnsLeft answers 0.
  cursor += count * s;
  column = static_cast<int32_t>(x);
}

}  // namespace

// ---- TDitherEngine

TDitherEngine::TDitherEngine(int32_t lineWidth, TColorLookup* lookup)
    : ColorSource_(lookup),
      LineWidth_(std::max<int32_t>(lineWidth, 0)),
      SourceClass_(ClassOf(lookup)) {}

// Counts the current column too: in a row of 10 at column 3, a rightward scan has 7 left and a
// leftward one 4.
int32_t TDitherEngine::ColumnsLeft() const {
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_) return 0;
  return ScanStep_ > 0 ? LineWidth_ - ScanColumn_ : ScanColumn_ + 1;
}

uint8_t TDitherEngine::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                     uint8_t& outGreen, uint8_t& outBlue) {
  // No range check is needed, as no row storage is touched. The diffusing engines fall back on
  // this method for pixels outside the row.
  ScanColumn_ += ScanStep_;
  return WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    return lookup.MapColor(red, green, blue, outRed, outGreen, outBlue);
  });
}

// The next row starts at the edge where a full row has just ended. The overrides call this before
// setting their own cursors, because those depend on the new direction.
void TDitherEngine::TurnLine() {
  ScanStep_ = -ScanStep_;
  ScanColumn_ = ScanStep_ > 0 ? 0 : LineWidth_ - 1;
}

// Takes only the columns still left, so it can finish a row begun with QuantizePixel, and it
// writes nothing after a full row until TurnLine is called.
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
  // Entries ahead of the cursor still hold what the previous row left; those behind it have been
  // rewritten.
  int32_t* Sum;  // RowSums at the cursor
  // The last pixel's error × 7, used by the next pixel of this row only.
  int32_t Carry;
  // The last pixel's error × 1, waiting to be joined by the next pixel's error × 5.
  int32_t PendingBelow;
  // Complete but for the next pixel's error × 3; the next Spread adds that and stores the sum.
  int32_t PendingBehind;

  // Must run before Spread, which overwrites the entry read here. All sums are in sixteenths: a
  // carry of 70 with an entry of 0 adds (70 + 8) / 16 = 4.
  int32_t Corrected(uint8_t x) const { return Clamp255(x + (*Sum + Carry + 8) / 16); }
  // Also for e = 0: the entry at the cursor must still receive PendingBehind and the pending
  // shares must move on one column; otherwise the sums this entry held for the current row
  // would reach the row below a second time, and the pending shares would land a column late.
  template <class Step>
  void Spread(int32_t e, Step s) {
    *Sum = PendingBehind + 3 * e;
    // Each pending value is read before it is replaced, so the order matters. Starting from zeros,
    // errors 16, 0, 0 store 48, 80 and 16 in three successive entries; with the carry of 112 that
    // makes 256, or 16 × 16, so no share is lost.
    PendingBehind = PendingBelow + 5 * e;
    PendingBelow = e;
    Carry = 7 * e;
    Sum += s;
  }
};

template <class Lookup, class Step>
inline uint8_t FsPixel(Lookup& lookup, TFsComponent (&c)[3], Step s, uint8_t red, uint8_t green,
                       uint8_t blue, uint8_t& outRed, uint8_t& outGreen, uint8_t& outBlue) {
  // The lookup needs all three corrected components at once, so spreading has to wait until the
  // colour is chosen.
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
  // Two entries more than pixels, because a leftward scan starts at index LineWidth_ + 1. The sums
  // begin at zero, so the first row inherits no error.
  for (auto& sums : RowSums_) sums.reset(new int32_t[static_cast<size_t>(LineWidth_) + 2]());
}

template <class Lookup, class Step>
void TFloydSteinbergDitherer::Run(Lookup& lookup, Step s, int32_t count, const uint8_t* bgr,
                                  uint8_t* indices) {
  // The state is kept in locals during the loop: a write through the byte pointer indices may
  // alias the members, which would then have to be reloaded for each pixel. The caller must limit
  // count to ColumnsLeft.
  TFsComponent c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = {RowSums_[i].get() + SumCursor_, Carry_[i], PendingBelow_[i], PendingBehind_[i]};
  ptrdiff_t x = ScanColumn_;
  for (int32_t i = 0; i < count; ++i, x += s) {
    const uint8_t* p = bgr + 3 * x;
    uint8_t outRed, outGreen, outBlue;
    indices[x] = FsPixel(lookup, c, s, p[2], p[1], p[0], outRed, outGreen, outBlue);
  }
  // Written back so that QuantizePixel, another Run or TurnLine can carry on from here.
  for (int i = 0; i < 3; ++i) {
    Carry_[i] = c[i].Carry;
    PendingBelow_[i] = c[i].PendingBelow;
    PendingBehind_[i] = c[i].PendingBehind;
  }
  // The three Sum pointers move in step, so the first one gives the cursor for all components.
  SumCursor_ = static_cast<int32_t>(c[0].Sum - RowSums_[0].get());
  ScanColumn_ = static_cast<int32_t>(x);
}

uint8_t TFloydSteinbergDitherer::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue,
                                               uint8_t& outRed, uint8_t& outGreen,
                                               uint8_t& outBlue) {
  // Outside the row the cursor has no entry to use.
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  // Does for one pixel what Run does for many, loading and storing the whole state around it.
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
    // Stores the last pending sum, which no further Spread would write. The carries are then
    // cleared, so that the error of a row's last pixel does not run on into the first pixel of the
    // next row.
    RowSums_[i][SumCursor_] = PendingBehind_[i];
    Carry_[i] = PendingBelow_[i] = PendingBehind_[i] = 0;
  }
  TDitherEngine::TurnLine();
  SumCursor_ = ScanStep_ > 0 ? 0 : LineWidth_ + 1;
}

// ---- error rows

template <int Rows, int Margin>
TErrorRows<Rows, Margin>::TErrorRows(int32_t lineWidth)
    : Entries(lineWidth + 2 * Margin),
      Values(new int32_t[static_cast<size_t>(Entries) * kEntryStride]()) {}

// Clears the finished row and makes it the last of the ring, while row 1 becomes the new row 0.
// Clearing comes first, because row 0 is another row once First has moved. With three rows First
// runs 0, 1, 2, 0.
template <int Rows, int Margin>
void TErrorRows<Rows, Margin>::Rotate() {
  int32_t* slot = Values.get() + RowOffset(0);
  // The margins are cleared as well, which discards the shares that fell beyond the picture's
  // edges.
  for (int32_t i = 0; i < Entries; ++i, slot += kEntryStride) slot[0] = slot[1] = slot[2] = 0;
  First = (First + 1) % Rows;
}

// The members are defined in a source file, so each shape in use has to be instantiated here. A
// shape must cover its kernel: as many rows as it touches, and a margin as wide as its reach.
template struct TErrorRows<2, 2>;
template struct TErrorRows<3, 2>;
template struct TErrorRows<4, 3>;

// ---- T5by3Ditherer and its kernels

T5by3Ditherer::T5by3Ditherer(int32_t lineWidth, TColorLookup* lookup)
    : TDitherEngine(lineWidth, lookup), ErrorRows_(LineWidth_) {}

template <class Kernel>
uint8_t T5by3Ditherer::QuantizePixelWith(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                         uint8_t& outGreen, uint8_t& outBlue) {
  // At column LineWidth_ the cursor would be entry LineWidth_ + 2, and a tap two ahead would pass
  // the last entry, LineWidth_ + 3.
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  uint8_t index;
  // TVirtualKernel needs the engine and its total, so it cannot be made as Kernel{}. This branch
  // also calls the lookup through its base class instead of selecting the concrete one.
  if constexpr (std::is_same_v<Kernel, TVirtualKernel>) {
    index = DiffuseOne(TVirtualKernel{this, WeightTotal_}, *ColorSource_, ErrorRows_, RowCursor_,
                       ScanStep_, red, green, blue, outRed, outGreen, outBlue);
  } else {
    index = WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
      return DiffuseOne(Kernel{}, lookup, ErrorRows_, RowCursor_, ScanStep_, red, green, blue,
                        outRed, outGreen, outBlue);
    });
  }
  // Cursor and column have to move together, or later errors would be charged to the wrong pixels.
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

// Serves subclasses that supply only SpreadError and WeightTotal_; the engines defined by the
// macro below override it with a kernel fixed at compile time.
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
  // Column x is entry x + 2, the margin being 2, so the last column, LineWidth_ − 1, is entry
  // LineWidth_ + 1.
  RowCursor_ = ScanStep_ > 0 ? 2 : LineWidth_ + 1;
}

// Defines an engine whose own pixel and row methods use the kernel directly, not through
// SpreadError. WeightTotal_ and SpreadError are still set to match, for the base class's generic
// path. SpreadError receives pointers to a single component and steps by kEntryStride to reach the
// same component of neighbouring entries.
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
    int32_t* const rows[3] = {row0, row1, row2};                                             \
    Kernel::Spread(rows, decltype(ErrorRows_)::kEntryStride, ScanStep_, error);              \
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
  // On this path only the column moves and the error rows stay untouched; TurnLine sets both
  // positions afresh.
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  const uint8_t index = WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    return DiffuseOne(TSteveArcheKernel{}, lookup, ErrorRows_, RowCursor_, ScanStep_, red, green,
                      blue, outRed, outGreen, outBlue);
  });
  RowCursor_ += ScanStep_;
  ScanColumn_ += ScanStep_;
  return index;
}

void TSteveArcheDitherer::QuantizeRow(const uint8_t* bgr, uint8_t* indices) {
  // Taken before the loop, since DiffuseRow moves ScanColumn_.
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
  // The margin is 3 here, so column x is entry x + 3.
  RowCursor_ = ScanStep_ > 0 ? 3 : LineWidth_ + 2;
}

// ---- TBurkesDitherer

TBurkesDitherer::TBurkesDitherer(int32_t lineWidth, TColorLookup* lookup)
    : TDitherEngine(lineWidth, lookup), ErrorRows_(LineWidth_) {}

uint8_t TBurkesDitherer::QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                       uint8_t& outGreen, uint8_t& outBlue) {
  if (ScanColumn_ < 0 || ScanColumn_ >= LineWidth_)
    return TDitherEngine::QuantizePixel(red, green, blue, outRed, outGreen, outBlue);
  const uint8_t index = WithSource(SourceClass_, *ColorSource_, [&](auto& lookup) {
    return DiffuseOne(TBurkesKernel{}, lookup, ErrorRows_, RowCursor_, ScanStep_, red, green, blue,
                      outRed, outGreen, outBlue);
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
  // With just two rows, the one cleared here serves at once as the row below the next one.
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
    case ditherStable:  // no engine: DitherStable (QualityPalette.h) walks the picture itself
      break;
  }
  // Also reached by a value outside the enumeration, so callers must test the result for null.
  return nullptr;
}

}  // namespace gif2bmp
