// The JPEG reader on libjpeg-turbo. libjpeg reports errors through its error_exit, which must not
// return: here it longjmps back into the small function of plain C style (no object with a
// destructor in its frame) that made the call, which answers false with the message kept; the
// C++ around it turns that into EInvalidGraphic and frees the decompressor.

#include "platform/graphics/JpegImage.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/PixelRows.h"

namespace gif2bmp {

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture: more
// than any encoder writes is refused, so that a small file cannot cost minutes.
constexpr int kMaxScans = 1000;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTiffShort = 3;

// One read: libjpeg's structures, the jump back and the message. Plain data only, so that a
// longjmp may leave any frame that uses it.
struct TJpegRead {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Errors;
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  bool Created = false;
  char Error[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* read = static_cast<TJpegRead*>(info->client_data);
  (*info->err->format_message)(info, read->Error);
  std::longjmp(read->Jump, 1);
}

// Warnings are not shown, but a file that ends before its picture does is an error (libjpeg
// would fill the rest with grey).
void JpegEmitMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(info);
}

void JpegOutputMessage(j_common_ptr) {}

void JpegProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= kMaxScans) return;
  auto* read = static_cast<TJpegRead*>(info->client_data);
  std::snprintf(read->Error, sizeof read->Error, "more than %d scans", kMaxScans);
  std::longjmp(read->Jump, 1);
}

bool ReadJpegHeader(TJpegRead* read, const uint8_t* data, size_t size, uint64_t memory) {
  if (setjmp(read->Jump)) return false;
  j_decompress_ptr info = &read->Info;
  info->err = jpeg_std_error(&read->Errors);
  read->Errors.error_exit = JpegErrorExit;
  read->Errors.emit_message = JpegEmitMessage;
  read->Errors.output_message = JpegOutputMessage;
  jpeg_create_decompress(info);
  read->Created = true;
  info->client_data = read;
  info->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(memory, LONG_MAX));
  read->Progress.progress_monitor = JpegProgress;
  info->progress = &read->Progress;
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(info, TRUE);
  return true;
}

bool StartJpeg(TJpegRead* read, J_COLOR_SPACE space) {
  if (setjmp(read->Jump)) return false;
  read->Info.out_color_space = space;
  jpeg_calc_output_dimensions(&read->Info);
  return true;
}

// Every row straight into rows (output_height of them).
bool ReadJpegRows(TJpegRead* read, JSAMPARRAY rows) {
  if (setjmp(read->Jump)) return false;
  j_decompress_ptr info = &read->Info;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    const JDIMENSION at = info->output_scanline;
    if (jpeg_read_scanlines(info, rows + at, info->output_height - at) == 0)
      ERREXIT(info, JERR_INPUT_EMPTY);
  }
  return true;
}

[[noreturn]] void RaiseInvalidJpeg(const char* why) {
  throw EInvalidGraphic(std::string("JPEG image is not valid: ") + why);
}

// The bytes of DCT coefficients libjpeg holds for a file read in several scans: every block of
// every component, 64 coefficients of 2 bytes, the blocks rounded up to whole MCUs.
uint64_t CoefficientBytes(const jpeg_decompress_struct& info) {
  uint64_t bytes = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& c = info.comp_info[i];
    const uint64_t across =
        (uint64_t{c.width_in_blocks} + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
    const uint64_t down =
        (uint64_t{c.height_in_blocks} + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
    bytes += across * down * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// The picture turned by the EXIF orientation into a new bitmap: 2 mirrored, 3 turned half round,
// 4 upside down, 5 transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a quarter
// anticlockwise (the width and height swap from 5 on).
void Orient(const TGdiBitmap& in, int orientation, TGdiBitmap& out) {
  const int w = in.Width, h = in.Height;
  const bool swap = orientation >= 5;
  const int ow = swap ? h : w, oh = swap ? w : h;
  if (!out.Allocate(in.Layout, ow, oh)) RaiseLastGdiError();
  out.ColorTable = in.ColorTable;
  out.ColorCount = in.ColorCount;
  const size_t bytes = in.Layout == TPixelLayout::Bits8 ? 1 : 3;
  for (int y = 0; y < oh; ++y) {
    uint8_t* to = out.Row(y);
    for (int x = 0; x < ow; ++x, to += bytes) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
        default:
          break;
      }
      std::memcpy(to, in.Row(sy) + bytes * static_cast<size_t>(sx), bytes);
    }
  }
}

}  // namespace

bool IsJpegSignature(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int ExifOrientation(const uint8_t* data, size_t size) {
  // "Exif\0\0", then a TIFF file: byte order ("II" or "MM"), 42, the offset of the first IFD;
  // the IFD: an entry count, then 12-byte entries (tag, type, count, value).
  constexpr size_t kExifHeader = 6;
  if (size < kExifHeader + 8 || std::memcmp(data, "Exif\0\0", kExifHeader) != 0) return 1;
  const uint8_t* tiff = data + kExifHeader;
  const size_t length = size - kExifHeader;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto get16 = [little](const uint8_t* p) -> uint32_t {
    return little ? littleendian::Get16(p) : uint32_t{p[0]} << 8 | p[1];
  };
  auto get32 = [&](const uint8_t* p) -> uint32_t {
    return little ? littleendian::Get32(p) : get16(p) << 16 | get16(p + 2);
  };
  if (get16(tiff + 2) != 42) return 1;
  const uint64_t ifd = get32(tiff + 4);
  if (ifd + 2 > length) return 1;
  const uint32_t entries = get16(tiff + ifd);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t at = ifd + 2 + 12 * uint64_t{i};
    if (at + 12 > length) return 1;
    const uint8_t* entry = tiff + at;
    if (get16(entry) != kOrientationTag) continue;
    if (get16(entry + 2) != kTiffShort || get32(entry + 4) != 1) return 1;
    const uint32_t value = get16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

void LoadJpeg(TBitmap& bitmap, const uint8_t* data, size_t size) {
  if (!IsJpegSignature(data, size)) RaiseInvalidJpeg("no JPEG start of image");
  const uint64_t limit = PictureMemoryLimit();
  auto read = std::make_unique<TJpegRead>();
  auto destroy = ScopeExit([&read] {
    if (read->Created) jpeg_destroy_decompress(&read->Info);
  });
  if (!ReadJpegHeader(read.get(), data, size, limit)) RaiseInvalidJpeg(read->Error);
  jpeg_decompress_struct& info = read->Info;
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
    throw EInvalidGraphic("CMYK JPEG pictures are not supported");
  const bool grey = info.num_components == 1;
  if (!StartJpeg(read.get(), grey ? JCS_GRAYSCALE : JCS_EXT_BGR)) RaiseInvalidJpeg(read->Error);

  int orientation = 1;
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1) {
      orientation = ExifOrientation(m->data, m->data_length);
      if (orientation != 1) break;
    }

  const TPixelLayout layout = grey ? TPixelLayout::Bits8 : TPixelLayout::Bgr24;
  const int64_t width = info.output_width, height = info.output_height;
  const uint64_t picture = static_cast<uint64_t>(RowStride(layout, width) * height);
  uint64_t bytes = picture * (orientation != 1 ? 2 : 1);
  if (info.progressive_mode || info.comps_in_scan < info.num_components)
    bytes += CoefficientBytes(info);
  const bool swap = orientation >= 5;
  CheckPictureMemory(swap ? height : width, swap ? width : height, bytes);

  TGdiBitmap fresh;
  if (!fresh.Allocate(layout, static_cast<int>(width), static_cast<int>(height)))
    RaiseLastGdiError();
  std::vector<JSAMPROW> rows(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] = fresh.Row(static_cast<int>(y));
  if (!ReadJpegRows(read.get(), rows.data())) RaiseInvalidJpeg(read->Error);
  if (grey) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) table[i] = 0xFF000000u | i * 0x010101u;
    fresh.SetColorTable(table, 256);
  }
  if (orientation != 1) {
    TGdiBitmap turned;
    Orient(fresh, orientation, turned);
    bitmap.TakePicture(turned, false);
  } else {
    bitmap.TakePicture(fresh, false);
  }
}

TGraphicClass TJpegImage::StaticClass() { return GraphicClassOf<TJpegImage>("TJpegImage"); }

void TJpegImage::LoadFromStream(TStream& stream) {
  const int64_t available = stream.Size() - stream.Position();
  if (available <= 0) return TBitmap::LoadFromStream(stream);
  std::vector<uint8_t> file(static_cast<size_t>(available));
  stream.ReadBuffer(file.data(), available);
  LoadJpeg(*this, file.data(), file.size());
}

namespace {

// One write, plain data as TJpegRead: libjpeg's structures, the jump back, the message and the
// file made in memory (malloc'd by libjpeg).
struct TJpegWrite {
  jpeg_compress_struct Info;
  jpeg_error_mgr Errors;
  std::jmp_buf Jump;
  bool Created = false;
  unsigned char* File = nullptr;
  unsigned long FileSize = 0;
  char Error[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JpegWriteErrorExit(j_common_ptr info) {
  auto* write = static_cast<TJpegWrite*>(info->client_data);
  (*info->err->format_message)(info, write->Error);
  std::longjmp(write->Jump, 1);
}

// Rows of blue, green, red.
bool WriteJpegRows(TJpegWrite* write, int width, int height, JSAMPARRAY rows) {
  if (setjmp(write->Jump)) return false;
  jpeg_compress_struct& info = write->Info;
  info.err = jpeg_std_error(&write->Errors);
  write->Errors.error_exit = JpegWriteErrorExit;
  write->Errors.output_message = JpegOutputMessage;
  info.client_data = write;
  jpeg_create_compress(&info);
  write->Created = true;
  jpeg_mem_dest(&info, &write->File, &write->FileSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegSaveQuality, TRUE);
  // Colour at full resolution: pictures that pass through here (frames, icons, drawings) have
  // sharp colour edges that halved chroma smears.
  for (int c = 0; c < info.num_components; ++c)
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height)
    jpeg_write_scanlines(&info, rows + info.next_scanline, info.image_height - info.next_scanline);
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

void TJpegImage::SaveToStream(TStream& stream) {
  if (Empty()) throw EInvalidGraphic("Cannot write a JPEG file of an empty picture");
  TBitmap copy;
  copy.Assign(*this);
  copy.SetPixelFormat(pf24bit);
  std::vector<JSAMPROW> rows(static_cast<size_t>(copy.Height()));
  for (int y = 0; y < copy.Height(); ++y) rows[static_cast<size_t>(y)] = copy.ScanLine(y);
  auto write = std::make_unique<TJpegWrite>();
  auto release = ScopeExit([&write] {
    if (write->Created) jpeg_destroy_compress(&write->Info);
    std::free(write->File);
  });
  if (!WriteJpegRows(write.get(), copy.Width(), copy.Height(), rows.data()))
    throw EInvalidGraphic(std::string("Cannot write a JPEG file: ") + write->Error);
  stream.WriteBuffer(write->File, static_cast<int64_t>(write->FileSize));
}

}  // namespace gif2bmp
