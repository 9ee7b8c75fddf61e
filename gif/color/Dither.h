#pragma once
// Dithering engines: turn rows of 24-bit pixels into palette indices through a colour lookup, by
// nearest colour or by error diffusion (Floyd–Steinberg, Stucki, Sierra, Jarvis–Judice–Ninke,
// Stevenson–Arce, Burkes). Rows are walked in serpentine order: the first left to right, the
// next right to left, and so on; the engine keeps the column and the direction, the caller
// follows them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gif/color/ColorKinds.h"
#include "gif/color/ColorLookup.h"
#include "platform/core/Persistent.h"

namespace gif2bmp {

// The nearest-colour engine and the base of the diffusing ones.
//
// Calling loop, per row from the top: while 0 ≤ ScanColumn < LineWidth, quantise the source
// pixel at ScanColumn and store the index at ScanColumn of the target row (QuantizePixel moves
// ScanColumn by ScanStep); then TurnLine. QuantizeRow runs that loop for a whole row at once.
//
// Errors are signed integers scaled by the engine's weight total; corrected values are clamped
// to 0..255 before the lookup; divisions truncate toward zero. The engines allocate only at
// construction.
class TDitherEngine : public TObject {
 public:
  // lookup: not owned, not null, outlives the engine. A negative width counts as 0.
  TDitherEngine(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TDitherEngine"; }

  // The index for the pixel at ScanColumn, whose colour is (red, green, blue); the out values
  // receive the delivered colour. ScanColumn moves on by ScanStep. Called with ScanColumn outside
  // the row, a diffusing engine maps the colour without touching its errors.
  virtual uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                uint8_t& outGreen, uint8_t& outBlue);
  // After every row: reverses the direction and puts ScanColumn on the row's first pixel in the
  // new direction (0 or LineWidth − 1).
  virtual void TurnLine();
  // The calling loop for the rest of one row, from ScanColumn to the row's end in the scan
  // direction, with the lookup's MapColor inlined. bgr: the row's pixels as blue, green, red
  // bytes from column 0 (a 24-bit DIB row); indices: one byte per column. Gives the same indices
  // as QuantizePixel pixel by pixel. TurnLine is left to the caller.
  virtual void QuantizeRow(const uint8_t* bgr, uint8_t* indices);
  // Moves ScanColumn on by ScanStep without quantising: the errors carried and the error cursors
  // stay as they are, so they trail the column from then on (the dithered renderer's transparent
  // pixels).
  void SkipPixel() { ScanColumn_ += ScanStep_; }

  // +1 on rows walked left to right, −1 on rows walked right to left.
  int32_t ScanStep() const { return ScanStep_; }
  // Column of the next pixel.
  int32_t ScanColumn() const { return ScanColumn_; }
  TColorLookup* ColorSource() const { return ColorSource_; }
  int32_t LineWidth() const { return LineWidth_; }

  // The concrete class of the lookup, so that the engines can call it without a virtual call.
  enum class TSourceClass : uint8_t { Other, Fast, Slow, Netscape, GrayScale, Monochrome };

 protected:
  // Columns left in the row from ScanColumn in the scan direction (0 when outside the row).
  int32_t ColumnsLeft() const;

  int32_t ScanStep_ = 1;
  int32_t ScanColumn_ = 0;
  TColorLookup* ColorSource_;  // not owned
  int32_t LineWidth_;
  TSourceClass SourceClass_;
};

// Floyd–Steinberg, weights 7, 3, 5 and 1 over 16. The share of the next pixel of the row travels
// in Carry; the shares for the next row gather in RowSums, one buffer of LineWidth + 2 entries
// per component, at SumCursor, which starts at entry 0 on rows walked left to right and at entry
// LineWidth + 1 on rows walked right to left. The entry read for a pixel is the one then
// overwritten with PendingBehind + 3 e, so a pixel of the next row receives e of the pixel above
// it, 5 e of the one after that and 3 e of the one after that, in the direction the row above
// was walked. The end entries keep what the last row walked the same way left in them.
class TFloydSteinbergDitherer final : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TFloydSteinbergDitherer"; }

  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void TurnLine() override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;

 private:
  template <class Lookup, class Step>
  void Run(Lookup& lookup, Step step, int32_t count, const uint8_t* bgr, uint8_t* indices);

  std::array<std::unique_ptr<int32_t[]>, 3> RowSums_;  // owned, per component (red, green, blue)
  int32_t SumCursor_ = 0;  // entry of the current pixel, the same in the three buffers
  std::array<int32_t, 3> Carry_{};
  std::array<int32_t, 3> PendingBelow_{};
  std::array<int32_t, 3> PendingBehind_{};
};

// Error rows of a diffusion kernel: Rows rows of LineWidth + 2 × Margin entries; row 0 belongs
// to the row being walked, row 1 to the next one, and so on. Column c is entry c + Margin, so the
// kernels write beside the row without bounds tests. The rows are interleaved so that one pixel's
// errors sit together: an entry holds, for each row, four ints (red, green, blue, unused), and the
// rows rotate by renaming (First) rather than by moving memory.
template <int Rows, int Margin>
struct TErrorRows {
  static constexpr int kRows = Rows;
  static constexpr int kMargin = Margin;
  static constexpr int kEntryStride = 4 * Rows;  // ints from one entry to the next

  explicit TErrorRows(int32_t lineWidth);
  // Zeroes row 0 and makes it the last row; row r + 1 becomes row r.
  void Rotate();
  // Offset of row's red value within an entry (green and blue follow).
  int32_t RowOffset(int row) const { return 4 * ((First + row) % Rows); }
  int32_t* Entry(int32_t entry) { return Values.get() + ptrdiff_t{entry} * kEntryStride; }

  int32_t Entries;
  int32_t First = 0;                  // the slot that holds row 0
  std::unique_ptr<int32_t[]> Values;  // owned, Entries × kEntryStride
};

// The 5 × 3 kernels (Stucki, Sierra, Jarvis–Judice–Ninke): three rows of errors, each pixel's
// error spread by SpreadError.
class T5by3Ditherer : public TDitherEngine {
 public:
  T5by3Ditherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "T5by3Ditherer"; }

  // Through the virtual SpreadError and the run-time WeightTotal; the kernels below override
  // both with their weights inlined (same results).
  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;
  void TurnLine() override;

  // Adds error × weight to the kernel's entries around the cursors of rows 0, 1 and 2 of one
  // component, the offsets counted in the scan direction. Each cursor points at the component's
  // value in the current entry; the next entry's lies TErrorRows::kEntryStride ints further.
  virtual void SpreadError(int32_t* row0, int32_t* row1, int32_t* row2, int32_t error) = 0;

  int32_t WeightTotal() const { return WeightTotal_; }
  int32_t StepTwice() const { return StepTwice_; }

 protected:
  // Runs the pixels with the kernel Kernel (static weights) or, with T5by3Ditherer itself, the
  // virtual SpreadError.
  template <class Kernel>
  uint8_t QuantizePixelWith(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                            uint8_t& outGreen, uint8_t& outBlue);
  template <class Kernel>
  void QuantizeRowWith(const uint8_t* bgr, uint8_t* indices);

  TErrorRows<3, 2> ErrorRows_;
  int32_t RowCursor_ = 2;  // entry of the current column, the same in every buffer
  int32_t StepTwice_ = 2;
  int32_t WeightTotal_ = 1;
};

// Stucki: 42ths. Row 0: +1: 8, +2: 4; row 1: 2 4 8 4 2; row 2: 1 2 4 2 1.
class TStuckiDitherer final : public T5by3Ditherer {
 public:
  TStuckiDitherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TStuckiDitherer"; }
  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;
  void SpreadError(int32_t* row0, int32_t* row1, int32_t* row2, int32_t error) override;
};

// Sierra: 32nds. Row 0: +1: 5, +2: 3; row 1: 2 4 5 4 2; row 2: 2 3 2 (offsets −1 to +1).
class TSierraDitherer final : public T5by3Ditherer {
 public:
  TSierraDitherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TSierraDitherer"; }
  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;
  void SpreadError(int32_t* row0, int32_t* row1, int32_t* row2, int32_t error) override;
};

// Jarvis, Judice and Ninke: 48ths. Row 0: +1: 7, +2: 5; row 1: 3 5 7 5 3; row 2: 1 3 5 3 1.
class TJaJuNiDitherer final : public T5by3Ditherer {
 public:
  TJaJuNiDitherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TJaJuNiDitherer"; }
  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;
  void SpreadError(int32_t* row0, int32_t* row1, int32_t* row2, int32_t error) override;
};

// Stevenson and Arce: 200ths over four rows. Row 0: +2: 32; row 1: −3: 12, −1: 26, +1: 30,
// +3: 16; row 2: −2: 12, 0: 26, +2: 12; row 3: −3: 5, −1: 12, +1: 12, +3: 5.
class TSteveArcheDitherer final : public TDitherEngine {
 public:
  TSteveArcheDitherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TSteveArcheDitherer"; }
  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;
  void TurnLine() override;

  int32_t StepTwice() const { return StepTwice_; }
  int32_t StepThrice() const { return StepThrice_; }

 private:
  TErrorRows<4, 3> ErrorRows_;
  int32_t RowCursor_ = 3;  // entry of the current column, the same in every buffer
  int32_t StepTwice_ = 2;
  int32_t StepThrice_ = 3;
};

// Burkes: 32nds over two rows. Row 0: +1: 8, +2: 4; row 1: 2 4 8 4 2.
class TBurkesDitherer final : public TDitherEngine {
 public:
  TBurkesDitherer(int32_t lineWidth, TColorLookup* lookup);
  std::string ClassName() const override { return "TBurkesDitherer"; }
  uint8_t QuantizePixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                        uint8_t& outGreen, uint8_t& outBlue) override;
  void QuantizeRow(const uint8_t* bgr, uint8_t* indices) override;
  void TurnLine() override;

  int32_t StepTwice() const { return StepTwice_; }

 private:
  TErrorRows<2, 2> ErrorRows_;
  int32_t RowCursor_ = 2;  // entry of the current column, the same in every buffer
  int32_t StepTwice_ = 2;
};

// The engine of a DitherAlgorithm for a line width and lookup (not owned); null for a value
// above ditherBurkes (ditherStable has no engine: see DitherStable).
std::unique_ptr<TDitherEngine> CreateDitherEngine(DitherAlgorithm algorithm, int32_t lineWidth,
                                                  TColorLookup* lookup);

}  // namespace gif2bmp
