// TIcon: .ico files (the largest entry, 32-bit alpha, refusals), drawing through the AND mask,
// saving and loading back, the mask handle, TPicture's "ico" extension, ImageMagick's icons.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

namespace {

// One image of an icon file: pixel values (indices for 1/4/8 bits, 0xAARRGGBB otherwise) and
// AND mask bits from functions of (x, y).
struct TEntry {
  // A brace list such as {5, 3, bits} fills Width, Height and Bits in this order and leaves the
  // remaining members at their defaults. Height is that of the picture alone; Dib doubles it where
  // the format wants colour and mask rows counted together.
  int Width = 4, Height = 2, Bits = 24;
  // The default is opaque red at 24 and 32 bits. In an indexed entry the low bits of the value
  // become the index, and those are 0 here, so the picture takes the first colour of Table.
  std::function<uint32_t(int, int)> Pixel = [](int, int) { return 0xFFFF0000u; };
  std::function<int(int, int)> Mask = [](int, int) { return 0; };
  std::vector<uint32_t> Table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  bool Png = false;
};

using littleendian::Put16;
using littleendian::Put32;

// Builds one image as an icon stores it: 40-byte header, colour table if indexed, colour rows from
// the bottom up, then the AND mask rows in the same order. A 2 x 2 entry of 24 bits takes 40 + 2 ×
// 8 + 2 × 4 = 64 bytes, the figure that kLarge relies on.
std::vector<uint8_t> Dib(const TEntry& e) {
  if (e.Png) return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  std::vector<uint8_t> b(40, 0);
  Put32(&b[0], 40);
  Put32(&b[4], static_cast<uint32_t>(e.Width));
  // The header's height covers the colour rows and the mask rows, so an 8 x 8 image says 16. An
  // odd value cannot be split in two, which the OddHeight case makes use of.
  Put32(&b[8], static_cast<uint32_t>(2 * e.Height));
  Put16(&b[12], 1);
  Put16(&b[14], static_cast<uint16_t>(e.Bits));
  const bool indexed = e.Bits <= 8;
  if (indexed) {
    // The number of table entries is written out because 0 would mean a full table of 2^bits
    // colours. With it, an 8-bit entry can carry two colours and have its pixel rows begin right
    // after those 8 bytes.
    Put32(&b[32], static_cast<uint32_t>(e.Table.size()));
    for (uint32_t c : e.Table)
      b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
  }
  // Both kinds of row are padded to whole 32-bit units, each from its own bit count. A width of 5
  // at 24 bits is 120 bits, so (120 + 31) / 32 = 4 units or 16 bytes, while its mask row takes 4
  // bytes.
  const size_t stride = (static_cast<size_t>(e.Width) * e.Bits + 31) / 32 * 4;
  const size_t andStride = (static_cast<size_t>(e.Width) + 31) / 32 * 4;
  for (int y = e.Height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < e.Width; ++x) {
      const uint32_t v = e.Pixel(x, y);
      // The leftmost pixel goes into the highest bits of its byte: at 4 bits, x = 0 is shifted by
      // 4 and x = 1 by 0. The OR depends on the row having been filled with zeros. Deeper pixels
      // are stored low byte first, so 24 bits simply drop the alpha.
      if (indexed)
        row[x * e.Bits / 8] |= static_cast<uint8_t>(v << (8 - e.Bits - (x * e.Bits) % 8));
      else
        for (int k = 0; k < e.Bits / 8; ++k)  // blue, green, red (, alpha)
          row[static_cast<size_t>(x) * (e.Bits / 8) + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  for (int y = e.Height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(andStride, 0);
    for (int x = 0; x < e.Width; ++x)
      if (e.Mask(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Lays out the 6-byte header and one 16-byte directory record for each entry first, then appends
// the images in the same order. With two entries the first image starts at 6 + 32 = 38.
std::vector<uint8_t> Ico(const std::vector<TEntry>& entries) {
  std::vector<uint8_t> b(6 + 16 * entries.size(), 0);
  Put16(&b[2], 1);
  Put16(&b[4], static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::vector<uint8_t> dib = Dib(entries[i]);
    // An index rather than a pointer, since the insert at the end of each round may move the
    // vector's storage.
    const size_t e = 6 + 16 * i;
    b[e] = static_cast<uint8_t>(entries[i].Width);
    b[e + 1] = static_cast<uint8_t>(entries[i].Height);
    Put16(&b[e + 4], 1);
    Put16(&b[e + 6], static_cast<uint16_t>(entries[i].Bits));
    Put32(&b[e + 8], static_cast<uint32_t>(dib.size()));
    // The offset is the size before the image is appended, that is, the place where the image is
    // about to land. Writing it after the insert would point past the image.
    Put32(&b[e + 12], static_cast<uint32_t>(b.size()));
    b.insert(b.end(), dib.begin(), dib.end());
  }
  return b;
}

void LoadIcon(TIcon& icon, const std::vector<uint8_t>& file) {
  TMemoryStream stream(file.data(), file.size());
  icon.LoadFromStream(stream);
}

// Gives the mask row by row, so pixel (x, y) is at y * width + x, with 1 for transparent. It reads
// the scan lines as packed bits, highest bit first, and therefore needs the mask bitmap to be
// 1-bit.
std::vector<int> MaskOf(TIcon& icon) {
  std::vector<int> bits;
  for (int y = 0; y < icon.Height(); ++y)
    for (int x = 0; x < icon.Width(); ++x)
      bits.push_back((icon.MaskBitmap().ScanLine(y)[x / 8] >> (7 - x % 8)) & 1);
  return bits;
}

// The 40 x 20 entry is wider and has more bits than the others, but its 800 pixels lose to the
// 1024 of a 32 x 32 one. The two 32 x 32 entries differ in depth, so pf24bit shows that the
// earlier one was taken.
TEST(IconLoad, KeepsTheFirstOfTheLargestEntries) {
  TEntry small{16, 16, 8};
  TEntry first{32, 32, 24};
  first.Mask = [](int x, int y) { return x == 3 && y == 1; };
  TEntry second{32, 32, 1};
  TEntry wide{40, 20, 32};
  TIcon icon;
  LoadIcon(icon, Ico({small, first, second, wide}));
  ASSERT_EQ(icon.Width(), 32);
  ASSERT_EQ(icon.Height(), 32);
  EXPECT_EQ(icon.ColorBitmap().PixelFormat(), pf24bit);
  EXPECT_EQ(PixelAt(icon.ColorBitmap(), 0, 0), clRed);
  const std::vector<int> mask = MaskOf(icon);
  // The single masked pixel sits off centre, at index 35, so rows read upside down would put it in
  // row 30. The count then rules out stray bits elsewhere.
  EXPECT_EQ(mask[1 * 32 + 3], 1);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 1);
}

TEST(IconLoad, IndexedEntriesKeepTheirTable) {
  for (int bits : {1, 4, 8}) {
    TEntry e{5, 3, bits};
    e.Table = {0x00FF00, 0x0000FF};
    e.Pixel = [](int x, int y) { return static_cast<uint32_t>((x + y) % 2); };
    TIcon icon;
    LoadIcon(icon, Ico({e}));
    ASSERT_EQ(icon.Width(), 5) << bits;
    // Index (x + y) % 2 gives 0 at (0, 0), the lime entry, and 3 % 2 = 1 at (1, 2), the blue one.
    // Five pixels leave the last byte of a 1-bit or 4-bit row partly used.
    EXPECT_EQ(PixelAt(icon.ColorBitmap(), 0, 0), clLime) << bits;
    EXPECT_EQ(PixelAt(icon.ColorBitmap(), 1, 2), clBlue) << bits;
  }
}

TEST(IconLoad, ThirtyTwoBitAlphaZeroIsTransparentAndBlack) {
  TEntry e{4, 2, 32};
  const uint8_t alpha[2][4] = {{0, 0xFF, 0x80, 0xFF}, {0xFF, 0xFF, 0, 0xFF}};
  // Every pixel is white whatever its alpha, so a black pixel after loading can come only from the
  // clearing of transparent ones.
  e.Pixel = [&](int x, int y) { return (uint32_t{alpha[y][x]} << 24) | 0x00FFFFFFu; };
  e.Mask = [](int x, int y) { return x == 1 && y == 0; };
  TIcon icon;
  LoadIcon(icon, Ico({e}));
  // A pixel is masked when its alpha is 0 or its AND bit is set: (0, 0) and (2, 1) by alpha, (1,
  // 0) by the AND mask despite alpha 0xFF. The half-transparent 0x80 at (2, 0) counts as opaque
  // and keeps its white.
  EXPECT_EQ(MaskOf(icon), (std::vector<int>{1, 1, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(PixelAt(icon.ColorBitmap(), 0, 0), clBlack);
  EXPECT_EQ(PixelAt(icon.ColorBitmap(), 2, 0), clWhite);

  // An alpha byte left 0 everywhere says nothing: the AND mask alone decides.
  e.Pixel = [](int, int) { return 0x00FFFFFFu; };
  LoadIcon(icon, Ico({e}));
  EXPECT_EQ(MaskOf(icon), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(icon.ColorBitmap(), 0, 0), clWhite);
}

TEST(IconLoad, NoBytesLeftEmptiesTheIcon) {
  TIcon icon;
  // The icon holds an image first, so that the empty stream has something to clear.
  LoadIcon(icon, Ico({TEntry{}}));
  TMemoryStream empty;
  icon.LoadFromStream(empty);
  EXPECT_TRUE(icon.Empty());
  EXPECT_EQ(icon.MaskHandle(), nullptr);
}

// ---- refusals

struct TBadIcon {
  // Name becomes part of the test's name, so it must be unique and made of letters and digits.
  // Spoil edits a good file in place, and Message is the whole text expected, not a prefix.
  const char* Name;
  std::function<void(std::vector<uint8_t>&)> Spoil;
  const char* Message;
};

class IconRefusals : public testing::TestWithParam<TBadIcon> {};

// The larger entry is the one the loader picks, and it is the one most cases damage, while the
// small entry in the file stays readable. Falling back to that one would leave the same pixels as
// the icon already held, so the failure reported after LoadIcon is what tells the two apart.
TEST_P(IconRefusals, RaiseAndLeaveTheIcon) {
  const TBadIcon& c = GetParam();
  TEntry small{2, 2, 24};
  small.Pixel = [](int, int) { return 0xFF00FF00u; };
  TEntry large{8, 8, 8};
  std::vector<uint8_t> file = Ico({small, large});
  c.Spoil(file);
  TIcon icon;
  LoadIcon(icon, Ico({small}));
  try {
    LoadIcon(icon, file);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), c.Message);
  }
  EXPECT_EQ(icon.Width(), 2);
  EXPECT_EQ(PixelAt(icon.ColorBitmap(), 1, 1), clLime);
}

// The large entry's image starts after the directory (6 + 2 × 16) and the small one (64 bytes).
constexpr size_t kLarge = 6 + 32 + 64;
constexpr const char* kNotValid = "Icon image is not valid";

// The second directory record starts at 6 + 16 = 22, with the image's size at +8 and its offset at
// +12. From kLarge the header has its height at +8, bits at +14, compression at +16 and table
// length at +32. Changing one byte is enough for small little-endian values. The good file is 254
// bytes long, far less than the 6 + 200 × 16 that 200 records would need.
INSTANTIATE_TEST_SUITE_P(
    Files, IconRefusals,
    testing::Values(
        TBadIcon{"BrokenPngEntry",
                 [](std::vector<uint8_t>& f) {
                   // The signature replaces the first 8 bytes of the large image and header bytes
                   // follow it. The PNG reader's message shows that the entry was handed to that
                   // reader.
                   const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
                   std::copy(png, png + 8, f.begin() + kLarge);
                 },
                 "PNG image is not valid: the file ends early"},
        TBadIcon{"Reserved", [](std::vector<uint8_t>& f) { f[0] = 1; }, kNotValid},
        TBadIcon{"CursorType", [](std::vector<uint8_t>& f) { f[2] = 2; }, kNotValid},
        TBadIcon{"NoEntries", [](std::vector<uint8_t>& f) { f[4] = 0; }, kNotValid},
        TBadIcon{"DirectoryPastTheEnd", [](std::vector<uint8_t>& f) { f[4] = 200; }, kNotValid},
        TBadIcon{"OffsetPastTheEnd", [](std::vector<uint8_t>& f) { Put32(&f[22 + 12], 1 << 20); },
                 kNotValid},
        TBadIcon{"OffsetIntoTheDirectory", [](std::vector<uint8_t>& f) { Put32(&f[22 + 12], 4); },
                 kNotValid},
        TBadIcon{"SizePastTheEnd", [](std::vector<uint8_t>& f) { Put32(&f[22 + 8], 1 << 20); },
                 kNotValid},
        TBadIcon{"ImageCutShort", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); },
                 kNotValid},
        TBadIcon{"HeaderSize", [](std::vector<uint8_t>& f) { f[kLarge] = 12; }, kNotValid},
        TBadIcon{"OddHeight", [](std::vector<uint8_t>& f) { f[kLarge + 8] = 15; }, kNotValid},
        TBadIcon{"Compressed", [](std::vector<uint8_t>& f) { f[kLarge + 16] = 1; }, kNotValid},
        TBadIcon{"TableTooLong", [](std::vector<uint8_t>& f) { Put32(&f[kLarge + 32], 257); },
                 kNotValid},
        TBadIcon{"SixteenBits", [](std::vector<uint8_t>& f) { f[kLarge + 14] = 16; },
                 "Icons of 16 bits per pixel are not supported"}),
    [](const testing::TestParamInfo<TBadIcon>& info) { return info.param.Name; });

// ---- drawing, saving, the mask

std::unique_ptr<TIcon> Checkered(TPixelFormat format) {
  // The left half is red and the right half blue. The mask is white, meaning transparent, at (0,
  // 0), (3, 0), (2, 1) and (1, 2), so both colours have masked pixels.
  auto color = MakeBitmap(format, 4, 3, [](int x, int) { return x < 2 ? clRed : clBlue; });
  auto mask =
      MakeBitmap(pf1bit, 4, 3, [](int x, int y) { return (x + y) % 3 == 0 ? clWhite : clBlack; });
  auto icon = std::make_unique<TIcon>();
  icon->SetImage(*color, *mask);
  // Transparent pixels are black in the image, so that the XOR leaves the target alone.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      if ((x + y) % 3 == 0) {
        TSelectedDC dc(icon->ColorBitmap());
        SetPixel(dc.Dc, x, y, clBlack);
      }
  return icon;
}

TEST(IconDraw, MaskedPixelsLeaveTheCanvasUnchanged) {
  auto icon = Checkered(pf24bit);
  // Yellow is neither a colour of the icon nor the black of its masked pixels, so any masked pixel
  // that gets painted shows up.
  auto canvas = MakeBitmap(pf24bit, 8, 6, [](int, int) { return clYellow; });
  canvas->Canvas().Draw(0, 0, *icon);
  canvas->Canvas().StretchDraw(Rect(0, 3, 8, 6), *icon);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const TColor want = (x + y) % 3 == 0 ? clYellow : x < 2 ? clRed : clBlue;
      EXPECT_EQ(PixelAt(*canvas, x, y), want) << x << "," << y;
      EXPECT_EQ(PixelAt(*canvas, 4 + x, y), clYellow) << x << "," << y;
      // Stretched twice as wide: source pixel x covers 2x and 2x + 1.
      EXPECT_EQ(PixelAt(*canvas, 2 * x + 1, 3 + y), want) << x << "," << y;
    }
}

TEST(IconSave, LoadsBackWithItsPixelsAndMask) {
  for (TPixelFormat format : {pf1bit, pf8bit, pf24bit, pf32bit, pf16bit}) {
    auto icon = Checkered(format);
    TMemoryStream stream;
    icon->SaveToStream(stream);
    // Without going back to the start, the load would find no bytes left and give an empty icon.
    stream.SetPosition(0);
    TIcon loaded;
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Width(), 4) << format;
    // A 16-bit image is written as 24-bit, a depth the loader accepts; it refuses 16-bit entries.
    EXPECT_EQ(loaded.ColorBitmap().PixelFormat(), format == pf16bit ? pf24bit : format);
    EXPECT_EQ(MaskOf(loaded), MaskOf(*icon)) << format;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(PixelAt(loaded.ColorBitmap(), x, y), PixelAt(icon->ColorBitmap(), x, y))
            << format << " " << x << "," << y;
  }
}

TEST(IconMask, HandleCopiesAsTheMaskAndSetImageChecksSizes) {
  auto icon = Checkered(pf24bit);
  TBitmap copy;
  copy.AssignHandle(icon->MaskHandle());
  // At 8 bits each pixel is one byte, which lets the loop read the scan line without unpacking
  // bits.
  copy.SetPixelFormat(pf8bit);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(copy.ScanLine(y)[x] != 0, (x + y) % 3 == 0);

  auto color = MakeBitmap(pf24bit, 2, 1, [](int, int) { return clRed; });
  auto colorMask = MakeBitmap(pf24bit, 2, 1, [](int x, int) { return x ? clGray : clBlack; });
  TIcon other;
  other.SetImage(*color, *colorMask);
  // Grey is enough to set a mask bit: a mask given in colour is reduced to 1 bit, with black as 0.
  // The 3-pixel mask below does not fit the 2-pixel image, and its refusal must leave the width at
  // 2.
  EXPECT_EQ(MaskOf(other), (std::vector<int>{0, 1}));
  auto wrong = MakeBitmap(pf1bit, 3, 1, [](int, int) { return clBlack; });
  EXPECT_THROW(other.SetImage(*color, *wrong), EInvalidGraphic);
  EXPECT_EQ(other.Width(), 2);
}

TEST(IconSize, GrowingAddsTransparentPixels) {
  auto icon = Checkered(pf24bit);
  // Growing goes through two separate steps, 4 x 3 to 6 x 3 to 6 x 4. Pixel (5, 0) lies in an
  // added column and (0, 3) in the added row; if their mask bits were 0, drawing would paint over
  // the yellow.
  icon->SetWidth(6);
  icon->SetHeight(4);
  auto canvas = MakeBitmap(pf24bit, 6, 4, [](int, int) { return clYellow; });
  canvas->Canvas().Draw(0, 0, *icon);
  EXPECT_EQ(PixelAt(*canvas, 5, 0), clYellow);
  EXPECT_EQ(PixelAt(*canvas, 0, 3), clYellow);
  EXPECT_EQ(PixelAt(*canvas, 1, 0), clRed);
}

TEST(IconPicture, IcoFilesLoadAsIcons) {
  EXPECT_EQ(TPicture::FileFormatClass("ICO"), TIcon::StaticClass());
  const std::string path = testing::TempDir() + "picture_icon.ico";
  Checkered(pf8bit)->SaveToFile(path);
  TPicture picture;
  picture.LoadFromFile(path);
  std::remove(path.c_str());
  auto* icon = dynamic_cast<TIcon*>(picture.Graphic());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->ClassName(), "TIcon");
  EXPECT_EQ(icon->Width(), 4);
  EXPECT_EQ(MaskOf(*icon), MaskOf(*Checkered(pf8bit)));
}

// ImageMagick writes 32-bit icons with alpha and an AND mask: our transparent pixels are its
// alpha-0 pixels and the others have its colours.
TEST(IconOracle, ImageMagickIconsLoadWithTheirColoursAndTransparency) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const std::string path = testing::TempDir() + "icon_oracle.ico";
  // Alpha is 0 where (i + j) % 3 is 0 and full elsewhere, the same pattern as in Checkered but
  // over a gradient of 6 x 4.
  ASSERT_EQ(std::system(("convert -size 6x4 gradient:red-blue -alpha set -channel A -fx "
                         "'(i+j)%3==0?0:1' +channel 'ICO:" +
                         path + "' 2>/dev/null")
                            .c_str()),
            0);
  std::string want;
  if (FILE* pipe = popen(("convert '" + path + "' -depth 8 rgba:-").c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) want.append(buffer, n);
    pclose(pipe);
  }
  // Four bytes for each of 24 pixels make 96. A pipe that did not open or a failed command gives
  // another size and stops here, before the loops index into the string.
  ASSERT_EQ(want.size(), 6u * 4 * 4);
  TIcon icon;
  icon.LoadFromFile(path);
  std::remove(path.c_str());
  ASSERT_EQ(icon.Width(), 6);
  const std::vector<int> mask = MaskOf(icon);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(&want[(y * 6 + x) * 4]);
      EXPECT_EQ(mask[y * 6 + x], p[3] == 0 ? 1 : 0) << x << "," << y;
      // The colours of transparent pixels are left out, because loading turns those black whatever
      // the file says.
      if (p[3] != 0) {
        EXPECT_EQ(PixelAt(icon.ColorBitmap(), x, y), RGB(p[0], p[1], p[2]));
      }
    }
}

}  // namespace

}  // namespace gif2bmp
