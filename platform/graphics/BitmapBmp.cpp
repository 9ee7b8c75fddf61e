// TBitmap's BMP file reading and writing: a 14-byte file header, a BITMAPINFOHEADER (or its V4/V5
// extensions when reading), bit-field masks, the colour table and the rows, all little-endian.

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;

uint32_t Get32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

[[noreturn]] void RaiseInvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

// The layout that a header's bit count, compression and masks describe.
TPixelLayout LayoutOf(int bits, uint32_t compression, const uint32_t masks[3]) {
  auto masksAre = [&](uint32_t r, uint32_t g, uint32_t b) {
    return masks[0] == r && masks[1] == g && masks[2] == b;
  };
  if (compression != kBiRgb && !(compression == kBiBitfields && (bits == 16 || bits == 32)))
    RaiseInvalidBitmap();
  switch (bits) {
    case 1:
      return TPixelLayout::Bits1;
    case 4:
      return TPixelLayout::Bits4;
    case 8:
      return TPixelLayout::Bits8;
    case 16:
      if (compression == kBiRgb || masksAre(0x7C00, 0x03E0, 0x001F)) return TPixelLayout::Rgb555;
      if (masksAre(0xF800, 0x07E0, 0x001F)) return TPixelLayout::Rgb565;
      break;
    case 24:
      return TPixelLayout::Bgr24;
    case 32:
      if (compression == kBiRgb || masksAre(0xFF0000, 0xFF00, 0xFF)) return TPixelLayout::Bgra32;
      break;
    default:
      break;
  }
  RaiseInvalidBitmap();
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

  uint8_t header[kFileHeaderSize + 124] = {};
  stream.ReadBuffer(header, kFileHeaderSize + 4);
  if (header[0] != 'B' || header[1] != 'M') RaiseInvalidBitmap();
  const uint32_t pixelOffset = Get32(header + 10);
  const uint32_t infoSize = Get32(header + 14);
  if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
    RaiseInvalidBitmap();
  stream.ReadBuffer(header + kFileHeaderSize + 4, infoSize - 4);
  const uint8_t* info = header + kFileHeaderSize;
  const auto width = static_cast<int32_t>(Get32(info + 4));
  const auto height = static_cast<int32_t>(Get32(info + 8));
  const int bits = Get16(info + 14);
  const uint32_t compression = Get32(info + 16);
  const uint32_t colorsUsed = Get32(info + 32);
  if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min() ||
      Get16(info + 12) != 1)
    RaiseInvalidBitmap();
  int64_t consumed = kFileHeaderSize + infoSize;

  uint32_t masks[3] = {0, 0, 0};
  if (compression == kBiBitfields) {
    uint8_t maskBytes[12];
    if (infoSize >= 52) {
      std::memcpy(maskBytes, info + 40, 12);
    } else {
      stream.ReadBuffer(maskBytes, 12);
      consumed += 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = Get32(maskBytes + 4 * i);
  }
  const TPixelLayout layout = LayoutOf(bits, compression, masks);

  std::vector<uint32_t> table;
  if (IsIndexed(layout)) {
    const uint32_t size = 1u << bits;
    const uint32_t count = colorsUsed != 0 ? colorsUsed : size;
    if (count > size) RaiseInvalidBitmap();
    std::vector<uint8_t> quads(count * 4);
    stream.ReadBuffer(quads.data(), static_cast<int64_t>(quads.size()));
    consumed += static_cast<int64_t>(quads.size());
    table.resize(count);
    for (uint32_t i = 0; i < count; ++i) table[i] = Get32(&quads[i * 4]) | 0xFF000000u;
  }

  const int rows = height < 0 ? -height : height;
  const int64_t stride = RowStride(layout, width);
  if (pixelOffset != 0) {
    if (pixelOffset < consumed) RaiseInvalidBitmap();
    consumed = pixelOffset;
  }
  if (available < consumed + stride * rows) RaiseInvalidBitmap();
  stream.SetPosition(start + consumed);

  if (!fresh.Allocate(layout, width, rows)) RaiseLastGdiError();
  fresh.SetColorTable(table.data(), static_cast<int>(table.size()));
  for (int i = 0; i < rows; ++i) {
    uint8_t* row = fresh.Row(height > 0 ? rows - 1 - i : i);
    stream.ReadBuffer(row, stride);
    // The fourth byte of uncompressed 32-bit pixels is unused: make the pixels opaque.
    if (layout == TPixelLayout::Bgra32)
      for (int x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
  }

  Handle_->TakePixels(fresh);
  if (IsIndexed(layout))
    SyncPaletteFromTable();
  else
    ReplacePalette(nullptr);
  Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) { std::as_const(*this).SaveToStream(stream); }

void TBitmap::SaveToStream(TStream& stream) const {
  const TGdiBitmap& h = *Handle_;
  if (h.Width == 0 || h.Height == 0 || h.Pixels == nullptr) return;
  const int bits = BitsPerPixel(h.Layout);
  const bool bitfields = h.Layout == TPixelLayout::Rgb565;
  const int tableCount = IsIndexed(h.Layout) ? (h.ColorCount > 0 ? h.ColorCount : 1 << bits) : 0;
  const int64_t headerBytes =
      kFileHeaderSize + kInfoHeaderSize + (bitfields ? 12 : 0) + 4 * int64_t{tableCount};
  const int64_t imageBytes = int64_t{h.Stride} * h.Height;

  std::vector<uint8_t> file(static_cast<size_t>(headerBytes + imageBytes), 0);
  uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<uint32_t>(file.size()));
  Put32(p + 10, static_cast<uint32_t>(headerBytes));
  uint8_t* info = p + kFileHeaderSize;
  Put32(info + 0, kInfoHeaderSize);
  Put32(info + 4, static_cast<uint32_t>(h.Width));
  Put32(info + 8, static_cast<uint32_t>(h.Height));  // positive: bottom row first
  Put16(info + 12, 1);
  Put16(info + 14, static_cast<uint16_t>(bits));
  Put32(info + 16, bitfields ? kBiBitfields : kBiRgb);
  Put32(info + 20, static_cast<uint32_t>(imageBytes));
  Put32(info + 32, static_cast<uint32_t>(tableCount));
  uint8_t* q = info + kInfoHeaderSize;
  if (bitfields) {
    Put32(q + 0, 0xF800);
    Put32(q + 4, 0x07E0);
    Put32(q + 8, 0x001F);
    q += 12;
  }
  for (int i = 0; i < tableCount; ++i, q += 4) Put32(q, h.ColorTable[i] & 0x00FFFFFFu);

  // Rows bottom-up; bytes after the last pixel of a row are written as 0.
  const auto usedBytes = static_cast<size_t>((int64_t{h.Width} * bits + 7) / 8);
  for (int y = 0; y < h.Height; ++y, q += h.Stride)
    std::memcpy(q, h.Row(h.Height - 1 - y), usedBytes);
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
}
