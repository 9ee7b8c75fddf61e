// The BMP reader as a front door: every header version, bit-field masks of any width, RLE8 and
// RLE4, alpha that becomes transparency, refusals with their messages, hostile prefixes, and
// ImageMagick's BMP3/BMP4/BMP files as an oracle.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "support/CommandOutput.h"

namespace gif2bmp {

namespace {

// A BMP file: the header fields, masks (red, green, blue, alpha; in the header from 52/56 bytes
// on, after it otherwise), colour table and the pixel bytes exactly as stored.
struct TBmp {
  uint32_t InfoSize = 40;
  int32_t Width = 2;
  int32_t Height = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  // The count may fall short of what the header has room for: slots in the header that get no mask
  // stay zero.
  std::vector<uint32_t> Masks;
  std::vector<uint32_t> Table;  // 0x00RRGGBB
  uint32_t ColorsUsed = 0;
  uint32_t ImageSize = 0;
  std::vector<uint8_t> Data;
};

using littleendian::Put32;

// Lays the parts out in file order: file header, info header, masks, colour table, pixels. Nothing
// is checked for consistency, so a case can describe a file whose fields contradict its data.
std::vector<uint8_t> Build(const TBmp& s) {
  // The buffer is at least 54 bytes at first, so the writes at fixed offsets below stay inside it
  // even for a 12-byte header.
  std::vector<uint8_t> b(14 + std::max<uint32_t>(s.InfoSize, 40), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(&b[14], s.InfoSize);
  Put32(&b[18], static_cast<uint32_t>(s.Width));
  Put32(&b[22], static_cast<uint32_t>(s.Height));
  b[26] = 1;
  // Only the low byte of the 16-bit field is written; the high byte stays zero, which is enough
  // for depths below 256.
  b[28] = static_cast<uint8_t>(s.Bits);
  Put32(&b[30], s.Compression);
  Put32(&b[34], s.ImageSize);
  Put32(&b[46], s.ColorsUsed);
  // Counts the masks that lie inside the header. They start at offset 54, which is 14 + 40, so a
  // 52-byte header ends right after the third mask and a 56-byte one after the fourth.
  const size_t inHeader = s.InfoSize >= 56 ? 4 : s.InfoSize >= 52 ? 3 : 0;
  // Cuts the surplus off a header shorter than 40 bytes. It has to come after the fixed-offset
  // writes and before anything is appended, or the masks and the table would start at the wrong
  // place.
  b.resize(14 + s.InfoSize);
  for (size_t i = 0; i < s.Masks.size(); ++i) {
    // A mask that doesn't fit in the header goes to the end of the buffer. With a 40-byte header,
    // three masks take bytes 54 to 65 and the colour table or the pixels start at 66.
    if (i >= inHeader) b.resize(b.size() + 4);
    Put32(&b[i < inHeader ? 54 + 4 * i : b.size() - 4], s.Masks[i]);
  }
  for (uint32_t c : s.Table) {
    b.resize(b.size() + 4);
    // Little-endian order turns 0x00RRGGBB into the bytes blue, green, red, zero, the layout of a
    // BMP colour table entry.
    Put32(&b[b.size() - 4], c);
  }
  // The size at this moment is the offset of the pixels, so this must run before the data is
  // appended; the total file size can only be filled in afterwards.
  Put32(&b[10], static_cast<uint32_t>(b.size()));
  b.insert(b.end(), s.Data.begin(), s.Data.end());
  Put32(&b[2], static_cast<uint32_t>(b.size()));
  return b;
}

// Exceptions from the reader pass through to the caller, which the prefix test relies on.
std::unique_ptr<TBitmap> Load(const std::vector<uint8_t>& file) {
  TMemoryStream stream(file.data(), file.size());
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromStream(stream);
  return bitmap;
}

// 1 where the bitmap's transparency mask is set, row by row.
std::vector<int> MaskBits(TBitmap& bitmap) {
  // The mask holds one bit per pixel with the leftmost pixel in the highest bit: x = 9 is found in
  // byte 1, shifted right by 6.
  HBITMAP mask = bitmap.MaskHandle();
  std::vector<int> bits;
  for (int y = 0; y < mask->Height; ++y)
    for (int x = 0; x < mask->Width; ++x) bits.push_back((mask->Row(y)[x / 8] >> (7 - x % 8)) & 1);
  return bits;
}

// ---- headers and masks

struct THeaderCase {
  const char* Name;
  TBmp File;
  TPixelFormat Format;
  std::vector<TColor> Pixels;  // left to right (one row)
  // Expected from both Transparent() and AlphaTransparency(), so in these cases transparency can
  // only come from the alpha channel.
  bool Transparent;
};

class BmpHeaders : public testing::TestWithParam<THeaderCase> {};

TEST_P(BmpHeaders, DecodeToTheirPixels) {
  const THeaderCase& c = GetParam();
  auto bitmap = Load(Build(c.File));
  // Stops the test on a wrong width, as the loop below reads one pixel for each expected colour.
  ASSERT_EQ(bitmap->Width(), static_cast<int>(c.Pixels.size()));
  EXPECT_EQ(bitmap->PixelFormat(), c.Format);
  for (size_t x = 0; x < c.Pixels.size(); ++x)
    EXPECT_EQ(PixelAt(*bitmap, static_cast<int>(x), 0), c.Pixels[x]) << "pixel " << x;
  EXPECT_EQ(bitmap->Transparent(), c.Transparent);
  EXPECT_EQ(bitmap->AlphaTransparency(), c.Transparent);
}

// Width and height keep their defaults of 2 and 1, so the data has to hold one row of two pixels,
// padded to a multiple of four bytes.
TBmp Fields(uint32_t infoSize, uint16_t bits, uint32_t compression, std::vector<uint32_t> masks,
            std::vector<uint8_t> data) {
  TBmp b;
  b.InfoSize = infoSize;
  b.Bits = bits;
  b.Compression = compression;
  b.Masks = std::move(masks);
  b.Data = std::move(data);
  return b;
}

TBmp Indexed(uint32_t infoSize, uint16_t bits, std::vector<uint8_t> data) {
  TBmp b = Fields(infoSize, bits, 0, {}, std::move(data));
  b.Table = {0xFF0000, 0x00FF00};
  // Tells the reader that the table has two entries. A zero here would stand for a full table, 256
  // entries at 8 bits, and the pixel bytes would be taken for colours.
  b.ColorsUsed = 2;
  return b;
}

// Channels of any width are scaled to 8 bits: in the ten-bit case the second pixel is 0x00000200,
// blue 512 of 1023, which gives 128; in the 444 case 0x0080 is green 8 of 15, which gives 136.
// Alpha counts only when it varies: the 1555 pixels 0xFC00 and 0x03E0 have alpha 1 and 0, so that
// bitmap is transparent and becomes 32-bit, while alpha that is 0xFF or 0 throughout leaves the
// bitmap opaque. Packed indices start at the high end: 0x10 at 4 bits is index 1, then 0.
INSTANTIATE_TEST_SUITE_P(
    Versions, BmpHeaders,
    testing::Values(
        THeaderCase{"V3Rgb24",
                    Fields(40, 24, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0}),
                    pf24bit,
                    {clRed, clLime},
                    false},
        THeaderCase{"V3Bitfields32TenBitChannels",
                    Fields(40, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF},
                           {0x00, 0x00, 0xF0, 0x3F, 0x00, 0x02, 0x00, 0x00}),
                    pf32bit,
                    {clRed, RGB(0, 0, 128)},
                    false},
        THeaderCase{
            "V3AlphaBitfieldsStandard32",
            Fields(40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}),
            pf32bit,
            {RGB(3, 2, 1), RGB(6, 5, 4)},
            false},
        THeaderCase{"V3Palette8", Indexed(40, 8, {1, 0, 0, 0}), pf8bit, {clLime, clRed}, false},
        THeaderCase{"V2Bitfields565",
                    Fields(52, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0xE0, 0x07}),
                    pf16bit,
                    {clRed, clLime},
                    false},
        THeaderCase{"V2Palette4", Indexed(52, 4, {0x10, 0, 0, 0}), pf4bit, {clLime, clRed}, false},
        THeaderCase{"V3WithAlphaMask1555",
                    Fields(56, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x00, 0xFC, 0xE0, 0x03}),
                    pf32bit,
                    {clRed, clLime},
                    true},
        THeaderCase{
            "V4Bitfields32Reversed",
            Fields(108, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0}, {0x11, 0x22, 0x33, 0, 0xFF, 0, 0, 0}),
            pf32bit,
            {RGB(0x11, 0x22, 0x33), clRed},
            false},
        THeaderCase{"V4Rgb32UnusedAlpha",
                    Fields(108, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}),
                    pf32bit,
                    {RGB(3, 2, 1), RGB(6, 5, 4)},
                    false},
        THeaderCase{"V5Bitfields16Rgb444",
                    Fields(124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0}, {0x00, 0x0F, 0x80, 0x00}),
                    pf24bit,
                    {clRed, RGB(0, 136, 0)},
                    false},
        THeaderCase{"V5AlphaBitfields32",
                    Fields(124, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                           {0, 0, 255, 0x80, 0, 255, 0, 0}),
                    pf32bit,
                    {clRed, clLime},
                    true},
        THeaderCase{
            "V5Palette1", Indexed(124, 1, {0x40, 0, 0, 0}), pf1bit, {clRed, clLime}, false}),
    [](const testing::TestParamInfo<THeaderCase>& info) { return info.param.Name; });

// ---- RLE

struct TRleCase {
  const char* Name;
  // True for RLE4 (4 bits, compression 2), false for RLE8 (8 bits, compression 1).
  bool Four;
  int Width, Height;
  std::vector<uint8_t> Data;
  std::vector<std::vector<int>> Rows;  // indices, top row first
};

class BmpRle : public testing::TestWithParam<TRleCase> {};

TBmp RleFile(const TRleCase& c) {
  TBmp b = Fields(40, c.Four ? 4 : 8, c.Four ? 2 : 1, {}, c.Data);
  b.Width = c.Width;
  b.Height = c.Height;
  // Sixteen distinct greys, one for each 4-bit index. The 8-bit cases must stay below 16 as well,
  // since the table ends there.
  for (uint32_t i = 0; i < 16; ++i) b.Table.push_back(i * 0x111111);
  b.ColorsUsed = 16;
  return b;
}

// Compares the stored indices rather than colours, so a wrong index can't hide behind the palette.
TEST_P(BmpRle, DecodesToIndices) {
  const TRleCase& c = GetParam();
  auto bitmap = Load(Build(RleFile(c)));
  ASSERT_EQ(bitmap->PixelFormat(), c.Four ? pf4bit : pf8bit);
  ASSERT_EQ(bitmap->Height(), c.Height);
  for (int y = 0; y < c.Height; ++y) {
    std::vector<int> row;
    for (int x = 0; x < c.Width; ++x) {
      const uint8_t* line = bitmap->ScanLine(y);
      // Two pixels share a byte at 4 bits, the left one in the high nibble: 0x12 holds 1 at x = 0
      // and 2 at x = 1.
      row.push_back(c.Four ? (x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 15) : line[x]);
    }
    EXPECT_EQ(row, c.Rows[static_cast<size_t>(y)]) << "row " << y;
  }
}

// Cuts the file after each byte in turn, in the headers, the table and the runs. A prefix may load
// or raise one of the two expected exceptions; another exception type escapes and fails the test.
TEST_P(BmpRle, EveryPrefixLoadsOrRaises) {
  const std::vector<uint8_t> file = Build(RleFile(GetParam()));
  for (size_t n = 1; n < file.size(); ++n) {
    // The copy holds just n bytes, so a read beyond them can't quietly find the rest of the file.
    std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      Load(prefix);
    } catch (const EInvalidGraphic&) {
    } catch (const EReadError&) {
    }
  }
}

// The stream starts with the bottom row, so Rows lists the result in reverse. In the first case
// 2,5 2,6 gives 5 5 6 6 at the bottom, 0,0 ends the row, and 0,3,1,2,3,0 is an absolute run of
// three pixels with one padding byte. In the delta case 0,2,2,1 moves two right and one up from x
// = 1, so the 8 lands at x = 3 in the middle row. A clipped absolute run still consumes all its
// bytes: of 0,6,1,2,3,4,5,6 four pixels are kept, and decoding resumes after the 6.
INSTANTIATE_TEST_SUITE_P(
    Runs, BmpRle,
    testing::Values(TRleCase{"Rle8RunsEndOfLineAndPaddedAbsoluteRun",
                             false,
                             4,
                             3,
                             {2, 5, 2, 6, 0, 0, 4, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1},
                             {{1, 2, 3, 0}, {7, 7, 7, 7}, {5, 5, 6, 6}}},
                    TRleCase{"Rle8DeltaSkipsPixelsAsIndexZero",
                             false,
                             4,
                             3,
                             {1, 9, 0, 2, 2, 1, 1, 8, 0, 1},
                             {{0, 0, 0, 0}, {0, 0, 0, 8}, {9, 0, 0, 0}}},
                    TRleCase{"Rle8EarlyEndOfBitmap",
                             false,
                             4,
                             2,
                             {3, 4, 0, 1, 9, 9, 9, 9},
                             {{0, 0, 0, 0}, {4, 4, 4, 0}}},
                    TRleCase{"Rle8RunsPastTheRowAreClipped",
                             false,
                             4,
                             3,
                             {6, 2, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 1, 1},
                             {{1, 0, 0, 0}, {1, 2, 3, 4}, {2, 2, 2, 2}}},
                    TRleCase{"Rle8RowsPastThePictureAreIgnored",
                             false,
                             2,
                             2,
                             {2, 1, 0, 0, 2, 2, 0, 0, 2, 3, 0, 0, 0, 2, 0, 9, 2, 4},
                             {{2, 2}, {1, 1}}},
                    TRleCase{"Rle8DeltaOffTheRightEdge",
                             false,
                             4,
                             2,
                             {0, 2, 200, 0, 1, 5, 0, 0, 1, 6, 0, 1},
                             {{6, 0, 0, 0}, {0, 0, 0, 0}}},
                    TRleCase{"Rle4RunsAlternateNibbles",
                             true,
                             5,
                             3,
                             {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1},
                             {{0, 0, 0, 0, 0}, {3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}}},
                    TRleCase{"Rle4DeltaThenEndOfBitmap",
                             true,
                             5,
                             2,
                             {0, 2, 1, 1, 3, 0xAB, 0, 1},
                             {{0, 10, 11, 10, 0}, {0, 0, 0, 0, 0}}},
                    TRleCase{"Rle4AbsoluteRunPastTheRowIsClipped",
                             true,
                             5,
                             1,
                             {0, 7, 0x12, 0x34, 0x56, 0x70, 1, 0xF0, 0, 1},
                             {{1, 2, 3, 4, 5}}}),
    [](const testing::TestParamInfo<TRleCase>& info) { return info.param.Name; });

// ---- alpha

TBmp Alpha32(std::vector<uint8_t> alphas) {
  TBmp b = Fields(40, 32, 0, {}, {});
  b.Width = 2;
  // A negative height stores the rows top-down, so the order of the alphas is also the order on
  // screen.
  b.Height = -2;
  const TColor colors[] = {clRed, clLime, clBlue, clWhite};
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t c = ColorToBgra(colors[i]);
    b.Data.insert(b.Data.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                 static_cast<uint8_t>(c >> 16), alphas[i]});
  }
  return b;
}

TEST(BmpAlpha, RealAlphaIsKeptAndAlphaZeroIsTheMask) {
  auto bitmap = Load(Build(Alpha32({0, 0x80, 0xFF, 0})));
  ASSERT_EQ(bitmap->PixelFormat(), pf32bit);
  EXPECT_TRUE(bitmap->Transparent());
  // Byte 7 is the alpha of the second pixel, 4 × 1 + 3.
  EXPECT_EQ(bitmap->ScanLine(0)[7], 0x80);
  // Only alpha 0 sets a mask bit; the half-transparent pixel with 0x80 counts as opaque here.
  EXPECT_EQ(MaskBits(*bitmap), (std::vector<int>{1, 0, 0, 1}));

  // Drawn over a grey canvas, the alpha-0 pixels leave it grey.
  auto canvas = MakeBitmap(pf24bit, 2, 2, [](int, int) { return clGray; });
  canvas->Canvas().Draw(0, 0, *bitmap);
  EXPECT_EQ(PixelAt(*canvas, 0, 0), clGray);
  // Alpha 0x80 gives full lime, not a mix with the grey: drawing goes by the mask and doesn't
  // blend.
  EXPECT_EQ(PixelAt(*canvas, 1, 0), clLime);
  EXPECT_EQ(PixelAt(*canvas, 0, 1), clBlue);
  EXPECT_EQ(PixelAt(*canvas, 1, 1), clGray);
}

TEST(BmpAlpha, AlphaThatSaysNothingMakesTheBitmapOpaque) {
  for (uint8_t a : {0x00, 0xFF}) {
    auto bitmap = Load(Build(Alpha32({a, a, a, a})));
    EXPECT_FALSE(bitmap->Transparent()) << int{a};
    // The stored alpha is normalised as well: a file with zeros throughout comes back with 0xFF.
    EXPECT_EQ(bitmap->ScanLine(0)[3], 0xFF) << int{a};
  }
}

TEST(BmpAlpha, AssignKeepsItAndOtherFormatsOrAnOpaqueFileEndIt) {
  auto bitmap = Load(Build(Alpha32({0, 0xFF, 0xFF, 0xFF})));
  TBitmap copy;
  copy.Assign(*bitmap);
  EXPECT_TRUE(copy.AlphaTransparency());
  EXPECT_EQ(MaskBits(copy), (std::vector<int>{1, 0, 0, 0}));

  // A 24-bit format has no room for alpha, so the conversion drops both flags.
  copy.SetPixelFormat(pf24bit);
  EXPECT_FALSE(copy.AlphaTransparency());
  EXPECT_FALSE(copy.Transparent());

  bitmap->SetTransparent(false);
  EXPECT_FALSE(bitmap->Transparent());
  // Switching the alpha back on is enough to make the bitmap transparent again, which sets up the
  // load below: it must clear a flag that is set.
  bitmap->SetAlphaTransparency(true);
  EXPECT_TRUE(bitmap->Transparent());
  TMemoryStream opaque;
  Load(Build(Alpha32({0xFF, 0xFF, 0xFF, 0xFF})))->SaveToStream(opaque);
  // Saving leaves the stream at its end, so it has to be rewound before the load.
  opaque.SetPosition(0);
  bitmap->LoadFromStream(opaque);
  EXPECT_FALSE(bitmap->Transparent());

  TBitmap indexed;
  indexed.SetPixelFormat(pf8bit);
  // The request has no effect on an indexed bitmap, and it raises nothing.
  indexed.SetAlphaTransparency(true);
  EXPECT_FALSE(indexed.AlphaTransparency());
}

// ---- refusals

struct TRefusal {
  const char* Name;
  TBmp File;
  const char* Message;
};

class BmpRefusals : public testing::TestWithParam<TRefusal> {};

TEST_P(BmpRefusals, RaiseTheirMessageAndLeaveTheBitmap) {
  const TRefusal& c = GetParam();
  // The target holds a picture before the load, so that the checks at the end can tell whether a
  // refused file changed its format or its pixels.
  auto bitmap = MakeBitmap(pf8bit, 2, 1, [](int x, int) { return x ? clRed : clBlue; });
  const std::vector<uint8_t> file = Build(c.File);
  TMemoryStream stream(file.data(), file.size());
  try {
    bitmap->LoadFromStream(stream);
    // ADD_FAILURE doesn't leave the function, unlike FAIL, so the state of the bitmap is checked
    // in either case.
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), c.Message);
  }
  EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(PixelAt(*bitmap, 1, 0), clRed);
}

TBmp Sized(TBmp b, int32_t width, int32_t height, uint32_t imageSize = 0) {
  b.Width = width;
  b.Height = height;
  b.ImageSize = imageSize;
  return b;
}

constexpr const char* kNotValid = "Bitmap image is not valid";

// An RLE8 file with a one-entry colour table.
TBmp Rle8(int32_t width, int32_t height, std::vector<uint8_t> data, uint32_t imageSize = 0) {
  TBmp b = Sized(Fields(40, 8, 1, {}, std::move(data)), width, height, imageSize);
  b.Table = {0};
  b.ColorsUsed = 1;
  return b;
}
// One row of two 24-bit pixels, red and lime in blue-green-red order: six bytes and two of
// padding.
const std::vector<uint8_t> kRow24 = {0, 0, 255, 0, 255, 0, 0, 0};

// Each file breaks one rule of the format. 0xF0F0 has its bits in two groups, 0xFF00 and 0x0FF0
// share 0x0F00, and 0x1F0000 lies above the 16 bits of the pixel. Two 32-bit pixels need 8 bytes
// where the short row has 3. The last two-byte RLE stream claims 100000 × 100000 pixels, which has
// to be refused with the normal message rather than end in a failed allocation.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpRefusals,
    testing::Values(
        // A core header's height is the 16 bits after its 16-bit width: 0 here.
        TRefusal{"CoreHeaderWithoutRows", Fields(12, 24, 0, {}, kRow24), kNotValid},
        TRefusal{"Os2Header", Fields(64, 24, 0, {}, kRow24), "OS/2 bitmaps are not supported"},
        TRefusal{"JpegThatIsNotOne", Fields(40, 0, 4, {}, kRow24),
                 "JPEG image is not valid: no JPEG start of image"},
        TRefusal{"PngThatIsNotOne", Fields(124, 0, 5, {}, kRow24),
                 "PNG image is not valid: no PNG signature"},
        TRefusal{"UnknownCompression", Fields(40, 24, 11, {}, kRow24),
                 "Bitmap compression 11 is not supported"},
        TRefusal{"UnknownHeaderSize", Fields(100, 24, 0, {}, kRow24), kNotValid},
        TRefusal{"Rle8OfFourBits", Fields(40, 4, 1, {}, {0, 1}), kNotValid},
        TRefusal{"TwoBitsPerPixel", Fields(40, 2, 0, {}, kRow24), kNotValid},
        TRefusal{"BitfieldsOfTwentyFourBits", Fields(40, 24, 3, {0xFF0000, 0xFF00, 0xFF}, kRow24),
                 kNotValid},
        TRefusal{"MaskWithAGap", Fields(40, 16, 3, {0xF0F0, 0x0F00, 0x000F}, {0, 0, 0, 0}),
                 kNotValid},
        TRefusal{"OverlappingMasks", Fields(40, 16, 3, {0xFF00, 0x0FF0, 0x000F}, {0, 0, 0, 0}),
                 kNotValid},
        TRefusal{"MaskWiderThanThePixel",
                 Fields(40, 16, 3, {0x1F0000, 0x07E0, 0x001F}, {0, 0, 0, 0}), kNotValid},
        TRefusal{"NoColourMasks", Fields(56, 32, 3, {0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0, 0, 0}),
                 kNotValid},
        TRefusal{"BitfieldRowsCutShort", Fields(124, 32, 3, {0xFF, 0xFF00, 0xFF0000}, {1, 2, 3}),
                 kNotValid},
        TRefusal{"TopDownRle", Rle8(2, -1, {0, 1}), kNotValid},
        TRefusal{"RleImageSizeBeyondTheStream", Rle8(2, 1, {0, 1}, 1000), kNotValid},
        TRefusal{"RleWithoutData", Rle8(2, 1, {}), kNotValid},
        TRefusal{"RlePictureTooLargeForItsData", Rle8(100000, 100000, {0, 1}), kNotValid}),
    [](const testing::TestParamInfo<TRefusal>& info) { return info.param.Name; });

// ---- ImageMagick's files as an oracle

// ImageMagick's BMP3 (40-byte header, 24 bits, or RLE8 for a few colours) and BMP (V5, 32-bit
// bit fields with alpha, or 24 bits) files decode to ImageMagick's own RGBA of the file; its BMP2
// (the 12-byte core header) too.
TEST(BmpOracle, ImageMagickFilesDecodeToItsPixels) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const std::string dir = testing::TempDir();
  const std::string source = dir + "bmp_oracle.png";
  // The alpha is 0 in the left column and (i + j) / 10 elsewhere, from 0.1 at column 1 of the top
  // row to 1 in the bottom right corner, so the picture has transparent, partial and opaque
  // pixels.
  ASSERT_EQ(std::system(("convert -size 7x5 gradient:red-blue -alpha set -channel A -fx "
                         "'i==0?0:(i+j)/10' +channel '" +
                         source + "' 2>/dev/null")
                            .c_str()),
            0);
  const struct {
    const char* Name;
    // Ends with the format name, because the command appends a colon and the path to it: "-alpha
    // off BMP" becomes -alpha off BMP:'path'.
    const char* Options;
    bool Alpha;
  } kinds[] = {{"BMP3", "BMP3", false},
               {"BMP3_RLE8", "-colors 16 -compress RLE BMP3", false},
               {"BMP_V5_Alpha", "BMP", true},
               {"BMP_V5", "-alpha off BMP", false},
               {"BMP2", "-alpha off BMP2", false},
               {"BMP2_Palette", "-alpha off -type Palette BMP2", false}};
  for (const auto& kind : kinds) {
    const std::string path = dir + "bmp_oracle_" + kind.Name + ".bmp";
    ASSERT_EQ(std::system(("convert '" + source + "' " + kind.Options + ":'" + path + "'").c_str()),
              0);
    // The reference is read back from the BMP itself and not from the source picture, so colours
    // lost in writing, as with 16 colours, make no difference.
    const std::string want = CommandOutput("convert '" + path + "' -depth 8 rgba:-");
    ASSERT_EQ(want.size(), 7u * 5 * 4) << kind.Name;
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(bitmap.Width(), 7);
    EXPECT_EQ(bitmap.AlphaTransparency(), kind.Alpha) << kind.Name;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        // The reference rows are top-down with four bytes a pixel and no padding: pixel (2, 1)
        // starts at (7 + 2) × 4 = 36.
        const auto* p = reinterpret_cast<const uint8_t*>(&want[(y * 7 + x) * 4]);
        EXPECT_EQ(PixelAt(bitmap, x, y), RGB(p[0], p[1], p[2]))
            << kind.Name << " " << x << "," << y;
        // The fourth byte of a pixel exists only in the 32-bit kind; the others are 24-bit or
        // indexed.
        if (kind.Alpha) {
          EXPECT_EQ(bitmap.ScanLine(y)[4 * x + 3], p[3]) << kind.Name << " " << x << "," << y;
        }
      }
  }
  std::remove(source.c_str());
}

}  // namespace

}  // namespace gif2bmp
