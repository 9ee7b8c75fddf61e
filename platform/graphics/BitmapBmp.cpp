// TBitmap's BMP file reading and writing: a 14-byte file header, a BITMAPINFOHEADER (or its V2-V5
// extensions when reading), bit-field masks, the colour table and the rows (plain or RLE8/RLE4
// when reading), all little-endian.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/BmpFormat.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/PngImage.h"

namespace gif2bmp {

namespace {

// BITMAPCOREHEADER (OS/2 1.x and Windows 2.x: 16-bit sizes, 3-byte colour table entries) and
// OS/2 2.x headers.
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kOs2HeaderSize = 64;
// The size an RLE picture may have is checked against its data before the pixels are allocated:
// at most 256 pixels per byte of data (a 2-byte run gives at most 255 pixels) or, for pictures
// mostly skipped by end-of-line, delta and end-of-bitmap (free of data), this many.
constexpr int64_t kRleFreePixels = int64_t{1} << 20;

using littleendian::Get16;
using littleendian::Get32;
using littleendian::Put32;

[[noreturn]] void RaiseInvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

// One channel of a bit-field pixel: its mask, shifted down, scaled to 0..255.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint64_t Max = 0;  // the mask shifted down: 2^width - 1; 0 for an absent channel

  explicit TChannel(uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    while (((mask >> Shift) & 1u) == 0) ++Shift;
    Max = mask >> Shift;
    if (((Max + 1) & Max) != 0) RaiseInvalidBitmap();  // not contiguous
  }
  uint8_t Scale(uint32_t pixel) const {
    if (Max == 0) return 0;
    const uint64_t v = (pixel & Mask) >> Shift;
    return static_cast<uint8_t>((v * 255 + Max / 2) / Max);
  }
};

// How the rows of the file become the bitmap's.
enum class TDecode : uint8_t { Raw, Bitfields, Rle8, Rle4 };

struct TFormat {
  TPixelLayout Layout;
  TDecode Decode;
};

// The layout and decoding that a header's bit count, compression and masks (red, green, blue,
// alpha) describe; refuses what cannot be read.
TFormat FormatOf(int bits, uint32_t compression, const uint32_t masks[4]) {
  switch (compression) {
    case kBiRgb:
      switch (bits) {
        case 1:
          return {TPixelLayout::Bits1, TDecode::Raw};
        case 4:
          return {TPixelLayout::Bits4, TDecode::Raw};
        case 8:
          return {TPixelLayout::Bits8, TDecode::Raw};
        case 16:
          return {TPixelLayout::Rgb555, TDecode::Raw};
        case 24:
          return {TPixelLayout::Bgr24, TDecode::Raw};
        case 32:
          return {TPixelLayout::Bgra32, TDecode::Raw};
        default:
          RaiseInvalidBitmap();
      }
    case kBiRle8:
      if (bits != 8) RaiseInvalidBitmap();
      return {TPixelLayout::Bits8, TDecode::Rle8};
    case kBiRle4:
      if (bits != 4) RaiseInvalidBitmap();
      return {TPixelLayout::Bits4, TDecode::Rle4};
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (bits != 16 && bits != 32) RaiseInvalidBitmap();
      const uint64_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
      uint32_t seen = 0;
      for (int i = 0; i < 4; ++i) {
        (void)TChannel(masks[i]);  // refuses masks with gaps
        if (masks[i] > limit || (masks[i] & seen) != 0) RaiseInvalidBitmap();
        seen |= masks[i];
      }
      if ((masks[0] | masks[1] | masks[2]) == 0) RaiseInvalidBitmap();
      auto masksAre = [&](const uint32_t(&rgb)[3]) {
        return masks[0] == rgb[0] && masks[1] == rgb[1] && masks[2] == rgb[2] && masks[3] == 0;
      };
      if (bits == 16 && masksAre(kRgb555Masks)) return {TPixelLayout::Rgb555, TDecode::Raw};
      if (bits == 16 && masksAre(kRgb565Masks)) return {TPixelLayout::Rgb565, TDecode::Raw};
      if (bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
          (masks[3] == 0 || masks[3] == 0xFF000000u))
        return {TPixelLayout::Bgra32, TDecode::Raw};
      if (bits == 16 && masks[3] == 0) return {TPixelLayout::Bgr24, TDecode::Bitfields};
      return {TPixelLayout::Bgra32, TDecode::Bitfields};
    }
    default:
      throw EInvalidGraphic(FormatMessage("Bitmap compression %u is not supported",
                                          static_cast<unsigned>(compression)));
  }
}

// Unpacks one row of 16- or 32-bit bit-field pixels into Bgr24 or Bgra32 (alpha 0xFF when there
// is no alpha mask).
void DecodeBitfieldRow(const uint8_t* in, int width, int bits, const TChannel (&channels)[4],
                       TPixelLayout layout, uint8_t* out) {
  const int bytesOut = layout == TPixelLayout::Bgra32 ? 4 : 3;
  for (int x = 0; x < width; ++x, out += bytesOut) {
    const uint32_t pixel = bits == 16 ? Get16(in + 2 * x) : Get32(in + 4 * x);
    out[0] = channels[2].Scale(pixel);
    out[1] = channels[1].Scale(pixel);
    out[2] = channels[0].Scale(pixel);
    if (bytesOut == 4) out[3] = channels[3].Max != 0 ? channels[3].Scale(pixel) : 0xFF;
  }
}

// Decodes RLE8 or RLE4 data into the rows of an 8- or 4-bit bitmap (bottom-up: the first row
// of the data is the bitmap's last). Pixels the data skips keep index 0 of the zeroed bitmap;
// runs past the end of a row are clipped, and data past the last row is ignored. Data that
// ends without an end-of-bitmap leaves the rest at 0.
void DecodeRle(const std::vector<uint8_t>& data, bool four, TGdiBitmap& bitmap) {
  const int width = bitmap.Width, height = bitmap.Height;
  const TPixelLayout layout = bitmap.Layout;
  const size_t size = data.size();
  size_t at = 0;
  int x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](uint32_t index) {
    if (x < width) pixelrows::WriteRaw(layout, &index, 1, bitmap.Row(height - 1 - y), x);
    ++x;
  };
  while (at + 2 <= size && y < height) {
    const uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {  // an encoded run
      for (int i = 0; i < count && x < width; ++i)
        put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta: right and up
        if (at + 2 > size) return;
        x = std::min(x + data[at], width);  // x stays bounded however many deltas come
        y += data[at + 1];
        at += 2;
        break;
      default: {  // an absolute run of value pixels, padded to a 16-bit boundary
        const size_t bytes = four ? (value + 1u) / 2u : value;
        if (at + bytes > size) return;
        for (int i = 0; i < value && x < width; ++i)
          put(four ? (i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 0x0F) : data[at + i]);
        at += (bytes + 1) & ~size_t{1};
        break;
      }
    }
  }
}

// True when a 32-bit picture's alpha carries information: some alpha is not 0xFF and not every
// alpha is 0 (writers that leave the byte unused write 0 everywhere).
bool HasRealAlpha(const TGdiBitmap& bitmap) {
  bool partial = false, nonZero = false;
  for (int y = 0; y < bitmap.Height; ++y) {
    const uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width; ++x) {
      const uint8_t a = row[4 * x + 3];
      partial |= a != 0xFF;
      nonZero |= a != 0;
    }
  }
  return partial && nonZero;
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  TGdiBitmap fresh;
  if (available <= 0) {
    fresh.Allocate(Handle_->Layout, 0, 0);
    fresh.Device = Handle_->Device;
    fresh.ColorTable = Handle_->ColorTable;
    fresh.ColorCount = Handle_->ColorCount;
    Handle_->TakePixels(fresh);
    Changed(this);
    return;
  }

  uint8_t header[kBmpFileHeaderSize + 124] = {};
  stream.ReadBuffer(header, kBmpFileHeaderSize + 4);
  if (header[0] != 'B' || header[1] != 'M') RaiseInvalidBitmap();
  const uint32_t pixelOffset = Get32(header + 10);
  const uint32_t infoSize = Get32(header + 14);
  if (infoSize == kOs2HeaderSize) throw EInvalidGraphic("OS/2 bitmaps are not supported");
  const bool core = infoSize == kCoreHeaderSize;
  if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 &&
      infoSize != 124)
    RaiseInvalidBitmap();
  stream.ReadBuffer(header + kBmpFileHeaderSize + 4, infoSize - 4);
  uint8_t* info = header + kBmpFileHeaderSize;
  if (core) {
    // Unsigned 16-bit width and height (rows bottom-up), planes and bit count, no compression:
    // rewritten in place as the fields of an info header.
    const uint16_t coreWidth = Get16(info + 4), coreHeight = Get16(info + 6);
    const uint16_t planes = Get16(info + 8), coreBits = Get16(info + 10);
    if (coreBits != 1 && coreBits != 4 && coreBits != 8 && coreBits != 24) RaiseInvalidBitmap();
    Put32(info + 4, coreWidth);
    Put32(info + 8, coreHeight);
    littleendian::Put16(info + 12, planes);
    littleendian::Put16(info + 14, coreBits);
    std::memset(info + 16, 0, 24);
  }
  const auto width = static_cast<int32_t>(Get32(info + 4));
  const auto height = static_cast<int32_t>(Get32(info + 8));
  const int bits = Get16(info + 14);
  const uint32_t compression = Get32(info + 16);
  const uint32_t imageSize = Get32(info + 20);
  const uint32_t colorsUsed = Get32(info + 32);
  if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min() ||
      Get16(info + 12) != 1)
    RaiseInvalidBitmap();
  int64_t consumed = kBmpFileHeaderSize + infoSize;

  // A whole PNG or JPEG file at the pixel offset, ImageSize bytes long (or to the end): read by
  // those readers, whatever sizes the header gives.
  if (compression == kBiPng || compression == kBiJpeg) {
    const int64_t at = pixelOffset != 0 ? pixelOffset : consumed;
    int64_t bytes = available - at;
    if (at < consumed || bytes <= 0) RaiseInvalidBitmap();
    if (imageSize != 0) {
      if (imageSize > bytes) RaiseInvalidBitmap();
      bytes = imageSize;
    }
    std::vector<uint8_t> embedded(static_cast<size_t>(bytes));
    stream.SetPosition(start + at);
    stream.ReadBuffer(embedded.data(), bytes);
    if (compression == kBiPng)
      LoadPng(*this, embedded.data(), embedded.size());
    else
      LoadJpeg(*this, embedded.data(), embedded.size());
    return;
  }

  // Bit-field masks: in the header from 52 (red, green, blue) and 56 bytes (alpha) on, else
  // after the 40-byte header (three, or four for BI_ALPHABITFIELDS).
  uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    const int wanted = compression == kBiAlphaBitfields ? 4 : 3;
    const int inHeader = infoSize >= 56 ? 4 : infoSize >= 52 ? 3 : 0;
    for (int i = 0; i < inHeader; ++i) masks[i] = Get32(info + 40 + 4 * i);
    if (wanted > inHeader) {
      uint8_t maskBytes[16];
      const int extra = wanted - inHeader;
      stream.ReadBuffer(maskBytes, 4 * extra);
      consumed += 4 * extra;
      for (int i = 0; i < extra; ++i) masks[inHeader + i] = Get32(maskBytes + 4 * i);
    }
  }
  const TFormat format = FormatOf(bits, compression, masks);
  const TPixelLayout layout = format.Layout;
  const bool rle = format.Decode == TDecode::Rle8 || format.Decode == TDecode::Rle4;
  if (rle && height < 0) RaiseInvalidBitmap();  // RLE pictures are bottom-up only

  std::vector<uint32_t> table;
  if (IsIndexed(layout)) {
    const uint32_t size = 1u << bits;
    const uint32_t count = colorsUsed != 0 ? colorsUsed : size;
    if (count > size) RaiseInvalidBitmap();
    // A core header's table has 3-byte entries, all 2^bits of them unless the pixels start
    // earlier.
    const uint32_t entry = core ? 3 : 4;
    uint32_t entries = count;
    if (core && pixelOffset != 0 && pixelOffset >= consumed)
      entries = static_cast<uint32_t>(std::min<int64_t>(count, (pixelOffset - consumed) / 3));
    std::vector<uint8_t> quads(size_t{entries} * entry + 1);
    stream.ReadBuffer(quads.data(), int64_t{entries} * entry);
    consumed += int64_t{entries} * entry;
    table.resize(entries);
    for (uint32_t i = 0; i < entries; ++i)
      table[i] = (Get32(&quads[i * entry]) & 0x00FFFFFFu) | 0xFF000000u;
  }

  const int rows = height < 0 ? -height : height;
  // The file's rows: the bit count's stride (bit-field rows differ from the bitmap's).
  const int64_t fileStride = (int64_t{width} * bits + 31) / 32 * 4;
  if (pixelOffset != 0) {
    if (pixelOffset < consumed) RaiseInvalidBitmap();
    consumed = pixelOffset;
  }
  std::vector<uint8_t> rleData;
  if (rle) {
    // The data runs to the image size given, or to the end of the stream.
    int64_t bytes = available - consumed;
    if (bytes <= 0) RaiseInvalidBitmap();
    if (imageSize != 0) {
      if (imageSize > bytes) RaiseInvalidBitmap();
      bytes = imageSize;
    }
    if (int64_t{width} * rows > std::max(kRleFreePixels, bytes * 256)) RaiseInvalidBitmap();
    stream.SetPosition(start + consumed);
    rleData.resize(static_cast<size_t>(bytes));
    stream.ReadBuffer(rleData.data(), bytes);
  } else {
    // Divided, not multiplied: stride × rows of a lying header overflows 64 bits.
    if (available < consumed || (available - consumed) / fileStride < rows) RaiseInvalidBitmap();
    stream.SetPosition(start + consumed);
  }

  CheckPictureMemory(width, rows, static_cast<uint64_t>(RowStride(layout, width) * rows));
  if (!fresh.Allocate(layout, width, rows)) RaiseLastGdiError();
  fresh.SetColorTable(table.data(), static_cast<int>(table.size()));
  if (rle) {
    DecodeRle(rleData, format.Decode == TDecode::Rle4, fresh);
  } else if (format.Decode == TDecode::Bitfields) {
    const TChannel channels[4] = {TChannel(masks[0]), TChannel(masks[1]), TChannel(masks[2]),
                                  TChannel(masks[3])};
    std::vector<uint8_t> in(static_cast<size_t>(fileStride));
    for (int i = 0; i < rows; ++i) {
      stream.ReadBuffer(in.data(), fileStride);
      DecodeBitfieldRow(in.data(), width, bits, channels, layout,
                        fresh.Row(height > 0 ? rows - 1 - i : i));
    }
  } else {
    for (int i = 0; i < rows; ++i)
      stream.ReadBuffer(fresh.Row(height > 0 ? rows - 1 - i : i), fileStride);
  }

  // The fourth byte of 32-bit pixels is alpha only when it holds something: otherwise make the
  // pixels opaque.
  const bool alpha = layout == TPixelLayout::Bgra32 && HasRealAlpha(fresh);
  if (layout == TPixelLayout::Bgra32 && !alpha)
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = fresh.Row(y);
      for (int x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
    }

  TakePicture(fresh, alpha);
}

void TBitmap::TakePicture(TGdiBitmap& pixels, bool alphaTransparency) {
  const bool indexed = IsIndexed(pixels.Layout);
  const bool alpha = alphaTransparency && pixels.Layout == TPixelLayout::Bgra32;
  Handle_->TakePixels(pixels);
  Handle_->Device = false;
  if (indexed)
    SyncPaletteFromTable();
  else
    ReplacePalette(nullptr);
  AlphaTransparency_ = alpha;
  Changed(this);
}

namespace {

std::atomic<uint64_t> PictureMemoryLimit_{kStandardPictureMemoryLimit};

// "2048 MiB" for whole mebibytes (what a --max-memory option sets), else the bytes.
std::string LimitText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

uint64_t PictureMemoryLimit() { return PictureMemoryLimit_.load(std::memory_order_relaxed); }

void SetPictureMemoryLimit(uint64_t bytes) {
  PictureMemoryLimit_.store(bytes, std::memory_order_relaxed);
}

void CheckPictureMemory(int64_t width, int64_t height, uint64_t bytes) {
  const uint64_t limit = PictureMemoryLimit();
  if (bytes <= limit) return;
  char text[160];
  std::snprintf(
      text, sizeof text, "Image too large: %lld x %lld picture exceeds the %s decode limit",
      static_cast<long long>(width), static_cast<long long>(height), LimitText(limit).c_str());
  throw EPictureTooLarge(text);
}

void TBitmap::LoadIndexed(int width, int height, const uint32_t* bgra, int count) {
  if (width <= 0 || height <= 0) throw EInvalidGraphic("Invalid image size");
  uint32_t table[256] = {};
  std::copy_n(bgra, std::clamp(count, 0, 256), table);
  // A failed allocation leaves the bitmap as it was.
  if (!Handle_->Allocate(TPixelLayout::Bits8, width, height)) RaiseLastGdiError();
  Handle_->Device = false;
  Handle_->SetColorTable(table, 256);
  SyncPaletteFromTable();
  AlphaTransparency_ = false;
  Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) { std::as_const(*this).SaveToStream(stream); }

void TBitmap::SaveToStream(TStream& stream) const {
  const TGdiBitmap& h = *Handle_;
  if (h.Width == 0 || h.Height == 0 || h.Pixels == nullptr) return;
  const int bits = BitsPerPixel(h.Layout);
  const bool bitfields = h.Layout == TPixelLayout::Rgb565;
  const int tableCount = IsIndexed(h.Layout) ? (h.ColorCount > 0 ? h.ColorCount : 1 << bits) : 0;
  const int64_t headerBytes = kBmpFileHeaderSize + kBmpInfoHeaderSize +
                              (bitfields ? kBmpMasksSize : 0) + 4 * int64_t{tableCount};
  const int64_t imageBytes = int64_t{h.Stride} * h.Height;

  // Every byte is written below: the headers, the masks or the colour table, then each row and
  // its padding.
  const auto fileSize = static_cast<size_t>(headerBytes + imageBytes);
  std::unique_ptr<uint8_t[]> file(new uint8_t[fileSize]);
  uint8_t* p = file.get();
  PutBmpFileHeader(p, static_cast<uint32_t>(fileSize), static_cast<uint32_t>(headerBytes));
  // A positive height: the bottom row first.
  PutBmpInfoHeader(
      p + kBmpFileHeaderSize,
      {h.Width, h.Height, static_cast<uint16_t>(bits), bitfields ? kBiBitfields : kBiRgb,
       static_cast<uint32_t>(imageBytes), static_cast<uint32_t>(tableCount)});
  uint8_t* q = p + kBmpFileHeaderSize + kBmpInfoHeaderSize;
  if (bitfields) {
    PutBmpMasks(q, kRgb565Masks);
    q += kBmpMasksSize;
  }
  for (int i = 0; i < tableCount; ++i, q += 4) Put32(q, h.ColorTable[i] & 0x00FFFFFFu);

  // Rows bottom-up; bytes after the last pixel of a row are written as 0.
  const auto usedBytes = static_cast<size_t>((int64_t{h.Width} * bits + 7) / 8);
  const auto stride = static_cast<size_t>(h.Stride);
  for (int y = 0; y < h.Height; ++y, q += stride) {
    std::memcpy(q, h.Row(h.Height - 1 - y), usedBytes);
    std::memset(q + usedBytes, 0, stride - usedBytes);
  }
  stream.WriteBuffer(p, static_cast<int64_t>(fileSize));
}

}  // namespace gif2bmp
