// TBitmap: the 16-bit BMP frame file layout, BMP reading and writing for every format, bad
// files, pixel format conversions and resizing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

using littleendian::Get16;
using littleendian::Get32;
using littleendian::Put32;

// Compares saved BMP bytes and raw pixel rows with values worked out in the tests. Bitmaps are
// painted through a device context or filled through their scan lines, then saved to a memory
// stream; files for the loader are assembled from a set of header fields and loaded from memory.
// Saved bytes also serve as a snapshot, so two bitmaps, or one bitmap before and after a failed
// load, can be compared in one step. Conversion tests read pixels back as colours or as raw
// indices, depending on which of the two must survive.
std::vector<uint8_t> Save(const TBitmap& bitmap) {
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

// Gives neighbouring pixels different channel values, so swapped rows, columns or channels show
// up. Mix(1, 1) is (40, 60, 168).
TColor Mix(int x, int y) { return RGB(x * 37 + 3, y * 59 + 1, (x * y * 13) ^ 0xA5); }

// ---- the 16-bit frame file

struct TFrameFileCase {
  // Stride is the row length in bytes, rounded up to a multiple of 4. FileSize is 66 header bytes
  // plus Stride times Height: 66 + 8 * 2 = 82 for the 3x2 case.
  int Width, Height, Stride;
  uint32_t FileSize;
};

class FrameFile : public testing::TestWithParam<TFrameFileCase> {};

// The capture path of the frame extractor: a device bitmap copied into a new 5-6-5 bitmap.
TEST_P(FrameFile, SixteenBitBmpHasTheFrameFileLayout) {
  const TFrameFileCase c = GetParam();
  auto screen = MakeBitmap(pfDevice, c.Width, c.Height, Mix);
  TBitmap frame;
  frame.SetWidth(c.Width);
  frame.SetHeight(c.Height);
  // Set after the size, so the format change applies to a bitmap that already has its dimensions.
  frame.SetPixelFormat(pf16bit);
  {
    // The inner scope ends both contexts, and so deselects the bitmaps, before the frame is saved.
    TSelectedDC from(*screen), to(frame);
    ASSERT_TRUE(BitBlt(to.Dc, 0, 0, c.Width, c.Height, from.Dc, 0, 0, SRCCOPY));
  }
  const std::vector<uint8_t> b = Save(frame);

  ASSERT_EQ(b.size(), c.FileSize);
  const uint32_t s = static_cast<uint32_t>(c.Stride * c.Height);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // Offset, field width and expected value of the header fields. The pixels start at 66 because 14
  // bytes of file header and 40 of info header are followed by three 4-byte channel masks, which
  // compression 3 calls for.
  const struct {
    size_t At;
    int Size;
    uint32_t Want;
  } fields[] = {{2, 4, 66 + s},
                {6, 2, 0},
                {8, 2, 0},
                {10, 4, 66},
                {14, 4, 40},
                {18, 4, static_cast<uint32_t>(c.Width)},
                {22, 4, static_cast<uint32_t>(c.Height)},
                {26, 2, 1},
                {28, 2, 16},
                {30, 4, 3},
                {34, 4, s},
                {38, 4, 0},
                {42, 4, 0},
                {46, 4, 0},
                {50, 4, 0},
                {54, 4, 0xF800},
                {58, 4, 0x07E0},
                {62, 4, 0x001F}};
  for (const auto& f : fields)
    EXPECT_EQ(f.Size == 4 ? Get32(&b[f.At]) : Get16(&b[f.At]), f.Want) << "offset " << f.At;

  // Bottom row first; each pixel the top 5-6-5 bits; zero bytes up to the stride.
  for (int y = 0; y < c.Height; ++y) {
    // Rows are stored bottom-up, so in the 3x2 case y = 0 starts at 66 + 8 = 74 and y = 1 at 66.
    const size_t row = 66 + static_cast<size_t>(c.Height - 1 - y) * c.Stride;
    for (int x = 0; x < c.Width; ++x) {
      const TColor color = Mix(x, y);
      // Low bits are cut off, not rounded. For (40, 60, 168) the parts are 5, 15 and 21, which
      // pack to 0x29F5.
      const uint16_t want =
          static_cast<uint16_t>(((GetRValue(color) >> 3) << 11) | ((GetGValue(color) >> 2) << 5) |
                                (GetBValue(color) >> 3));
      ASSERT_EQ(Get16(&b[row + 2 * x]), want) << x << "," << y;
    }
    for (int pad = 2 * c.Width; pad < c.Stride; ++pad) EXPECT_EQ(b[row + pad], 0);
  }
}

// A width of 100 fills its 200-byte rows exactly, while a width of 3 uses 6 of 8 bytes and so
// exercises the padding check.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameFile,
                         testing::Values(TFrameFileCase{100, 60, 200, 12066},
                                         TFrameFileCase{3, 2, 8, 82}),
                         [](const auto& info) {
                           // Test name suffixes may hold only letters, digits and underscores,
                           // hence the "x" between the numbers.
                           return std::to_string(info.param.Width) + "x" +
                                  std::to_string(info.param.Height);
                         });

// ---- round trips

class BmpRoundTrip : public testing::TestWithParam<TPixelFormat> {};

// Fills the rows with raw bytes instead of painting colours, so the stored indices and channel
// bits are tested without any colour matching in between.
TEST_P(BmpRoundTrip, SavedBitmapLoadsBackPixelForPixel) {
  const TPixelFormat format = GetParam();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(13, 5);  // odd width: rows carry padding
  const TPixelLayout layout = bitmap->Handle()->Layout;
  const int bits = BitsPerPixel(layout);
  for (int y = 0; y < 5; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    // The bit count is rounded up to whole bytes: 13 pixels take 2 bytes at 1 bit and 7 bytes at 4
    // bits. Padding after them is left alone.
    for (int i = 0; i < (13 * bits + 7) / 8; ++i) row[i] = static_cast<uint8_t>(i * 29 + y * 71);
    // The loader sets the fourth byte of 32-bit pixels to 0xFF, so any other value here would make
    // the raw comparison fail.
    if (bits == 32)
      for (int x = 0; x < 13; ++x) row[4 * x + 3] = 0xFF;
  }
  const std::vector<uint8_t> file = Save(*bitmap);
  // Four bytes for each of the 2^bits entries: 8 bytes at 1 bit, 1024 at 8 bits. Direct colour
  // formats have no table.
  const int tableBytes = bits <= 8 ? 4 << bits : 0;
  // Only the 5-6-5 format is saved with its three masks; 5-5-5 goes without them.
  const int masks = format == pf16bit ? 12 : 0;
  // For 8 bits the pixels start at 54 + 1024 = 1078, and five rows of 16 bytes bring the file to
  // 1158.
  EXPECT_EQ(Get32(&file[10]), 54u + masks + tableBytes);
  EXPECT_EQ(file.size(), 54u + masks + tableBytes + 5 * bitmap->Stride());

  TMemoryStream stream(file.data(), file.size());
  TBitmap loaded;
  loaded.LoadFromStream(stream);
  // A device bitmap comes back as an ordinary 32-bit one.
  EXPECT_EQ(loaded.PixelFormat(), format == pfDevice ? pf32bit : format);
  ASSERT_EQ(loaded.Width(), 13);
  ASSERT_EQ(loaded.Height(), 5);
  std::vector<uint32_t> want(13), got(13);
  for (int y = 0; y < 5; ++y) {
    // Reading 13 values per row compares pixels only and leaves out padding and the unused bits of
    // the last byte.
    pixelrows::ReadRaw(layout, bitmap->ScanLine(y), 0, 13, want.data());
    pixelrows::ReadRaw(layout, loaded.ScanLine(y), 0, 13, got.data());
    EXPECT_EQ(got, want) << "row " << y;
  }
  if (bits <= 8) {
    EXPECT_EQ(loaded.Handle()->ColorTable, bitmap->Handle()->ColorTable);
    // With a null buffer the call only reports the number of entries.
    EXPECT_EQ(GetPaletteEntries(loaded.Palette(), 0, 0, nullptr), 1u << bits);
  } else {
    EXPECT_EQ(loaded.Palette(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpRoundTrip,
                         testing::Values(pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit,
                                         pfDevice));

// ---- reading files written elsewhere

// A BMP file image built field by field; rows given top to bottom.
struct TBmpFields {
  // The defaults, once Rows is filled, describe a valid 2x2 file, so a test sets just the fields
  // it is about.
  int Width = 2;
  int Height = 2;  // negative: stored top-down
  int Bits = 24;
  uint32_t Compression = 0;
  uint32_t InfoSize = 40;
  // Where these go depends on InfoSize: inside a header of 52 bytes or more, directly after a
  // shorter one.
  std::vector<uint32_t> Masks;
  std::vector<uint32_t> Table;  // BGR values
  // Written to the header as given and not derived from Table, so the two can disagree.
  uint32_t ColorsUsed = 0;
  uint16_t Planes = 1;
  std::vector<std::vector<uint8_t>> Rows;
  char Signature = 'M';
  size_t Truncate = 0;  // bytes cut off the end
};

// Appends the parts in file order: headers, masks, colour table, rows. Nothing is validated, which
// lets tests build broken files as easily as good ones.
std::vector<uint8_t> BuildBmp(const TBmpFields& s) {
  std::vector<uint8_t> b(14 + s.InfoSize, 0);
  b[0] = 'B';
  b[1] = static_cast<uint8_t>(s.Signature);
  Put32(&b[14], s.InfoSize);
  Put32(&b[18], static_cast<uint32_t>(s.Width));
  Put32(&b[22], static_cast<uint32_t>(s.Height));
  b[26] = static_cast<uint8_t>(s.Planes);
  b[28] = static_cast<uint8_t>(s.Bits);
  Put32(&b[30], s.Compression);
  Put32(&b[46], s.ColorsUsed);
  for (size_t i = 0; i < s.Masks.size(); ++i) {
    // From 52 bytes on, the info header itself has room for the masks at its offset 40, which is
    // 54 in the file.
    if (s.InfoSize >= 52) {
      Put32(&b[14 + 40 + 4 * i], s.Masks[i]);
    } else {
      b.resize(b.size() + 4);
      Put32(&b[b.size() - 4], s.Masks[i]);
    }
  }
  for (uint32_t c : s.Table) {
    b.resize(b.size() + 4);
    Put32(&b[b.size() - 4], c);
  }
  // The current size is the pixel offset, so this must come after the masks and table and before
  // the rows. With a 40-byte header and three table entries it is 54 + 12 = 66.
  Put32(&b[10], static_cast<uint32_t>(b.size()));
  // Rounds a row up to 32-bit units: 2 pixels of 24 bits are 48 bits, which become 8 bytes.
  const size_t stride = (static_cast<size_t>(s.Width) * s.Bits + 31) / 32 * 4;
  const int rows = static_cast<int>(s.Rows.size());
  for (int i = 0; i < rows; ++i) {
    // A positive height stores the last row first; a negative one keeps the order of Rows.
    const auto& row = s.Rows[s.Height > 0 ? rows - 1 - i : i];
    std::vector<uint8_t> padded(stride, 0);
    // Short rows are filled up with zeros and long ones are cut to the stride.
    std::copy_n(row.begin(), std::min(row.size(), stride), padded.begin());
    b.insert(b.end(), padded.begin(), padded.end());
  }
  // Stored before the truncation below, so a shortened file still claims its full length.
  Put32(&b[2], static_cast<uint32_t>(b.size()));
  b.resize(b.size() - s.Truncate);
  return b;
}

// An exception from the loader passes through to the caller.
std::unique_ptr<TBitmap> Load(const std::vector<uint8_t>& file) {
  TMemoryStream stream(file.data(), file.size());
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromStream(stream);
  return bitmap;
}

// Both heights get the same Rows, and only their order in the file differs, so the same picture
// must result. Bytes are in blue, green, red order: {0, 0, 255} is red.
TEST(BmpLoad, BottomUpAndTopDownRowsLandTopRowFirst) {
  for (int height : {2, -2}) {
    TBmpFields fields;
    fields.Height = height;
    fields.Rows = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}};
    auto bitmap = Load(BuildBmp(fields));
    ASSERT_EQ(bitmap->Height(), 2);
    EXPECT_EQ(PixelAt(*bitmap, 0, 0), clRed) << height;
    EXPECT_EQ(PixelAt(*bitmap, 1, 0), clLime) << height;
    EXPECT_EQ(PixelAt(*bitmap, 0, 1), clBlue) << height;
    EXPECT_EQ(PixelAt(*bitmap, 1, 1), clWhite) << height;
  }
}

// Without masks, 16 bits mean 5-5-5. With compression 3 the masks decide, whether they follow the
// 40-byte header or lie inside the longer one.
TEST(BmpLoad, SixteenBitVariantsPickTheirFormat) {
  struct {
    uint32_t Compression;
    std::vector<uint32_t> Masks;
    uint32_t InfoSize;
    TPixelFormat Want;
    TColor WantPixel;
  } rows[] = {
      // 0x7C00 is full red in 5-5-5, 0xF800 in 5-6-5.
      {0, {}, 40, pf15bit, clRed},
      {3, {0xF800, 0x07E0, 0x001F}, 40, pf16bit, RGB(255, 0, 0)},
      {3, {0x7C00, 0x03E0, 0x001F}, 40, pf15bit, clRed},
      {3, {0xF800, 0x07E0, 0x001F}, 124, pf16bit, RGB(255, 0, 0)},  // V5 header
  };
  for (const auto& r : rows) {
    TBmpFields fields;
    fields.Width = 1;
    fields.Height = 1;
    fields.Bits = 16;
    fields.Compression = r.Compression;
    fields.Masks = r.Masks;
    fields.InfoSize = r.InfoSize;
    const uint16_t red = r.Want == pf16bit ? 0xF800 : 0x7C00;
    // Low byte first: 0xF800 is stored as 0x00, 0xF8.
    fields.Rows = {{static_cast<uint8_t>(red), static_cast<uint8_t>(red >> 8)}};
    auto bitmap = Load(BuildBmp(fields));
    EXPECT_EQ(bitmap->PixelFormat(), r.Want);
    EXPECT_EQ(PixelAt(*bitmap, 0, 0), r.WantPixel);
  }
}

// The palette keeps the file's three entries instead of growing to 256, and pixels keep their
// indices. The first row {2, 1} therefore shows red and blue.
TEST(BmpLoad, ShortColorTableBecomesThePalette) {
  TBmpFields fields;
  fields.Bits = 8;
  fields.ColorsUsed = 3;
  fields.Table = {0x000000, 0x0000FF, 0xFF0000};  // black, blue, red
  fields.Rows = {{2, 1}, {0, 2}};
  auto bitmap = Load(BuildBmp(fields));
  EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(GetPaletteEntries(bitmap->Palette(), 0, 0, nullptr), 3u);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), clRed);
  EXPECT_EQ(PixelAt(*bitmap, 1, 0), clBlue);
  EXPECT_EQ(bitmap->ScanLine(1)[1], 2);
}

TEST(BmpLoad, TablePaletteOutlivesAConversionToDirectColour) {
  // The palette is made from the colour table when it is first asked for: the table's colours,
  // not what follows the conversion.
  TBmpFields fields;
  fields.Bits = 8;
  fields.ColorsUsed = 3;
  fields.Table = {0x000000, 0x0000FF, 0xFF0000};  // black, blue, red
  fields.Rows = {{2, 1}, {0, 2}};
  auto bitmap = Load(BuildBmp(fields));
  // Palette() must not be called before this line, or the test would no longer cover a palette
  // made after the conversion.
  bitmap->SetPixelFormat(pf24bit);
  TPaletteEntry entries[4] = {};
  // Room for four entries is offered, and only the three from the file may come back.
  ASSERT_EQ(GetPaletteEntries(bitmap->Palette(), 0, 4, entries), 3u);
  EXPECT_EQ(entries[1].peBlue, 255);
  EXPECT_EQ(entries[2].peRed, 255);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), clRed);
}

// Both bitmaps load the same bytes, so a table shared between them would let the first one's new
// palette recolour the second.
TEST(BmpLoad, BitmapsOfOneTableKeepTheirColoursWhenOneTakesAnother) {
  TBmpFields fields;
  fields.Bits = 8;
  fields.ColorsUsed = 3;
  fields.Table = {0x000000, 0x0000FF, 0xFF0000};  // black, blue, red
  fields.Rows = {{2, 1}, {0, 2}};
  auto first = Load(BuildBmp(fields));
  auto second = Load(BuildBmp(fields));
  // With all entries green, a pixel turns lime whatever its index.
  const TPaletteEntry green[3] = {{0, 255, 0, 0}, {0, 255, 0, 0}, {0, 255, 0, 0}};
  HPALETTE palette = CreatePalette(0x300, green, 3);
  first->SetPalette(palette);
  DeleteObject(palette);
  EXPECT_EQ(PixelAt(*first, 1, 0), clLime);
  EXPECT_EQ(PixelAt(*second, 0, 0), clRed);
  EXPECT_EQ(PixelAt(*second, 1, 0), clBlue);
}

// What LoadIndexed makes is what loading the 8-bit BMP file with its whole table gives.
TEST(BmpLoad, IndexedPictureWithoutAFileEqualsItsEightBitFile) {
  TBmpFields fields;
  fields.Width = 3;
  fields.Bits = 8;
  fields.ColorsUsed = 256;
  fields.Table = {0x102030, 0x0000FF, 0xFF0000};
  // The file lists all 256 entries, black after the third, while LoadIndexed below gets just three
  // colours. Equal results mean it fills the rest with black too, which index 255 in the last row
  // relies on.
  fields.Table.resize(256, 0);
  fields.Rows = {{2, 1, 0}, {0, 2, 255}};
  auto loaded = Load(BuildBmp(fields));

  TBitmap made;
  // Starting from 24 bits shows that LoadIndexed changes the format itself.
  made.SetPixelFormat(pf24bit);
  const uint32_t colors[3] = {0x102030, 0x0000FF, 0xFF0000};
  made.LoadIndexed(3, 2, colors, 3);
  // LoadIndexed receives size and colours but no pixels, so the indices are copied in afterwards,
  // row by row.
  for (int y = 0; y < 2; ++y)
    std::copy_n(fields.Rows[static_cast<size_t>(y)].begin(), 3, made.ScanLine(y));
  EXPECT_EQ(made.PixelFormat(), pf8bit);
  EXPECT_EQ(made.HandleType(), bmDIB);
  EXPECT_EQ(Save(made), Save(*loaded));
  EXPECT_EQ(made.Handle()->ColorTable, loaded->Handle()->ColorTable);
  TPaletteEntry want[256], got[256];
  ASSERT_EQ(GetPaletteEntries(loaded->Palette(), 0, 256, want), 256u);
  ASSERT_EQ(GetPaletteEntries(made.Palette(), 0, 256, got), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(got[i].peRed, want[i].peRed) << i;
    EXPECT_EQ(got[i].peGreen, want[i].peGreen) << i;
    EXPECT_EQ(got[i].peBlue, want[i].peBlue) << i;
  }
  // A zero width is refused, and the width checked next shows that the earlier picture is still
  // there.
  EXPECT_THROW(made.LoadIndexed(0, 2, colors, 3), EInvalidGraphic);
  EXPECT_EQ(made.Width(), 3);
}

// The file's fourth byte is 0 and must become 0xFF in memory. The other bytes 1, 2, 3 are blue,
// green and red, hence RGB(3, 2, 1).
TEST(BmpLoad, ThirtyTwoBitPixelsBecomeOpaque) {
  TBmpFields fields;
  fields.Width = 1;
  fields.Height = 1;
  fields.Bits = 32;
  fields.Rows = {{1, 2, 3, 0}};
  auto bitmap = Load(BuildBmp(fields));
  EXPECT_EQ(bitmap->PixelFormat(), pf32bit);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 0xFF);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), RGB(3, 2, 1));
}

// An exhausted stream is not an error here: it empties the bitmap. Saving an empty bitmap writes
// no bytes, so the empty state also survives a round trip.
TEST(BmpLoad, NoBytesLeftMakesTheBitmapEmpty) {
  auto bitmap = MakeBitmap(pf24bit, 3, 3, Mix);
  TMemoryStream empty;
  bitmap->LoadFromStream(empty);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_TRUE(Save(*bitmap).empty());
}

// Each case takes a valid file and spoils one aspect of it, so a rejection can be traced to that
// aspect.
TEST(BmpLoad, BadFilesRaiseAndLeaveTheBitmapAsItWas) {
  auto valid = [] {
    TBmpFields fields;
    fields.Rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    return fields;
  };
  struct TBadCase {
    const char* Name;
    TBmpFields Fields;
  };
  std::vector<TBadCase> cases;
  cases.push_back({"signature", valid()});
  cases.back().Fields.Signature = 'A';
  cases.push_back({"rle compression", valid()});
  cases.back().Fields.Compression = 1;
  // Any contiguous masks are read; one with a gap is not.
  cases.push_back({"masks with a gap", valid()});
  // At 16 bits the stride is 4, so BuildBmp cuts the six-byte rows and the file is otherwise well
  // formed.
  cases.back().Fields.Bits = 16;
  cases.back().Fields.Compression = 3;
  cases.back().Fields.Masks = {0xF0F0, 0x0F00, 0x000F};
  cases.push_back({"zero width", valid()});
  cases.back().Fields.Width = 0;
  cases.push_back({"two planes", valid()});
  cases.back().Fields.Planes = 2;
  cases.push_back({"truncated rows", valid()});
  // The whole file has 54 + 16 = 70 bytes; with 69 the last row is incomplete.
  cases.back().Fields.Truncate = 1;
  cases.push_back({"table too long", valid()});
  // One bit can address two entries, so a count of three is too many.
  cases.back().Fields.Bits = 1;
  cases.back().Fields.ColorsUsed = 3;
  cases.back().Fields.Table = {0, 0xFFFFFF, 0xFF};
  // 64 is an OS/2 2.x header, refused with its own message; 100 is no header at all.
  cases.push_back({"info header size", valid()});
  cases.back().Fields.InfoSize = 100;

  for (const TBadCase& c : cases) {
    // The old picture differs from the files in size, format and colours, so even a partly applied
    // load would change the snapshot.
    auto bitmap = MakeBitmap(pf8bit, 2, 1, [](int x, int) { return x ? clRed : clBlue; });
    const std::vector<uint8_t> before = Save(*bitmap);
    const std::vector<uint8_t> file = BuildBmp(c.Fields);
    TMemoryStream stream(file.data(), file.size());
    try {
      bitmap->LoadFromStream(stream);
      // Records the failure without leaving the loop, so the other cases still run.
      ADD_FAILURE() << c.Name << ": loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Bitmap image is not valid") << c.Name;
    }
    EXPECT_EQ(Save(*bitmap), before) << c.Name;
    EXPECT_EQ(bitmap->PixelFormat(), pf8bit) << c.Name;
  }

  // A file cut inside its headers is a read error of the stream.
  std::vector<uint8_t> file = BuildBmp(valid());
  // 20 bytes hold the 14-byte file header and 6 bytes of the info header. This raises the stream's
  // own EReadError, not EInvalidGraphic as the cases above do.
  file.resize(20);
  TMemoryStream stream(file.data(), file.size());
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromStream(stream), EReadError);
  EXPECT_TRUE(bitmap.Empty());
}

// The removed file doubles as the missing path for the open error.
TEST(BmpFile, SaveToFileAndLoadFromFileRoundTrip) {
  const std::string path = testing::TempDir() + "gfx_round_trip.bmp";
  auto bitmap = MakeBitmap(pf24bit, 5, 4, Mix);
  bitmap->SaveToFile(path);
  TBitmap loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(Save(loaded), Save(*bitmap));
  std::remove(path.c_str());
  EXPECT_THROW(loaded.LoadFromFile(path), EFOpenError);
}

// ---- conversions

TEST(PixelFormats, DirectFormatsKeepTheTopBitsOfEachChannel) {
  const TColor colors[] = {clBlack, clWhite, RGB(255, 128, 7), RGB(8, 4, 250)};
  struct {
    TPixelFormat Format;
    TColor Want[4];
  } rows[] = {
      {pf24bit, {clBlack, clWhite, RGB(255, 128, 7), RGB(8, 4, 250)}},
      {pf32bit, {clBlack, clWhite, RGB(255, 128, 7), RGB(8, 4, 250)}},
      {pfDevice, {clBlack, clWhite, RGB(255, 128, 7), RGB(8, 4, 250)}},
      // 5 or 6 bits widened again by repeating their top bits.
      {pf16bit, {clBlack, clWhite, RGB(255, 130, 0), RGB(8, 4, 255)}},
      {pf15bit, {clBlack, clWhite, RGB(255, 132, 0), RGB(8, 0, 255)}},
  };
  // Each bitmap goes from 24 bits to the format and back, so the bits lost on the way show in the
  // final colours. At 5 bits 128 becomes 16, which widens to 16 * 8 + 4 = 132; at 6 bits it
  // becomes 32 and widens to 130.
  for (const auto& r : rows) {
    auto bitmap = MakeBitmap(pf24bit, 4, 1, [&](int x, int) { return colors[x]; });
    HBITMAP handle = bitmap->Handle();
    bitmap->SetPixelFormat(r.Format);
    EXPECT_EQ(bitmap->PixelFormat(), r.Format);
    EXPECT_EQ(bitmap->Handle(), handle);  // the handle survives conversions
    bitmap->SetPixelFormat(pf24bit);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(*bitmap, x, 0), r.Want[x]) << int{r.Format} << " pixel " << x;
  }
}

// No palette is set, so each format falls back on a default table. Gray 100 goes to black with two
// colours, to 128 among the 16, and to 102 in the 256-entry table.
TEST(PixelFormats, IndexedTargetsMapToTheNearestEntryOfTheirTable) {
  const TColor colors[] = {RGB(250, 5, 5), RGB(100, 100, 100), RGB(200, 200, 200), clBlue};
  struct {
    TPixelFormat Format;
    TColor Want[4];
  } rows[] = {
      {pf1bit, {clBlack, clBlack, clWhite, clBlack}},
      {pf4bit, {clRed, clGray, clSilver, clBlue}},                        // VGA colours
      {pf8bit, {clRed, RGB(102, 102, 102), RGB(204, 204, 204), clBlue}},  // halftone
  };
  for (const auto& r : rows) {
    auto bitmap = MakeBitmap(pf24bit, 4, 1, [&](int x, int) { return colors[x]; });
    bitmap->SetPixelFormat(r.Format);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(*bitmap, x, 0), r.Want[x]) << int{r.Format} << " pixel " << x;
    EXPECT_EQ(GetPaletteEntries(bitmap->Palette(), 0, 0, nullptr),
              1u << BitsPerPixel(bitmap->Handle()->Layout));
  }
}

// A palette set while the bitmap is still 24-bit becomes the table for the later conversion. (10,
// 200, 10) is nearest to green, entry 1; (20, 20, 20) to black, entry 2; (240, 30, 0) to red,
// entry 0.
TEST(PixelFormats, PaletteOfTheBitmapIsTheTargetTable) {
  const TPaletteEntry entries[3] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 0, 0}};
  HPALETTE palette = CreatePalette(0x300, entries, 3);
  auto bitmap = MakeBitmap(pf24bit, 3, 1, [](int x, int) {
    return x == 0 ? RGB(10, 200, 10) : x == 1 ? RGB(20, 20, 20) : RGB(240, 30, 0);
  });
  bitmap->SetPalette(palette);
  DeleteObject(palette);  // the bitmap holds its own copy
  bitmap->SetPixelFormat(pf8bit);
  const uint8_t* row = bitmap->ScanLine(0);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[1], 2);
  EXPECT_EQ(row[2], 0);
  EXPECT_EQ(GetPaletteEntries(bitmap->Palette(), 0, 0, nullptr), 3u);
}

// Two entries fit even in 1 bit, so indices carry over without a new colour search. Nine pixels
// make the 1-bit row spill into a second byte.
TEST(PixelFormats, IndicesSurviveBetweenIndexedFormatsWhenTheTableFits) {
  const TPaletteEntry entries[2] = {{9, 9, 9, 0}, {200, 100, 50, 0}};
  HPALETTE palette = CreatePalette(0x300, entries, 2);
  TBitmap bitmap;
  bitmap.SetPalette(palette);
  DeleteObject(palette);
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(9, 1);
  for (int x = 0; x < 9; ++x) bitmap.ScanLine(0)[x] = static_cast<uint8_t>(x % 2);
  for (TPixelFormat format : {pf4bit, pf1bit, pf8bit}) {
    bitmap.SetPixelFormat(format);
    std::vector<uint32_t> indices(9);
    // ReadRaw unpacks indices from whichever layout is current, so one check serves all three
    // formats.
    pixelrows::ReadRaw(bitmap.Handle()->Layout, bitmap.ScanLine(0), 0, 9, indices.data());
    for (int x = 0; x < 9; ++x) EXPECT_EQ(indices[x], uint32_t(x % 2)) << int{format};
    EXPECT_EQ(PixelAt(bitmap, 1, 0), RGB(200, 100, 50));
  }
}

// Growing from 2x2 to 3x4 adds a column and two rows, which must be white in indexed formats as
// well. Narrowing to one column afterwards must keep the second row.
TEST(PixelFormats, ResizingKeepsTheSharedAreaAndPaintsTheRestWhite) {
  for (TPixelFormat format : {pf24bit, pf8bit, pf4bit, pf1bit}) {
    auto bitmap = MakeBitmap(format, 2, 2, [](int, int) { return clBlack; });
    bitmap->SetSize(3, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(PixelAt(*bitmap, x, y), x < 2 && y < 2 ? clBlack : clWhite)
            << int{format} << " at " << x << "," << y;
    bitmap->SetWidth(1);
    EXPECT_EQ(bitmap->Width(), 1);
    EXPECT_EQ(PixelAt(*bitmap, 0, 1), clBlack);
  }
  TBitmap fresh;
  EXPECT_EQ(fresh.PixelFormat(), pfDevice);
  EXPECT_EQ(fresh.HandleType(), bmDDB);
  EXPECT_THROW(fresh.SetSize(-1, 2), EInvalidGraphic);
}

// Scan lines run from the top downwards in memory, two strides from row 0 to row 2, although the
// saved file starts with the bottom row. Valid rows are 0 to 2, so -1 and 3 are the nearest bad
// ones.
TEST(PixelFormats, ScanLineOutsideTheBitmapRaises) {
  auto bitmap = MakeBitmap(pf24bit, 2, 3, Mix);
  EXPECT_EQ(bitmap->ScanLine(2) - bitmap->ScanLine(0), 2 * bitmap->Stride());
  for (int row : {-1, 3}) {
    try {
      bitmap->ScanLine(row);
      ADD_FAILURE() << row;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
}

TEST(PixelFormats, AssignCopiesPixelsFormatAndPalette) {
  auto source = MakeBitmap(pf8bit, 3, 2, Mix);
  TBitmap copy;
  copy.AssignFrom(source.get());
  EXPECT_EQ(copy.PixelFormat(), pf8bit);
  EXPECT_EQ(Save(copy), Save(*source));
  // Equal content behind different handles: the copy can change without affecting its source.
  EXPECT_NE(copy.Palette(), source->Palette());
  EXPECT_NE(copy.Handle(), source->Handle());

  // 0xA0 is binary 1010 0000, so the three pixels are white, black, white. The second byte pads
  // the row to 16 bits.
  HBITMAP mask = CreateBitmap(3, 1, 1, 1, "\xA0\x00");
  copy.AssignHandle(mask);
  // The caller's handle is deleted before the pixels are read, so the bitmap must not depend on
  // it.
  DeleteObject(mask);
  EXPECT_EQ(copy.PixelFormat(), pf1bit);
  EXPECT_EQ(PixelAt(copy, 0, 0), clWhite);
  EXPECT_EQ(PixelAt(copy, 1, 0), clBlack);
  EXPECT_THROW(copy.AssignFrom(nullptr), EConvertError);
}

}  // namespace

}  // namespace gif2bmp
