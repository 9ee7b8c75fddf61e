// BitBlt, StretchBlt and MaskBlt. Each row of the source is converted once into the
// destination's pixel values (whole rows, one switch per row), then combined with the
// destination by the raster operation.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/graphics/Gdi.h"

namespace gif2bmp {

namespace {

using pixelrows::TNearestIndexMap;

constexpr uint8_t kRopSrcCopy = 0xCC;
constexpr uint8_t kRopDstCopy = 0xAA;

// The code byte is the truth table over (pattern, source, destination) = bits (2, 1, 0) of the
// index.
uint8_t RopCode(uint32_t rop) { return static_cast<uint8_t>(rop >> 16); }
bool UsesPattern(uint8_t code) { return (code >> 4) != (code & 0x0F); }
bool UsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }

inline uint32_t ApplyRop(uint8_t code, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC:
      return s;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x33:
      return ~s;
    case 0xAA:
      return d;
    case 0x55:
      return ~d;
    case 0x00:
      return 0;
    case 0xFF:
      return ~0u;
    default: {
      uint32_t r = 0;
      if (code & 1) r |= ~s & ~d;
      if (code & 2) r |= ~s & d;
      if (code & 4) r |= s & ~d;
      if (code & 8) r |= s & d;
      return r;
    }
  }
}

// Keeps a combined value inside the destination's pixel: the low bits for indexed and 16-bit
// layouts, alpha 0xFF for 32 bits.
struct TValueFix {
  uint32_t And = 0xFFFFFFFFu;
  uint32_t Or = 0;
  explicit TValueFix(TPixelLayout layout) {
    const int bits = BitsPerPixel(layout);
    if (bits < 32) And = (1u << bits) - 1;
    if (bits == 32) Or = 0xFF000000u;
  }
  uint32_t operator()(uint32_t v) const { return (v & And) | Or; }
};

HBITMAP SurfaceOf(HDC dc) {
  if (dc == nullptr) return nullptr;
  HBITMAP bitmap = dc->Bitmap;
  return bitmap != nullptr && bitmap->Pixels != nullptr ? bitmap : nullptr;
}

// Turns source pixels into destination pixel values.
class TSourceConverter {
 public:
  TSourceConverter(const TGdiBitmap& src, const TGdiDC& srcDC, const TGdiBitmap& dst,
                   const TGdiDC& dstDC)
      : Src_(src), Dst_(dst) {
    const bool dstIndexed = IsIndexed(dst.Layout);
    if (src.Monochrome && !dst.Monochrome) {
      Mode_ = TMode::MonoExpand;
      TextRaw_ = ColorValue(ColorToRGB(dstDC.TextColor));
      BkRaw_ = ColorValue(ColorToRGB(dstDC.BkColor));
    } else if (src.Layout == dst.Layout && (!dstIndexed || src.ColorTable == dst.ColorTable)) {
      Mode_ = TMode::Identity;
    } else if (dst.Monochrome) {
      Mode_ = TMode::ToMono;
      SrcBk_ = ColorToBgra(ColorToRGB(srcDC.BkColor)) & 0x00FFFFFFu;
    } else if (dstIndexed) {
      Mode_ = TMode::ToIndexed;
    } else {
      Mode_ = TMode::ToDirect;
    }
  }

  bool Identity() const { return Mode_ == TMode::Identity; }
  bool ToDirect() const { return Mode_ == TMode::ToDirect; }

  // Destination values of count source pixels from (x0, y).
  void ToRaw(int y, int x0, int count, uint32_t* out) {
    const uint8_t* row = Src_.Row(y);
    switch (Mode_) {
      case TMode::Identity:
        pixelrows::ReadRaw(Src_.Layout, row, x0, count, out);
        break;
      case TMode::MonoExpand:
        pixelrows::ReadRaw(TPixelLayout::Bits1, row, x0, count, out);
        for (int i = 0; i < count; ++i) out[i] = out[i] ? BkRaw_ : TextRaw_;
        break;
      case TMode::ToMono:
        ReadBgra(row, x0, count, out);
        for (int i = 0; i < count; ++i) out[i] = (out[i] & 0x00FFFFFFu) == SrcBk_ ? 1u : 0u;
        break;
      case TMode::ToIndexed:
        ReadBgra(row, x0, count, out);
        Nearest().MapRow(out, count, out);
        break;
      case TMode::ToDirect:
        ReadBgra(row, x0, count, out);
        for (int i = 0; i < count; ++i) out[i] = pixelrows::BgraToRaw(Dst_.Layout, out[i]);
        break;
    }
  }

  // Source pixels as BGRA colours.
  void ReadBgra(const uint8_t* row, int x0, int count, uint32_t* out) const {
    pixelrows::ReadBgra(Src_.Layout, row, x0, count, Src_.ColorTable.data(), out);
  }

 private:
  enum class TMode { Identity, MonoExpand, ToMono, ToIndexed, ToDirect };

  TNearestIndexMap& Nearest() {
    if (!Nearest_) Nearest_.emplace(Dst_.ColorTable.data(), std::max(Dst_.ColorCount, 1));
    return *Nearest_;
  }
  uint32_t ColorValue(TColor rgb) {
    const uint32_t bgra = ColorToBgra(rgb);
    if (!IsIndexed(Dst_.Layout)) return pixelrows::BgraToRaw(Dst_.Layout, bgra);
    return Nearest().Map(bgra);
  }

  const TGdiBitmap& Src_;
  const TGdiBitmap& Dst_;
  TMode Mode_ = TMode::Identity;
  uint32_t TextRaw_ = 0;
  uint32_t BkRaw_ = 0;
  uint32_t SrcBk_ = 0;
  std::optional<TNearestIndexMap> Nearest_;
};

// A copy rectangle with the matching source and mask origins, clipped so that every pixel
// lies inside each bitmap involved.
struct TCopyRect {
  int X, Y, W, H, SrcX, SrcY, MaskX, MaskY;

  // Moves the left/top edge inward by n pixels.
  void CutLeft(int n) { X += n, SrcX += n, MaskX += n, W -= n; }
  void CutTop(int n) { Y += n, SrcY += n, MaskY += n, H -= n; }

  void ClipTo(const TGdiBitmap& bitmap, int TCopyRect::*px, int TCopyRect::*py) {
    if (this->*px < 0) CutLeft(-(this->*px));
    if (this->*py < 0) CutTop(-(this->*py));
    W = std::min(W, bitmap.Width - this->*px);
    H = std::min(H, bitmap.Height - this->*py);
  }
  bool Empty() const { return W <= 0 || H <= 0; }
};

// Copies width pixels of kBytes bytes from src to dst where the mask bit is 0. Whole mask bytes
// of 0x00 or 0xFF (the usual case: transparency comes in runs) are handled eight pixels at a time.
template <int kBytes>
void CopyUnmasked(const uint8_t* src, uint8_t* dst, const uint8_t* maskRow, int maskX, int width) {
  int i = 0;
  while (i < width) {
    const int m = maskX + i;
    const uint8_t bits = maskRow[m >> 3];
    if ((m & 7) == 0 && width - i >= 8 && (bits == 0x00 || bits == 0xFF)) {
      if (bits == 0x00) std::memcpy(dst + kBytes * i, src + kBytes * i, 8 * kBytes);
      i += 8;
      continue;
    }
    if (!((bits >> (7 - (m & 7))) & 1)) std::memcpy(dst + kBytes * i, src + kBytes * i, kBytes);
    ++i;
  }
}

void CopyUnmaskedRow(int bytesPerPixel, const uint8_t* src, uint8_t* dst, const uint8_t* maskRow,
                     int maskX, int width) {
  switch (bytesPerPixel) {
    case 1:
      CopyUnmasked<1>(src, dst, maskRow, maskX, width);
      break;
    case 2:
      CopyUnmasked<2>(src, dst, maskRow, maskX, width);
      break;
    case 3:
      CopyUnmasked<3>(src, dst, maskRow, maskX, width);
      break;
    default:
      CopyUnmasked<4>(src, dst, maskRow, maskX, width);
      break;
  }
}

void CombineBytes(uint8_t code, const uint8_t* src, uint8_t* dst, size_t count) {
  switch (code) {
    case 0x88:
      for (size_t k = 0; k < count; ++k) dst[k] &= src[k];
      break;
    case 0xEE:
      for (size_t k = 0; k < count; ++k) dst[k] |= src[k];
      break;
    default:
      for (size_t k = 0; k < count; ++k) dst[k] ^= src[k];
      break;
  }
}

// The shared body of BitBlt and MaskBlt. mask may be null; fore applies where its bit is 1 (and
// everywhere without a mask), back where it is 0.
bool BlockCopy(HDC dstDC, int x, int y, int width, int height, HDC srcDC, int srcX, int srcY,
               HBITMAP mask, int maskX, int maskY, uint8_t fore, uint8_t back) {
  if (dstDC == nullptr || GetObjectType(dstDC) == 0 || UsesPattern(fore) || UsesPattern(back) ||
      (mask != nullptr && mask->Layout != TPixelLayout::Bits1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const bool needSource = UsesSource(fore) || (mask != nullptr && UsesSource(back));
  if (needSource && srcDC == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  HBITMAP dst = SurfaceOf(dstDC);
  HBITMAP src = needSource ? SurfaceOf(srcDC) : nullptr;
  if (dst == nullptr || (needSource && src == nullptr)) return true;  // the bare screen
  if (mask != nullptr &&
      (mask->Width - maskX < width || mask->Height - maskY < height || maskX < 0 || maskY < 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }

  TCopyRect r{x, y, width, height, srcX, srcY, maskX, maskY};
  r.ClipTo(*dst, &TCopyRect::X, &TCopyRect::Y);
  if (src != nullptr) r.ClipTo(*src, &TCopyRect::SrcX, &TCopyRect::SrcY);
  if (r.Empty()) return true;

  // A source that is the destination itself: walk rows away from the overlap and read each
  // source row into a buffer before writing.
  const bool sameBitmap = src == dst;
  const bool bottomUp = sameBitmap && r.Y > r.SrcY;
  const TPixelLayout layout = dst->Layout;
  const int bits = BitsPerPixel(layout);
  const int bytesPerPixel = bits / 8;
  const TValueFix fix(layout);

  std::optional<TSourceConverter> convert;
  if (src != nullptr) convert.emplace(*src, *srcDC, *dst, *dstDC);
  std::vector<uint32_t> s(static_cast<size_t>(r.W)), d(static_cast<size_t>(r.W));
  std::vector<uint32_t> m(mask != nullptr ? static_cast<size_t>(r.W) : 0);
  std::vector<uint8_t> converted(bits >= 8 ? static_cast<size_t>(r.W) * bytesPerPixel : 0);

  const bool plainCopy = mask == nullptr && fore == kRopSrcCopy;
  const bool maskedCopy = mask != nullptr && fore == kRopDstCopy && back == kRopSrcCopy;
  // AND, OR and XOR of whole pixels are the same bytewise.
  const bool bytewise = mask == nullptr && (fore == 0x88 || fore == 0xEE || fore == 0x66);

  for (int i = 0; i < r.H; ++i) {
    const int row = bottomUp ? r.H - 1 - i : i;
    uint8_t* dstRow = dst->Row(r.Y + row);
    const int sy = r.SrcY + row;

    if (bits >= 8 && (plainCopy || maskedCopy || bytewise)) {
      // Fast paths: the source row in the destination's format, then a copy.
      const uint8_t* pixels;
      if (convert->Identity()) {
        pixels = src->Row(sy) + static_cast<size_t>(r.SrcX) * bytesPerPixel;
        if (sameBitmap) {
          std::memcpy(converted.data(), pixels, converted.size());
          pixels = converted.data();
        }
      } else if (convert->ToDirect()) {
        if (plainCopy && src->Layout == TPixelLayout::Bgra32) {
          // Straight from the source row into the destination's (never the same bitmap: its
          // layout differs).
          pixelrows::WriteBgra(layout, src->Row(sy) + static_cast<size_t>(r.SrcX) * 4, r.W, dstRow,
                               r.X);
          continue;
        }
        convert->ReadBgra(src->Row(sy), r.SrcX, r.W, s.data());
        pixelrows::WriteBgra(layout, s.data(), r.W, converted.data(), 0);
        pixels = converted.data();
      } else {
        convert->ToRaw(sy, r.SrcX, r.W, s.data());
        pixelrows::WriteRaw(layout, s.data(), r.W, converted.data(), 0);
        pixels = converted.data();
      }
      uint8_t* out = dstRow + static_cast<size_t>(r.X) * bytesPerPixel;
      const size_t bytes = static_cast<size_t>(r.W) * bytesPerPixel;
      if (plainCopy) {
        std::memmove(out, pixels, bytes);
      } else if (maskedCopy) {
        CopyUnmaskedRow(bytesPerPixel, pixels, out, mask->Row(r.MaskY + row), r.MaskX, r.W);
      } else {
        CombineBytes(fore, pixels, out, bytes);
        if (bits == 32)
          for (size_t k = 3; k < bytes; k += 4) out[k] = 0xFF;
      }
      continue;
    }

    // General path: one value per pixel.
    if (convert) convert->ToRaw(sy, r.SrcX, r.W, s.data());
    pixelrows::ReadRaw(layout, dstRow, r.X, r.W, d.data());
    if (mask == nullptr) {
      if (fore == kRopSrcCopy) {
        std::copy(s.begin(), s.end(), d.begin());
      } else {
        for (int k = 0; k < r.W; ++k) d[k] = fix(ApplyRop(fore, s[k], d[k]));
      }
    } else {
      pixelrows::ReadRaw(TPixelLayout::Bits1, mask->Row(r.MaskY + row), r.MaskX, r.W, m.data());
      for (int k = 0; k < r.W; ++k) {
        const uint8_t code = m[k] ? fore : back;
        if (code == kRopDstCopy) continue;
        d[k] = code == kRopSrcCopy ? s[k] : fix(ApplyRop(code, s[k], d[k]));
      }
    }
    pixelrows::WriteRaw(layout, d.data(), r.W, dstRow, r.X);
  }
  return true;
}

}  // namespace

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
            uint32_t rop) {
  const uint8_t code = RopCode(rop);
  return BlockCopy(dst, x, y, width, height, src, srcX, srcY, nullptr, 0, 0, code, code);
}

bool MaskBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
             HBITMAP mask, int maskX, int maskY, uint32_t rop) {
  const uint8_t fore = RopCode(rop);
  const auto back = static_cast<uint8_t>(rop >> 24);
  if (mask == nullptr)
    return BlockCopy(dst, x, y, width, height, src, srcX, srcY, nullptr, 0, 0, fore, fore);
  if (GetObjectType(mask) != OBJ_BITMAP) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return BlockCopy(dst, x, y, width, height, src, srcX, srcY, mask, maskX, maskY, fore, back);
}

bool StretchBlt(HDC dstDC, int x, int y, int width, int height, HDC srcDC, int srcX, int srcY,
                int srcWidth, int srcHeight, uint32_t rop) {
  if (width == srcWidth && height == srcHeight)
    return BitBlt(dstDC, x, y, width, height, srcDC, srcX, srcY, rop);
  const uint8_t code = RopCode(rop);
  if (dstDC == nullptr || GetObjectType(dstDC) == 0 || UsesPattern(code) || width < 0 ||
      height < 0 || srcWidth < 0 || srcHeight < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (width == 0 || height == 0) return true;
  const bool needSource = UsesSource(code);
  if (needSource && (srcDC == nullptr || srcWidth == 0 || srcHeight == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HBITMAP dst = SurfaceOf(dstDC);
  HBITMAP src = needSource ? SurfaceOf(srcDC) : nullptr;
  if (dst == nullptr || (needSource && src == nullptr)) return true;

  // Destination columns and rows inside the bitmap.
  const int x0 = std::max(x, 0), x1 = std::min(x + width, dst->Width);
  const int y0 = std::max(y, 0), y1 = std::min(y + height, dst->Height);
  if (x0 >= x1 || y0 >= y1) return true;
  const int n = x1 - x0;

  const TPixelLayout layout = dst->Layout;
  const TValueFix fix(layout);
  std::vector<uint32_t> out(static_cast<size_t>(n)), d(static_cast<size_t>(n));
  std::vector<int> columns;  // source column of each destination column, relative to sMin
  std::vector<uint32_t> sourceRow;
  int sMin = 0;
  std::optional<TSourceConverter> convert;
  if (src != nullptr) {
    convert.emplace(*src, *srcDC, *dst, *dstDC);
    // Source pixel of destination offset i: srcX + (2i + 1) × srcWidth / (2 × width), kept
    // inside the source bitmap.
    columns.resize(static_cast<size_t>(n));
    int sMax = 0;
    sMin = src->Width;
    for (int k = 0; k < n; ++k) {
      const int64_t i = x0 + k - x;
      const int64_t sx = srcX + (2 * i + 1) * srcWidth / (2 * int64_t{width});
      columns[k] = static_cast<int>(std::clamp<int64_t>(sx, 0, src->Width - 1));
      sMin = std::min(sMin, columns[k]);
      sMax = std::max(sMax, columns[k]);
    }
    for (int& c : columns) c -= sMin;
    sourceRow.resize(static_cast<size_t>(sMax - sMin + 1));
  }

  int lastSourceY = -1;
  for (int dy = y0; dy < y1; ++dy) {
    uint8_t* dstRow = dst->Row(dy);
    if (src != nullptr) {
      const int64_t j = dy - y;
      const int sy = static_cast<int>(std::clamp<int64_t>(
          srcY + (2 * j + 1) * srcHeight / (2 * int64_t{height}), 0, src->Height - 1));
      if (sy != lastSourceY) {
        convert->ToRaw(sy, sMin, static_cast<int>(sourceRow.size()), sourceRow.data());
        for (int k = 0; k < n; ++k) out[k] = sourceRow[columns[k]];
        lastSourceY = sy;
      }
    }
    if (code == kRopSrcCopy) {
      pixelrows::WriteRaw(layout, out.data(), n, dstRow, x0);
      continue;
    }
    pixelrows::ReadRaw(layout, dstRow, x0, n, d.data());
    for (int k = 0; k < n; ++k) d[k] = fix(ApplyRop(code, out[k], d[k]));
    pixelrows::WriteRaw(layout, d.data(), n, dstRow, x0);
  }
  return true;
}

}  // namespace gif2bmp
