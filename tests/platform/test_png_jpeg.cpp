// The PNG and JPEG readers: every PNG colour type and bit depth (written here with libpng) and
// JPEGs of several kinds (made by ImageMagick, EXIF orientations spliced in) against
// ImageMagick's pixels of the same files; broken files, the picture memory limit, and the BMP
// and icon files that hold a PNG or JPEG; BMPs with the 12-byte core header.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/PngImage.h"
#include "support/CommandOutput.h"

namespace gif2bmp {

namespace {

// A scratch folder of this run's own, removed at the end of the program.
const std::string& Scratch() {
  // The folder is made on the first call and the same path is returned afterwards. mkdtemp
  // replaces the six X in place, so it needs the string's own writable buffer. If it fails, the
  // common temporary folder is used. The slash at the end lets callers append a file name
  // directly.
  static const std::string dir = [] {
    std::string pattern = testing::TempDir() + "png_jpeg.XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made != nullptr ? made : testing::TempDir().c_str()) + "/";
  }();
  return dir;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  TFileStream in(path, fmOpenRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.Size()));
  in.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  TFileStream out(path, fmCreate);
  out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The bitmap's pixels as RGBA rows (alpha 0xFF unless it is 32-bit).
std::vector<uint8_t> Rgba(const TBitmap& bitmap) {
  // Pixels are collected from the top row down whatever the bitmap's format, which makes the
  // result comparable with ImageMagick's raw output. The fourth byte of a 32-bit pixel is its
  // alpha.
  std::vector<uint8_t> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TColor c = PixelAt(bitmap, x, y);
      out.insert(out.end(),
                 {GetRValue(c), GetGValue(c), GetBValue(c),
                  bitmap.PixelFormat() == pf32bit ? bitmap.ScanLine(y)[4 * x + 3] : uint8_t{0xFF}});
    }
  return out;
}

// The options stand after the input file, so they act on the picture once it is read. A depth of 8
// is added unless the options bring their own, because the callers rely on a known number of bytes
// per sample. The map, such as "rgba", selects raw output in that channel order. Callers compare
// the size with the one they expect, which also catches a command that failed.
std::vector<uint8_t> MagickPixels(const std::string& path, const std::string& options,
                                  const char* map) {
  const std::string depth = options.find("-depth") == std::string::npos ? " -depth 8 " : " ";
  const std::string out = CommandOutput("convert '" + path + "' " + options + depth + map + ":-");
  return {out.begin(), out.end()};
}

// ---- PNG files written by libpng

struct TPngKind {
  // ColorType and Depth must be a pair that PNG allows. Trns adds transparency by a tRNS chunk,
  // which PNG does not permit for the types with an alpha channel.
  const char* Name;
  int ColorType;
  int Depth;
  bool Trns;
  bool Interlaced;
};

// An odd width leaves the last byte of a row partly filled at the small depths: 13 one-bit pixels
// take 2 bytes, with 3 bits unused. Both sides are small enough to keep the interlaced passes
// uneven.
constexpr int kPngWidth = 13, kPngHeight = 7;

// A sample of channel c at (x, y): every value of the depth shows up, the extremes too.
uint32_t Sample(int x, int y, int c, int depth) {
  // For a depth of 2 this is 3, and for 16 it is 65535. The value depends on position and channel,
  // so swapped channels or shifted rows give other pixels. Where x + y + c is a multiple of 5 an
  // extreme is forced: (0, 0) in channel 0 gives 0, and (5, 0) gives the maximum because 5 is odd.
  const uint32_t max = (1u << depth) - 1;
  const uint32_t v = static_cast<uint32_t>((x * 7919 + y * 104729 + c * 1299709) ^ (x * y * 31));
  if ((x + y + c) % 5 == 0) return (x + c) % 2 == 0 ? 0 : max;
  return v % (max + 1);
}

// Writes the PNG of the kind with libpng; false when libpng refused.
bool WritePng(const std::string& path, const TPngKind& kind) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = kind.ColorType == PNG_COLOR_TYPE_GRAY         ? 1
                       : kind.ColorType == PNG_COLOR_TYPE_PALETTE    ? 1
                       : kind.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : kind.ColorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                     : 4;
  const int depth = kind.Depth;
  static std::vector<uint8_t> rows;  // static: nothing with a destructor across the setjmp
  // Rounds the row up to whole bytes, which is how libpng expects it: 13 RGB pixels of 16 bits
  // take 13 × 3 × 16 / 8 = 78 bytes, and 13 one-bit ones take 2.
  const size_t rowBytes = (static_cast<size_t>(kPngWidth) * channels * depth + 7) / 8;
  rows.assign(rowBytes * kPngHeight, 0);
  for (int y = 0; y < kPngHeight; ++y)
    for (int x = 0; x < kPngWidth; ++x)
      for (int c = 0; c < channels; ++c) {
        // A palette index has to stay inside the table. At depth 8 the table has 32 entries, so
        // the sample is drawn from 5 bits (4 + 1); at 1, 2 and 4 bits the full range matches the
        // table.
        const uint32_t v = Sample(x, y, c,
                                  kind.ColorType == PNG_COLOR_TYPE_PALETTE
                                      ? std::min(depth, 4) + (depth == 8 ? 1 : 0)
                                      : depth);
        uint8_t* row = &rows[y * rowBytes];
        const size_t bit = static_cast<size_t>(x * channels + c) * depth;
        // PNG stores 16-bit samples with the high byte first.
        if (depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          // Samples fill a byte from the high bits down: at depth 2 the third one starts at bit 4
          // and is shifted by 8 - 2 - 4 = 2. At depth 8 the shift is 0. The OR needs the zeros put
          // in by rows.assign.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
        }
      }
  // libpng reports an error by jumping back to this point, where setjmp then returns a nonzero
  // value. It must come before the writing calls below, as they rely on it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kPngWidth, kPngHeight, depth, kind.ColorType,
               kind.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  png_byte alphas[256];
  // Zero for the types without a palette, and the code below uses that to choose between the two
  // forms of transparency.
  const int entries = kind.ColorType == PNG_COLOR_TYPE_PALETTE ? std::min(1 << depth, 32) : 0;
  for (int i = 0; i < entries; ++i) {
    // The products wrap at a byte, which is harmless as the colours need only differ. The alphas
    // cover all cases: entries 0 and 3 are fully transparent, while 1, 2 and 4 get 40, 80 and 160.
    palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11),
                  static_cast<png_byte>(i * i)};
    alphas[i] = static_cast<png_byte>(i % 3 == 0 ? 0 : i * 40);
  }
  if (entries > 0) png_set_PLTE(png, info, palette, entries);
  if (kind.Trns) {
    png_color_16 colour = {};
    // The colour of the pixel at (1, 0): some pixels are transparent.
    colour.gray = static_cast<png_uint_16>(Sample(1, 0, 0, depth));
    colour.red = static_cast<png_uint_16>(Sample(1, 0, 0, depth));
    colour.green = static_cast<png_uint_16>(Sample(1, 0, 1, depth));
    colour.blue = static_cast<png_uint_16>(Sample(1, 0, 2, depth));
    png_set_tRNS(png, info, alphas, entries > 0 ? std::min(entries, 5) : 0,
                 entries > 0 ? nullptr : &colour);
  }
  // The header, the palette and the transparency must all be set by now, since this writes them
  // out ahead of the pixels.
  png_write_info(png, info);
  std::vector<png_bytep> pointers(kPngHeight);
  for (int y = 0; y < kPngHeight; ++y) pointers[y] = &rows[y * rowBytes];
  // Takes the whole picture at once, so libpng can go over the rows as often as interlacing needs.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

class PngKinds : public testing::TestWithParam<TPngKind> {};

// Decodes to ImageMagick's RGBA of the same file; alpha 0 somewhere makes the bitmap's
// transparency.
TEST_P(PngKinds, DecodeToImageMagicksRgba) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const TPngKind& kind = GetParam();
  const std::string path = Scratch() + kind.Name + ".png";
  ASSERT_TRUE(WritePng(path, kind));
  // ImageMagick's -depth 8 truncates 16-bit samples: take its 16-bit ones, rounded here.
  std::vector<uint8_t> want;
  // The samples arrive high byte first because MSB order was asked for. Adding 128 before dividing
  // by 257 rounds to the nearest: 65535 gives 255, and 200 gives 328 / 257 = 1.
  if (kind.Depth == 16) {
    const std::vector<uint8_t> wide = MagickPixels(path, "-endian MSB -depth 16", "rgba");
    for (size_t i = 0; i + 1 < wide.size(); i += 2)
      want.push_back(static_cast<uint8_t>(((wide[i] << 8 | wide[i + 1]) + 128) / 257));
  } else {
    want = MagickPixels(path, "", "rgba");
  }
  ASSERT_EQ(want.size(), size_t{kPngWidth} * kPngHeight * 4);
  TPicture picture;
  picture.LoadFromFile(path);
  auto* bitmap = dynamic_cast<TPngImage*>(picture.Graphic());
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->Width(), kPngWidth);
  ASSERT_EQ(bitmap->Height(), kPngHeight);
  EXPECT_EQ(Rgba(*bitmap), want);
  bool transparent = false;
  // Looks at the alpha of each pixel, starting at byte 3. Partly transparent pixels do not count;
  // a single pixel of alpha 0 is enough.
  for (size_t i = 3; i < want.size(); i += 4) transparent |= want[i] == 0;
  EXPECT_EQ(bitmap->AlphaTransparency(), transparent);
  std::remove(path.c_str());
}

// Each name is used for the test and for its file in the scratch folder, so no two rows may share
// one. The rows pair each colour type with the depths PNG allows for it, which is why the palette
// stops at 8.
INSTANTIATE_TEST_SUITE_P(
    Files, PngKinds,
    testing::Values(TPngKind{"Grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
                    TPngKind{"Grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
                    TPngKind{"Grey4", PNG_COLOR_TYPE_GRAY, 4, false, false},
                    TPngKind{"Grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
                    TPngKind{"Grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
                    TPngKind{"Grey2Trns", PNG_COLOR_TYPE_GRAY, 2, true, false},
                    TPngKind{"Grey8Trns", PNG_COLOR_TYPE_GRAY, 8, true, false},
                    TPngKind{"Grey16Trns", PNG_COLOR_TYPE_GRAY, 16, true, false},
                    TPngKind{"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                    TPngKind{"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
                    TPngKind{"Palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
                    TPngKind{"Palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
                    TPngKind{"Palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
                    TPngKind{"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
                    TPngKind{"Palette4Trns", PNG_COLOR_TYPE_PALETTE, 4, true, false},
                    TPngKind{"Palette8Trns", PNG_COLOR_TYPE_PALETTE, 8, true, false},
                    TPngKind{"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
                    TPngKind{"Rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
                    TPngKind{"Rgb8Trns", PNG_COLOR_TYPE_RGB, 8, true, false},
                    TPngKind{"Rgb16Trns", PNG_COLOR_TYPE_RGB, 16, true, false},
                    TPngKind{"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                    TPngKind{"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
                    TPngKind{"Grey1Interlaced", PNG_COLOR_TYPE_GRAY, 1, false, true},
                    TPngKind{"Palette2Interlaced", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                    TPngKind{"Rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, false, true},
                    TPngKind{"Rgba16Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
                    TPngKind{"GreyAlpha8Interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true}),
    [](const testing::TestParamInfo<TPngKind>& info) { return info.param.Name; });

// 16-bit samples become v / 257 rounded to the nearest (libpng's plain stripping would floor).
TEST(PngRead, SixteenBitSamplesRoundToTheNearest) {
  const std::string path = Scratch() + "grey16.png";
  ASSERT_TRUE(WritePng(path, {"Grey16", PNG_COLOR_TYPE_GRAY, 16, false, false}));
  TPngImage bitmap;
  bitmap.LoadFromFile(path);
  for (int y = 0; y < kPngHeight; ++y)
    for (int x = 0; x < kPngWidth; ++x) {
      // A sample of 200 has to become (200 + 128) / 257 = 1, where flooring would give 0. The
      // expected value comes from Sample itself, so this check also runs where ImageMagick is not
      // installed.
      const uint32_t v = Sample(x, y, 0, 16);
      EXPECT_EQ(GetRValue(PixelAt(bitmap, x, y)), (v + 128) / 257) << x << "," << y;
    }
  std::remove(path.c_str());
}

// ---- broken files and the memory limit

// A PNG's IHDR says another size (its CRC made right again).
std::vector<uint8_t> PngResized(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  // PNG numbers have the high byte first. After the 8-byte signature and the 4-byte length, the
  // chunk's type is at 12, the width at 16 and the height at 20. The CRC at 29 covers the 17 bytes
  // of type and data from 12 on. Left stale, it would have the file refused for its checksum
  // before its size mattered.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(29, static_cast<uint32_t>(crc32(0, &png[12], 17)));
  return png;
}

// A JPEG's first SOF says another size.
std::vector<uint8_t> JpegResized(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  // Scans for the bytes of a baseline (C0) or progressive (C2) frame marker, starting after the
  // two bytes of SOI, and changes the first one found. After the marker come two bytes of length
  // and one of precision, then the height before the width, each with its high byte first.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  return jpeg;
}

// Break gets its own copy of a good file and returns the damaged one. Message is a prefix because
// the text after it may come from the decoding library.
struct TBrokenFile {
  const char* Name;
  bool Jpeg;
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> Break;
  const char* Message;  // a prefix of the message
};

// The good files the broken ones start from: a 13 x 7 RGB PNG, a 16 x 12 baseline JPEG.
const std::vector<uint8_t>& GoodPng() {
  // Written and read once, then shared by the tests; whoever wants to change the bytes works on a
  // copy.
  static const std::vector<uint8_t> bytes = [] {
    const std::string path = Scratch() + "good.png";
    WritePng(path, {"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false});
    return ReadFile(path);
  }();
  return bytes;
}

// A vertical gradient with a 6 x 3 yellow block at the top left and a 4 x 4 lime block at the
// bottom right. It has no symmetry, so each of the eight orientations looks different, and so does
// a picture with swapped channels.
const std::string& SourcePicture() {
  static const std::string path = [] {
    const std::string p = Scratch() + "source.png";
    std::system(("convert -size 16x12 gradient:red-blue -fill yellow -draw 'rectangle 0,0 5,2' "
                 "-fill lime -draw 'rectangle 12,8 15,11' '" +
                 p + "'")
                    .c_str());
    return p;
  }();
  return path;
}

// Returns the bytes and leaves the file in the scratch folder under the given name. Some tests use
// that file afterwards and ignore the result, so the name must not be reused with other options.
std::vector<uint8_t> MagickJpeg(const std::string& name, const std::string& options) {
  const std::string path = Scratch() + name + ".jpg";
  std::system(("convert '" + SourcePicture() + "' " + options + " '" + path + "'").c_str());
  return ReadFile(path);
}

class BrokenFiles : public testing::TestWithParam<TBrokenFile> {};

// Refused with one line, leaving the bitmap as it was.
TEST_P(BrokenFiles, RaiseAndLeaveTheBitmap) {
  const TBrokenFile& c = GetParam();
  if (c.Jpeg && !HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const std::vector<uint8_t> file = c.Break(c.Jpeg ? MagickJpeg("good", "-quality 90") : GoodPng());
  // Differs from the broken files in format, size and colours, so a reader that changed the bitmap
  // before failing would be noticed by one of the checks at the end.
  auto bitmap = MakeBitmap(pf8bit, 2, 1, [](int x, int) { return x ? clRed : clBlue; });
  try {
    if (c.Jpeg)
      LoadJpeg(*bitmap, file.data(), file.size());
    else
      LoadPng(*bitmap, file.data(), file.size());
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the expected text.
    EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
  EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(bitmap->Width(), 2);
  EXPECT_EQ(PixelAt(*bitmap, 1, 0), clRed);
}

// Keeps the first two thirds, rounded down: 100 bytes become 66. It serves both formats.
std::vector<uint8_t> Cut(std::vector<uint8_t> f) {
  f.resize(f.size() * 2 / 3);
  return f;
}

// At 30000 x 30000 even three bytes per pixel make 2.7 billion bytes, more than the limit of 2048
// MiB or 2147483648. The two cases with that size must be refused on the header alone, since the
// files hold only the data of a small picture.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFiles,
    testing::Values(
        TBrokenFile{"PngTruncated", false, Cut, "PNG image is not valid: "},
        TBrokenFile{"PngBadCrc", false,
                    [](std::vector<uint8_t> f) {
                      // The last 12 bytes are the IEND chunk and the 4 before them the CRC of
                      // IDAT, so the byte 20 from the end is still compressed data.
                      f[f.size() - 20] ^= 0x55;  // inside IDAT
                      return f;
                    },
                    "PNG image is not valid: "},
        TBrokenFile{"PngBadHeader", false,
                    [](std::vector<uint8_t> f) {
                      f[24] = 7;  // bit depth 7
                      // The size stays as it was; the call is there for the CRC it computes anew,
                      // so that the bit depth is what gets the header refused.
                      return PngResized(f, kPngWidth, kPngHeight);
                    },
                    "PNG image is not valid: "},
        TBrokenFile{"PngNoSignature", false,
                    [](std::vector<uint8_t> f) {
                      f[1] = 'Q';
                      return f;
                    },
                    "PNG image is not valid: "},
        TBrokenFile{"PngHuge", false,
                    [](std::vector<uint8_t> f) { return PngResized(f, 30000u, 30000u); },
                    "Image too large: 30000 x 30000 picture exceeds the 2048 MiB decode limit"},
        TBrokenFile{"JpegTruncated", true, Cut, "JPEG image is not valid: "},
        TBrokenFile{"JpegBadHeader", true,
                    [](std::vector<uint8_t> f) {
                      // Takes out 38 bytes and keeps the SOI marker, so the file still starts like
                      // a JPEG but the segments after it are broken up.
                      f.erase(f.begin() + 2, f.begin() + 40);
                      return f;
                    },
                    "JPEG image is not valid: "},
        TBrokenFile{"JpegNoStart", true,
                    [](std::vector<uint8_t> f) {
                      f[1] = 0;
                      return f;
                    },
                    "JPEG image is not valid: "},
        TBrokenFile{"JpegHuge", true,
                    [](std::vector<uint8_t> f) { return JpegResized(f, 30000, 30000); },
                    "Image too large: 30000 x 30000 picture exceeds the 2048 MiB decode limit"}),
    [](const testing::TestParamInfo<TBrokenFile>& info) { return info.param.Name; });

// The limit counts the pixels, and a progressive file's coefficients too: with 1000 bytes a
// 16 x 12 baseline JPEG (576 bytes of pixels) loads, its progressive form (576 + 768 bytes of
// coefficients) does not, and neither does a PNG that says it is 1000 x 1000.
TEST(PictureMemoryLimit, RefusesBeforeAllocatingAndCountsCoefficients) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const std::vector<uint8_t> baseline = MagickJpeg("limit_baseline", "-quality 90");
  const std::vector<uint8_t> progressive = MagickJpeg("limit_progressive", "-interlace JPEG");
  const std::vector<uint8_t> png = PngResized(GoodPng(), 1000u, 1000u);
  EXPECT_EQ(PictureMemoryLimit(), kStandardPictureMemoryLimit);
  SetPictureMemoryLimit(1000);
  // The limit holds for the whole program. Restoring it on leaving the scope, by an exception too,
  // keeps the tests that follow from running with 1000 bytes.
  auto restore = ScopeExit([] { SetPictureMemoryLimit(kStandardPictureMemoryLimit); });
  TBitmap bitmap;
  LoadJpeg(bitmap, baseline.data(), baseline.size());
  EXPECT_EQ(bitmap.Width(), 16);
  EXPECT_THROW(LoadJpeg(bitmap, progressive.data(), progressive.size()), EPictureTooLarge);
  try {
    // A size of 1000 x 1000 needs millions of bytes. The message gives this small limit in bytes,
    // while the standard one is given in MiB.
    LoadPng(bitmap, png.data(), png.size());
    ADD_FAILURE() << "loaded";
  } catch (const EPictureTooLarge& e) {
    EXPECT_STREQ(e.what(),
                 "Image too large: 1000 x 1000 picture exceeds the 1000 bytes decode limit");
  }
  // Both refused loads must leave the bitmap from the baseline file in place.
  EXPECT_EQ(bitmap.Width(), 16);
}

// ---- JPEG files made by ImageMagick

struct TJpegKind {
  // Name is the test's name and the file's, Options go to the command that makes the file, and
  // Grey says whether an 8-bit bitmap is expected in place of a 24-bit one.
  const char* Name;
  const char* Options;
  bool Grey;
};

class JpegKinds : public testing::TestWithParam<TJpegKind> {};

// Decodes to ImageMagick's pixels of the same file (both on libjpeg's default, the accurate
// integer DCT: they agree exactly).
TEST_P(JpegKinds, DecodeToImageMagicksPixels) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const TJpegKind& kind = GetParam();
  // Called for the file it leaves behind; the bytes are not needed because the picture loads by
  // path.
  MagickJpeg(kind.Name, kind.Options);
  const std::string path = Scratch() + kind.Name + ".jpg";
  const std::vector<uint8_t> want = MagickPixels(path, "-define jpeg:dct-method=islow", "rgba");
  ASSERT_EQ(want.size(), 16u * 12 * 4);
  TPicture picture;
  picture.LoadFromFile(path);
  auto* bitmap = dynamic_cast<TJpegImage*>(picture.Graphic());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat(), kind.Grey ? pf8bit : pf24bit);
  EXPECT_EQ(Rgba(*bitmap), want);
}

// A sampling factor of 1x1 keeps the colour channels at full size, while the row without it leaves
// the choice to ImageMagick. Grey files have one channel, so they take a path of their own, in
// both baseline and progressive form.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegKinds,
    testing::Values(TJpegKind{"Baseline", "-quality 85", false},
                    TJpegKind{"Baseline444", "-quality 95 -sampling-factor 1x1", false},
                    TJpegKind{"Progressive", "-interlace JPEG", false},
                    TJpegKind{"Grey", "-type Grayscale", true},
                    TJpegKind{"GreyProgressive", "-type Grayscale -interlace JPEG", true}),
    [](const testing::TestParamInfo<TJpegKind>& info) { return info.param.Name; });

// Saving: a PNG keeps every pixel and its alpha; a JPEG comes back as the picture it was, within
// the loss of its quality; neither takes an empty picture.
TEST(PictureSave, PngKeepsThePixelsAndJpegComesBackClose) {
  for (const TPngKind& kind : {TPngKind{"Rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                               TPngKind{"Palette", PNG_COLOR_TYPE_PALETTE, 4, true, false}}) {
    SCOPED_TRACE(kind.Name);
    const std::string path = Scratch() + "save-" + kind.Name + ".png";
    ASSERT_TRUE(WritePng(path, kind));
    TPicture original;
    original.LoadFromFile(path);
    // Both rounds write the same file, so the second also shows that saving replaces what was
    // there.
    original.SaveToFile(Scratch() + "saved.png");
    TPicture saved;
    saved.LoadFromFile(Scratch() + "saved.png");
    auto* in = dynamic_cast<TPngImage*>(original.Graphic());
    auto* out = dynamic_cast<TPngImage*>(saved.Graphic());
    ASSERT_TRUE(in != nullptr && out != nullptr);
    // The 4-bit palette picture comes back with 32 bits as well, since saving must keep the alphas
    // of its table.
    EXPECT_EQ(out->PixelFormat(), pf32bit);
    EXPECT_EQ(Rgba(*out), Rgba(*in));
    EXPECT_EQ(out->AlphaTransparency(), in->AlphaTransparency());
  }
  TPngImage empty;
  TMemoryStream sink;
  EXPECT_THROW(empty.SaveToStream(sink), EInvalidGraphic);
  TJpegImage emptyJpeg;
  EXPECT_THROW(emptyJpeg.SaveToStream(sink), EInvalidGraphic);
  // The skip comes this late so that the PNG part and the refusals of empty pictures run without
  // ImageMagick.
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick for the JPEG source";
  MagickJpeg("SaveSource", "-quality 95 -sampling-factor 1x1");
  TPicture jpeg;
  jpeg.LoadFromFile(Scratch() + "SaveSource.jpg");
  jpeg.SaveToFile(Scratch() + "saved.jpg");
  TPicture again;
  again.LoadFromFile(Scratch() + "saved.jpg");
  ASSERT_NE(dynamic_cast<TJpegImage*>(again.Graphic()), nullptr);
  const std::vector<uint8_t> a = Rgba(*dynamic_cast<TJpegImage*>(jpeg.Graphic()));
  const std::vector<uint8_t> b = Rgba(*dynamic_cast<TJpegImage*>(again.Graphic()));
  ASSERT_EQ(a.size(), b.size());
  // Ringing at the sharp edges of a small picture, little elsewhere; channels in the wrong order
  // or rows in the wrong place would be off by far more.
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(a[i] - b[i]));
    total += std::abs(a[i] - b[i]);
  }
  // The average covers the alpha bytes too, which are 0xFF on both sides and add nothing. An
  // average of 3.0 over four bytes is therefore 4.0 over the three colour channels. The limit on
  // the worst byte catches a single misplaced pixel that the average would hide.
  EXPECT_LE(worst, 48);
  EXPECT_LE(total / static_cast<double>(a.size()), 3.0);
}

// An APP1 segment right after SOI: "Exif\0\0" and a TIFF header whose first IFD holds the
// orientation, in Intel or Motorola byte order.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, int orientation, bool motorola) {
  // Two letters name the byte order, 42 marks a TIFF, and 8 is the offset of the first directory,
  // which follows directly.
  std::vector<uint8_t> tiff = motorola ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                       : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint16_t v) {
    if (motorola)
      tiff.insert(tiff.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    else
      tiff.insert(tiff.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  };
  // Splits the value into halves and lets put16 order the bytes within each. With Motorola order
  // the high half goes first, otherwise the low one: 1 becomes 0 0 0 1 or 1 0 0 0.
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(motorola ? v >> 16 : v));
    put16(static_cast<uint16_t>(motorola ? v : v >> 16));
  };
  put16(2);  // entries: an unrelated one (ImageWidth), then the orientation
  // An entry is 12 bytes: tag, type 3 for a 16-bit number, a count of 1, and a 4-byte field whose
  // first two bytes hold the value. The zero after the value fills that field. The unrelated entry
  // makes the reader step over one before it finds the orientation.
  put16(0x0100), put16(3), put32(1), put16(16), put16(0);
  put16(0x0112), put16(3), put32(1), put16(static_cast<uint16_t>(orientation)), put16(0);
  put32(0);  // no next IFD
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // A segment's length includes its own two bytes but not the marker, and has its high byte first
  // whichever order the TIFF part uses. Here the TIFF part is 8 + 2 + 24 + 4 = 38 bytes and the
  // segment 48, so the length is 46.
  app1[2] = static_cast<uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<uint8_t>(app1.size() - 2);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

class JpegOrientations : public testing::TestWithParam<int> {};

// Each orientation turns the picture as ImageMagick's -auto-orient does.
TEST_P(JpegOrientations, TurnAsImageMagickDoes) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const int orientation = GetParam();
  const std::string path = Scratch() + "orientation" + std::to_string(orientation) + ".jpg";
  // Even orientations are written in Motorola order and odd ones in Intel order, so the eight runs
  // cover both.
  WriteFile(path, WithOrientation(MagickJpeg("oriented", "-quality 90"), orientation,
                                  orientation % 2 == 0));
  // Asks ImageMagick first whether it reads the orientation meant. Otherwise a badly built segment
  // could leave both sides upright and the comparison below would pass without testing anything.
  EXPECT_EQ(CommandOutput("identify -format '%[orientation]' '" + path + "'"),
            std::vector<std::string>({"TopLeft", "TopRight", "BottomRight", "BottomLeft", "LeftTop",
                                      "RightTop", "RightBottom", "LeftBottom"})[orientation - 1]);
  const std::vector<uint8_t> want = MagickPixels(path, "-auto-orient", "rgba");
  TJpegImage bitmap;
  bitmap.LoadFromFile(path);
  // Orientations 5 to 8 exchange rows and columns, so the 16 x 12 picture becomes 12 wide.
  EXPECT_EQ(bitmap.Width(), orientation >= 5 ? 12 : 16);
  EXPECT_EQ(Rgba(bitmap), want);
}

// The end of the range is left out, which gives 1 to 8.
INSTANTIATE_TEST_SUITE_P(Exif, JpegOrientations, testing::Range(1, 9));

// Orientations that cannot be read leave the picture as it is, whatever the bytes.
TEST(JpegOrientation, MalformedExifReadsAsUpright) {
  // The TIFF part starts at 6 and its directory at 6 + 8 = 14, with one entry. From there the tag
  // is at 16, the type at 18, the count at 20 and the value, 6, at 24. The offset of a next
  // directory is missing, and the orientation must be read all the same.
  const std::vector<uint8_t> good = {'E', 'x', 'i',  'f',  0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                     1,   0,   0x12, 0x01, 3, 0, 1,   0,   0,  0, 6, 0, 0, 0};
  EXPECT_EQ(ExifOrientation(good.data(), good.size()), 6);
  // Each shorter length counts as upright, even 26 and 27, which contain the value itself: the
  // entry has to be there in full.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_EQ(ExifOrientation(good.data(), n), 1) << n;
  // Each call edits a fresh copy, so the changes do not add up. Positions count from the start of
  // the Exif header, not of the TIFF part.
  auto changed = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits) {
    std::vector<uint8_t> bad = good;
    for (const auto& [at, value] : edits) bad[at] = value;
    return ExifOrientation(bad.data(), bad.size());
  };
  EXPECT_EQ(changed({{24, 9}}), 1);                 // no such orientation
  EXPECT_EQ(changed({{18, 4}}), 1);                 // a long, not a short
  EXPECT_EQ(changed({{20, 2}}), 1);                 // two values
  EXPECT_EQ(changed({{10, 0xF0}}), 1);              // the IFD past the end
  EXPECT_EQ(changed({{14, 0xFF}, {16, 0x13}}), 1);  // more entries than bytes, none of them it
  EXPECT_EQ(changed({{6, 'X'}}), 1);                // no byte order
}

TEST(JpegRead, CmykIsRefused) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const std::vector<uint8_t> file = MagickJpeg("cmyk", "-colorspace CMYK");
  TBitmap bitmap;
  try {
    LoadJpeg(bitmap, file.data(), file.size());
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "CMYK JPEG pictures are not supported");
  }
}

// ---- BMP and icon files that hold a PNG or a JPEG

// A BMP file of a 40-byte header with the compression given and the file after it.
std::vector<uint8_t> Embedded(const std::vector<uint8_t>& file, uint32_t compression) {
  // The 14-byte file header and the 40-byte picture header make 54, where the embedded file
  // starts. The width and height are given as 1 x 1, unlike those of the embedded picture, so a
  // loader that trusted them would give the wrong size. The file size at 2 is filled in last, once
  // the whole length is known.
  std::vector<uint8_t> b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  littleendian::Put32(&b[10], 54);
  littleendian::Put32(&b[14], 40);
  littleendian::Put32(&b[18], 1);
  littleendian::Put32(&b[22], 1);
  b[26] = 1;
  littleendian::Put32(&b[30], compression);
  littleendian::Put32(&b[34], static_cast<uint32_t>(file.size()));
  b.insert(b.end(), file.begin(), file.end());
  littleendian::Put32(&b[2], static_cast<uint32_t>(b.size()));
  return b;
}

TEST(BmpEmbedded, PngAndJpegInsideLoadAsTheirReadersGiveThem) {
  // Compression 5 stands for PNG and 4 for JPEG in a BMP header. Without ImageMagick the JPEG is
  // an empty vector that the loop passes over, and the PNG case still runs.
  const std::vector<std::pair<std::vector<uint8_t>, uint32_t>> cases = {
      {GoodPng(), 5}, {HaveImageMagick() ? MagickJpeg("inside", "") : std::vector<uint8_t>{}, 4}};
  for (const auto& [file, compression] : cases) {
    if (file.empty()) continue;
    TBitmap direct;
    if (compression == 5)
      LoadPng(direct, file.data(), file.size());
    else
      LoadJpeg(direct, file.data(), file.size());
    const std::vector<uint8_t> bmp = Embedded(file, compression);
    TMemoryStream in(bmp.data(), bmp.size());
    TBitmap bitmap;
    bitmap.LoadFromStream(in);
    EXPECT_EQ(bitmap.Width(), direct.Width()) << compression;
    EXPECT_EQ(Rgba(bitmap), Rgba(direct)) << compression;
  }
}

// ImageMagick stores a 256 x 256 icon image as a PNG: it loads with its colours, alpha 0 as the
// mask.
TEST(IconPng, ImageMagicksPngEntryLoads) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const std::string path = Scratch() + "png_entry.ico";
  ASSERT_EQ(std::system(("convert -size 256x256 gradient:red-blue -alpha set -channel A -fx "
                         "'(i+j)%7==0?0:1' +channel -define icon:auto-resize=256 'ICO:" +
                         path + "'")
                            .c_str()),
            0);
  const std::vector<uint8_t> file = ReadFile(path);
  // One directory record puts the image at 6 + 16 = 22. The check makes sure that this ImageMagick
  // did store a PNG; with a plain bitmap the rest would not exercise the PNG entry.
  ASSERT_TRUE(IsPngSignature(file.data() + 22, file.size() - 22));
  const std::vector<uint8_t> want = MagickPixels(path, "", "rgba");
  ASSERT_EQ(want.size(), 256u * 256 * 4);
  TIcon icon;
  icon.LoadFromFile(path);
  ASSERT_EQ(icon.Width(), 256);
  TBitmap& mask = icon.MaskBitmap();
  // Checks 52 rows by 86 columns instead of all 65536 pixels. Neither step shares a factor with 7,
  // the period of the alpha pattern, so masked and visible pixels both turn up.
  for (int y = 0; y < 256; y += 5)
    for (int x = 0; x < 256; x += 3) {
      const uint8_t* p = &want[(y * 256 + x) * 4];
      const bool masked = (mask.ScanLine(y)[x / 8] >> (7 - x % 8) & 1) != 0;
      ASSERT_EQ(masked, p[3] == 0) << x << "," << y;
      if (p[3] != 0) {
        ASSERT_EQ(PixelAt(icon.ColorBitmap(), x, y), RGB(p[0], p[1], p[2]));
      }
    }
}

// ---- the 12-byte core header

struct TCoreBmp {
  const char* Name;
  int Bits;
};

class CoreHeader : public testing::TestWithParam<TCoreBmp> {};

// A 5 x 3 picture with a 3-byte colour table (indexed), rows bottom-up.
TEST_P(CoreHeader, ReadsIndexedAndTrueColourPictures) {
  const int bits = GetParam().Bits;
  const int width = 5, height = 3;
  // The largest values are 200, 200 and 120, so each channel fits a byte.
  auto colour = [](int x, int y) { return RGB(x * 50, y * 100, (x + y) * 20); };
  // Runs from 0 to 14 across the picture: all different at 4 and 8 bits, and at 1 bit reduced to 0
  // and 1 in turn. The cap at 8 keeps the shift harmless for 24 bits, where the index is not used
  // for the pixels.
  auto index = [&](int x, int y) { return (x + y * width) % (1 << std::min(bits, 8)); };
  // This header has no field for the length of the table, so all 2^bits colours must be present:
  // 256 × 3 = 768 bytes at 8 bits.
  const int entries = bits <= 8 ? 1 << bits : 0;
  // The file header takes 14 bytes and the core header 12. Its width and height are 16-bit fields,
  // at 18 and 20, where the 40-byte header has 32-bit ones.
  std::vector<uint8_t> b(26, 0);
  b[0] = 'B';
  b[1] = 'M';
  littleendian::Put32(&b[14], 12);
  littleendian::Put16(&b[18], width);
  littleendian::Put16(&b[20], height);
  littleendian::Put16(&b[22], 1);
  littleendian::Put16(&b[24], static_cast<uint16_t>(bits));
  for (int i = 0; i < entries; ++i)  // blue, green, red
    b.insert(b.end(), {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 5),
                       static_cast<uint8_t>(255 - i)});
  // The pixels start right behind the table, at 26 + 768 = 794 for 8 bits and at 26 for 24 bits,
  // so this can be written only once the table is in place.
  littleendian::Put32(&b[10], static_cast<uint32_t>(b.size()));
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  for (int y = height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < width; ++x) {
      if (bits == 24) {
        const TColor c = colour(x, y);
        row[3 * x] = GetBValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetRValue(c);
      } else {
        const size_t bit = static_cast<size_t>(x) * bits;
        // Puts the leftmost pixel in the high bits: at 4 bits x = 0 is shifted by 4 and x = 1 by
        // 0, and at 1 bit the shifts run from 7 down to 3.
        row[bit / 8] |= static_cast<uint8_t>(index(x, y) << (8 - bits - bit % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  littleendian::Put32(&b[2], static_cast<uint32_t>(b.size()));
  TMemoryStream in(b.data(), b.size());
  TBitmap bitmap;
  bitmap.LoadFromStream(in);
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int i = index(x, y);
      // The same formula as the table, with red, green and blue the other way round from the file.
      // As the index is at most 14, none of the products wraps at a byte.
      const TColor want = bits == 24 ? colour(x, y) : RGB(255 - i, i * 5, i * 3);
      EXPECT_EQ(PixelAt(bitmap, x, y), want) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CoreHeader,
                         testing::Values(TCoreBmp{"OneBit", 1}, TCoreBmp{"FourBits", 4},
                                         TCoreBmp{"EightBits", 8}, TCoreBmp{"TwentyFourBits", 24}),
                         [](const testing::TestParamInfo<TCoreBmp>& info) {
                           return info.param.Name;
                         });

}  // namespace

}  // namespace gif2bmp
