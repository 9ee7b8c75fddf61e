#include "platform/graphics/PngWriter.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/core/Exceptions.h"

namespace gif2bmp {

namespace {

// What a failed encoding leaves for the caller: libpng's message, or that memory ran out.
struct TPngOutput {
  std::vector<uint8_t>* Bytes = nullptr;
  bool OutOfMemory = false;
  char Message[160] = {};
};

void WriteData(png_structp png, png_bytep data, size_t size) {
  auto* output = static_cast<TPngOutput*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    output->Bytes->insert(output->Bytes->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  // Outside the handler: png_error leaves by longjmp.
  if (failed) {
    output->OutOfMemory = true;
    png_error(png, "out of memory");
  }
}

void FlushData(png_structp) {}

void OnError(png_structp png, png_const_charp message) {
  auto* output = static_cast<TPngOutput*>(png_get_error_ptr(png));
  std::snprintf(output->Message, sizeof output->Message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp to here: nothing in this frame has a destructor.
bool WriteRows(png_structp png, png_infop info, const TRgbaPicture& picture, int level,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width),
               static_cast<png_uint_32>(picture.Height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // Rows as they are: on composed frames (runs of one colour, rows repeated) deflate finds the
  // repeats itself, and the filters that predict from neighbours gave larger files at every
  // level, in more time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

TPngWriter::TPngWriter(int level)
    : Level_(level == kPngLevelDefault ? level : std::clamp(level, kPngLevelMin, kPngLevelMax)) {}

namespace {

// kPngLevelDefault's choice for a picture (see there): 4 when fewer than half of its pixels
// repeat the one to their left.
int DefaultLevel(const TRgbaPicture& picture) {
  uint64_t repeats = 0;
  for (int y = 0; y < picture.Height; ++y) {
    const uint8_t* row = picture.Pixels + static_cast<size_t>(y) * picture.Stride;
    for (int x = 1; x < picture.Width; ++x)
      repeats += std::memcmp(row + 4 * x, row + 4 * (x - 1), 4) == 0;
  }
  const uint64_t pairs = static_cast<uint64_t>(picture.Width - 1) * picture.Height;
  return repeats * 2 < pairs ? 4 : 5;
}

}  // namespace

std::span<const uint8_t> TPngWriter::Encode(const TRgbaPicture& picture) {
  if (picture.Pixels == nullptr || picture.Width <= 0 || picture.Height <= 0 ||
      picture.Stride < static_cast<size_t>(picture.Width) * 4)
    throw EInvalidGraphic("Cannot write a PNG file of an empty picture");
  std::vector<png_bytep> rows(static_cast<size_t>(picture.Height));
  for (size_t y = 0; y < rows.size(); ++y) {
    const size_t stored = picture.BottomUp ? rows.size() - 1 - y : y;
    rows[y] = const_cast<png_bytep>(picture.Pixels + stored * picture.Stride);
  }
  Buffer_.clear();
  TPngOutput output;
  output.Bytes = &Buffer_;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, OnError, OnWarning);
  if (png == nullptr) throw EOutOfMemory();
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw EOutOfMemory();
  }
  png_set_write_fn(png, &output, WriteData, FlushData);
  const int level = Level_ == kPngLevelDefault ? DefaultLevel(picture) : Level_;
  const bool written = WriteRows(png, info, picture, level, rows.data());
  png_destroy_write_struct(&png, &info);
  if (output.OutOfMemory) throw EOutOfMemory();
  if (!written) throw EInvalidGraphic(std::string("Cannot write a PNG file: ") + output.Message);
  return Buffer_;
}

}  // namespace gif2bmp
