#include "gif/color/Reduce.h"

#include <algorithm>
#include <cstring>

#include "gif/color/ColorLookup.h"
#include "gif/color/DIB.h"
#include "gif/color/Dither.h"
#include "gif/color/FixedPalettes.h"
#include "gif/color/Quantizer.h"

namespace gif2bmp {

namespace {

// The octree depth of the optimised palettes: a leaf per distinct 24-bit colour.
constexpr int32_t kQuantizeDepth = 8;

// The source's rows in the 24-bit layout (blue, green, red), read without changing the source:
// its own rows when it is 24-bit already, else those of a converted private copy.
class TSourceRows {
 public:
  explicit TSourceRows(const TBitmap& source) : Bitmap_(&source) {
    if (source.PixelFormat() == pf24bit) return;
    Copy_ = std::make_unique<TBitmap>();
    Copy_->Assign(source);
    Copy_->SetPixelFormat(pf24bit);
    Bitmap_ = Copy_.get();
  }

  const uint8_t* Row(int y) const { return Bitmap_->ScanLine(y); }
  int Width() const { return Bitmap_->Width(); }
  int Height() const { return Bitmap_->Height(); }

 private:
  const TBitmap* Bitmap_;  // the source (not owned) or Copy_
  std::unique_ptr<TBitmap> Copy_;
};

// The optimised palette of the picture, as BuildOptimizedPalette makes it from a reader.
HPALETTE QuantizedPalette(const TSourceRows& rows, int32_t colors, bool withSystemColors) {
  TColorQuantizer quantizer(withSystemColors ? kFramedPictureColors : colors, kQuantizeDepth);
  for (int y = 0; y < rows.Height(); ++y) quantizer.AddRow(rows.Row(y), rows.Width());
  return withSystemColors ? CreateFramedPalette(quantizer) : quantizer.CreatePalette(colors);
}

}  // namespace

std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& source, ReductionKind kind,
                                         DitherAlgorithm dither, int32_t colorBits,
                                         HPALETTE customPalette) {
  auto result = std::make_unique<TBitmap>();
  if (kind == reduceNone) {
    result->Assign(source);
    result->SetPixelFormat(pf24bit);
    return result;
  }
  // No 1-bit placeholder for large pictures: the result's pixels are allocated once, by the
  // writer, whatever the size.
  const TSourceRows rows(source);

  // 2^colorBits colours must fit the 256-entry palette: colour bits are clamped to 1..8 here.
  const int32_t quantizeColors = 1 << std::clamp(colorBits, 1, 8);
  // The target palette (the platform's shared default palette is not ours to delete).
  HPALETTE palette = nullptr;
  TPaletteOwner ownedPalette;
  switch (kind) {
    case reduceWindows20:
      palette = GetStockDefaultPalette();
      break;
    case reduceWindowsHalftone:
      ownedPalette.reset(BuildHalftonePalette());
      break;
    case reduceWindowsGray:
      ownedPalette.reset(BuildSystemGrayPalette());
      break;
    case reduceMonochrome:
      ownedPalette.reset(BuildMonochromePalette());
      break;
    case reduceGrayScale:
      ownedPalette.reset(BuildGrayPalette());
      break;
    case reduceNetscape:
      ownedPalette.reset(BuildWebPalette());
      break;
    case reduceQuantize:
      ownedPalette.reset(QuantizedPalette(rows, quantizeColors, false));
      break;
    case reduceQuantizeWindows:
      ownedPalette.reset(QuantizedPalette(rows, 256, true));
      break;
    case reduceCustomPalette:
      if (customPalette != nullptr) ownedPalette.reset(CopyPalette(customPalette));
      break;
    default:
      return result;
  }
  if (ownedPalette != nullptr) palette = ownedPalette.get();
  // Its lookup: arithmetic for the palettes made by rule, the cached nearest-colour search for
  // the optimised one, the platform's nearest entry for the others.
  std::unique_ptr<TColorLookup> lookup;
  switch (kind) {
    case reduceMonochrome:
      lookup = std::make_unique<TMonochromeLookup>(palette);
      break;
    case reduceGrayScale:
      lookup = std::make_unique<TGrayScaleLookup>(palette);
      break;
    case reduceNetscape:
      lookup = std::make_unique<TNetscapeColorLookup>(palette);
      break;
    case reduceQuantize:
      lookup = std::make_unique<TFastColorLookup>(palette);
      break;
    default:
      lookup = std::make_unique<TSlowColorLookup>(palette);
      break;
  }
  if (lookup->EntryCount() == 0) return result;
  const std::unique_ptr<TDitherEngine> engine =
      CreateDitherEngine(dither, rows.Width(), lookup.get());
  if (engine == nullptr) return result;

  TDIBWriter writer(result.get(), pf8bit, rows.Width(), rows.Height(), palette);
  for (int y = 0; y < rows.Height(); ++y) {
    engine->QuantizeRow(rows.Row(y), writer.RowPointer(y));
    engine->TurnLine();
  }
  // Publishing may fail; it must raise here rather than be swallowed by the destructor.
  writer.Release();
  return result;
}

bool KeepUnchangedIndices(const TBitmap& now, const TBitmap& before, const uint8_t* beforeIndices,
                          int skipIndex, uint8_t* indices) {
  const int width = now.Width(), height = now.Height();
  if (before.Width() != width || before.Height() != height) return false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* colors = now.ScanLine(y);
    const uint8_t* colorsBefore = before.ScanLine(y);
    const uint8_t* kept = beforeIndices + static_cast<size_t>(y) * width;
    uint8_t* row = indices + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      if (std::memcmp(colors + 3 * x, colorsBefore + 3 * x, 3) == 0 && kept[x] != skipIndex)
        row[x] = kept[x];
  }
  return true;
}

}  // namespace gif2bmp
