// The PNG reader on libpng. libpng reports errors by longjmp: every call that can raise one runs
// in a small function of plain C style (no object with a destructor in its frame) that holds the
// setjmp and answers false with the message kept; the C++ around it turns that into
// EInvalidGraphic and frees libpng's structures.

#include "platform/graphics/PngImage.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/PixelRows.h"
#include "platform/graphics/PngWriter.h"

namespace gif2bmp {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Ancillary chunks (text, profiles) libpng may hold decompressed, and how many it keeps: bounds
// of its own that pictures never need to pass.
constexpr png_alloc_size_t kChunkMemory = 8u << 20;
constexpr png_uint_32 kChunkCount = 1000;

// One read: the file's bytes, libpng's structures and what the header says after the transforms.
// Plain data only, so that a longjmp may leave any frame that uses it.
struct TPngRead {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t At = 0;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  char Error[200] = {};
  png_uint_32 Width = 0, Height = 0;
  int ColorType = 0;
  bool Alpha = false;  // rows of blue, green, red, alpha
  int Channels = 0;    // bytes per pixel of the rows handed out
  size_t RowBytes = 0;
};

void PngError(png_structp png, png_const_charp message) {
  auto* read = static_cast<TPngRead*>(png_get_error_ptr(png));
  std::snprintf(read->Error, sizeof read->Error, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, a palette index past the palette) are not shown.
void PngWarning(png_structp, png_const_charp) {}

void PngReadData(png_structp png, png_bytep out, size_t count) {
  auto* read = static_cast<TPngRead*>(png_get_io_ptr(png));
  if (read->Size - read->At < count) png_error(png, "the file ends early");
  std::memcpy(out, read->Data + read->At, count);
  read->At += count;
}

// The header and the transforms to the rows the bitmap takes: 16 bits scaled to 8, low bit
// depths unpacked to a byte, palette indices kept unless tRNS gives them alpha, alpha (a channel
// or tRNS) as a fourth byte, colour as blue, green, red.
bool ReadPngHeader(TPngRead* read) {
  if (setjmp(png_jmpbuf(read->Png))) return false;
  png_structp png = read->Png;
  png_infop info = read->Info;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the memory limit decides
  png_set_chunk_malloc_max(png, kChunkMemory);
  png_set_chunk_cache_max(png, kChunkCount);
  png_set_read_fn(png, read, PngReadData);
#ifdef PNG_IGNORE_ADLER32
  // Every chunk's CRC is checked: zlib's own checksum of the image data adds nothing but time.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  int depth = 0, interlace = 0;
  png_get_IHDR(png, info, &read->Width, &read->Height, &depth, &read->ColorType, &interlace,
               nullptr, nullptr);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_scale_16(png);
  switch (read->ColorType) {
    case PNG_COLOR_TYPE_PALETTE:
      if (trns) {
        png_set_palette_to_rgb(png);
        png_set_tRNS_to_alpha(png);
        read->Alpha = true;
      } else {
        png_set_packing(png);
      }
      break;
    case PNG_COLOR_TYPE_GRAY:
      if (trns) {
        png_set_tRNS_to_alpha(png);
        png_set_gray_to_rgb(png);
        read->Alpha = true;
      } else {
        png_set_expand_gray_1_2_4_to_8(png);
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(png);
      read->Alpha = true;
      break;
    case PNG_COLOR_TYPE_RGB:
      if (trns) {
        png_set_tRNS_to_alpha(png);
        read->Alpha = true;
      }
      break;
    default:  // PNG_COLOR_TYPE_RGB_ALPHA
      read->Alpha = true;
      break;
  }
  png_set_bgr(png);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  read->Channels = png_get_channels(png, info);
  read->RowBytes = png_get_rowbytes(png, info);
  return true;
}

// Every row (every pass of an interlaced file) straight into rows, then the chunks after the
// image data up to IEND: a file cut short after its pixels is refused too.
bool ReadPngRows(TPngRead* read, png_bytepp rows) {
  if (setjmp(png_jmpbuf(read->Png))) return false;
  png_read_image(read->Png, rows);
  png_read_end(read->Png, nullptr);
  return true;
}

// Whether every chunk up to IEND lies inside the file: libpng allocates an ancillary chunk's
// declared length before it reads the chunk, so a lying length must not reach it.
bool ChunksFit(const uint8_t* data, size_t size) {
  constexpr size_t kChunkOverhead = 12;  // length, type, CRC
  size_t at = sizeof kPngSignature;
  while (size - at >= kChunkOverhead) {
    const uint32_t length = uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
                            uint32_t{data[at + 2]} << 8 | data[at + 3];
    if (length > size - at - kChunkOverhead) return false;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += kChunkOverhead + length;
  }
  return false;
}

[[noreturn]] void RaiseInvalidPng(const char* why) {
  throw EInvalidGraphic(std::string("PNG image is not valid: ") + why);
}

}  // namespace

bool IsPngSignature(const uint8_t* data, size_t size) {
  return size >= sizeof kPngSignature &&
         std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

void LoadPng(TBitmap& bitmap, const uint8_t* data, size_t size) {
  if (!IsPngSignature(data, size)) RaiseInvalidPng("no PNG signature");
  if (!ChunksFit(data, size)) RaiseInvalidPng("the file ends early");
  TPngRead read;
  read.Data = data;
  read.Size = size;
  read.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, PngError, PngWarning);
  if (read.Png == nullptr) throw EOutOfMemory();
  auto destroy = ScopeExit([&read] {
    png_destroy_read_struct(&read.Png, read.Info != nullptr ? &read.Info : nullptr, nullptr);
  });
  read.Info = png_create_info_struct(read.Png);
  if (read.Info == nullptr) throw EOutOfMemory();
  if (!ReadPngHeader(&read)) RaiseInvalidPng(read.Error);

  const TPixelLayout layout = read.Channels == 1   ? TPixelLayout::Bits8
                              : read.Channels == 3 ? TPixelLayout::Bgr24
                                                   : TPixelLayout::Bgra32;
  const int64_t width = read.Width, height = read.Height;
  const int64_t stride = RowStride(layout, width);
  if ((read.Channels != 1 && read.Channels != 3 && read.Channels != 4) ||
      read.RowBytes > static_cast<uint64_t>(stride))
    RaiseInvalidPng("unexpected row format");
  CheckPictureMemory(width, height, static_cast<uint64_t>(stride * height));
  TGdiBitmap fresh;
  if (!fresh.Allocate(layout, static_cast<int>(width), static_cast<int>(height)))
    RaiseLastGdiError();
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] = fresh.Row(static_cast<int>(y));
  if (!ReadPngRows(&read, rows.data())) RaiseInvalidPng(read.Error);

  bool transparent = false;
  if (layout == TPixelLayout::Bits8) {
    uint32_t table[256] = {};
    int count = 256;
    if (read.ColorType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int entries = 0;
      png_get_PLTE(read.Png, read.Info, &palette, &entries);
      entries = std::clamp(entries, 0, 256);
      for (int i = 0; i < entries; ++i)
        table[i] = 0xFF000000u | uint32_t{palette[i].red} << 16 | uint32_t{palette[i].green} << 8 |
                   palette[i].blue;
      // Indices past the palette (a warning to libpng) show black, as the table's rest.
      uint8_t top = 0;
      for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = fresh.Row(static_cast<int>(y));
        top = std::max(top, *std::max_element(row, row + width));
      }
      count = std::max(entries, top + 1);
      for (int i = entries; i < count; ++i) table[i] = 0xFF000000u;
    } else {
      for (uint32_t i = 0; i < 256; ++i) table[i] = 0xFF000000u | i * 0x010101u;
    }
    fresh.SetColorTable(table, count);
  } else if (layout == TPixelLayout::Bgra32) {
    for (int64_t y = 0; y < height && !transparent; ++y) {
      const uint8_t* row = fresh.Row(static_cast<int>(y));
      for (int64_t x = 0; x < width; ++x) transparent |= row[4 * x + 3] == 0;
    }
  }
  bitmap.TakePicture(fresh, transparent);
}

TGraphicClass TPngImage::StaticClass() { return GraphicClassOf<TPngImage>("TPngImage"); }

void TPngImage::LoadFromStream(TStream& stream) {
  const int64_t available = stream.Size() - stream.Position();
  if (available <= 0) return TBitmap::LoadFromStream(stream);
  std::vector<uint8_t> file(static_cast<size_t>(available));
  stream.ReadBuffer(file.data(), available);
  LoadPng(*this, file.data(), file.size());
}

void TPngImage::SaveToStream(TStream& stream) {
  if (Empty()) throw EInvalidGraphic("Cannot write a PNG file of an empty picture");
  TBitmap copy;
  copy.Assign(*this);
  const bool alpha = AlphaTransparency();
  copy.SetPixelFormat(pf32bit);
  const int width = copy.Width(), height = copy.Height();
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> rgba(stride * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = copy.ScanLine(y);  // blue, green, red, alpha
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = alpha ? in[3] : 255;
    }
  }
  TPngWriter writer;
  const std::span<const uint8_t> file = writer.Encode({rgba.data(), width, height, stride, false});
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
}

}  // namespace gif2bmp
