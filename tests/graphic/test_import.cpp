// Pictures that are not GIFs becoming frames: indexed bitmaps keep their indices and colours,
// true-colour ones are reduced (or, unreduced, take their colours in order of appearance), masks
// become a transparent colour, and what giflib reads back from the saved file is the picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/color/ColorLookup.h"
#include "gif/color/FixedPalettes.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/Picture.h"
#ifdef HAVE_GIFLIB
#include "support/GifOracle.h"
#endif

namespace gif2bmp {

namespace {

// Builds small bitmaps, icons and metafiles in memory, imports them into a GIF image or a single
// frame, and compares the frame's pixel indices, local colour table and graphic control extension
// with what went in. IndexedBitmap and TrueColorBitmap make the sources, Import returns the new
// frame, and Pixels and TableColors copy its contents into vectors that can be compared whole.
// Each fixture test starts with its own image after GIFImageStartup, so a reduction method or
// progress handler set in one test does not reach the next. When giflib is present, the last test
// also saves the image and checks the file through that separate decoder.
constexpr TColor kRed = RGB(255, 0, 0);
constexpr TColor kGreen = RGB(0, 255, 0);
constexpr TColor kBlue = RGB(0, 0, 255);

// An indexed bitmap with the given colour table; pixels all 0.
std::unique_ptr<TBitmap> IndexedBitmap(TPixelFormat format, int width, int height,
                                       const std::vector<TColor>& colors) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  // The palette gets exactly the colours passed in, however few, so a test can store pixel indices
  // that lie past its end.
  std::vector<TPaletteEntry> entries;
  for (TColor c : colors) entries.push_back({GetRValue(c), GetGValue(c), GetBValue(c), 0});
  TPaletteOwner palette(CreatePalette(0x300, entries.data(), static_cast<int>(entries.size())));
  bitmap->SetPalette(palette.get());
  // Clearing the whole stride works for 1, 4 and 8 bits alike, since it does not depend on how
  // many pixels share a byte, and it covers the row padding too.
  for (int y = 0; y < height; ++y) std::memset(bitmap->ScanLine(y), 0, bitmap->Stride());
  return bitmap;
}

// A true-colour bitmap (24 or 32 bits) whose pixel (x, y) is colorAt(x, y).
template <class ColorAt>
std::unique_ptr<TBitmap> TrueColorBitmap(TPixelFormat format, int width, int height,
                                         ColorAt colorAt) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  // Any format other than pf32bit is written with 3 bytes a pixel, so a 16-bit picture has to be
  // built as 32-bit and converted afterwards.
  const int step = format == pf32bit ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TColor c = colorAt(x, y);
      // Rows hold blue first, while a TColor has red in its low byte, so the components are stored
      // one by one.
      row[x * step] = GetBValue(c);
      row[x * step + 1] = GetGValue(c);
      row[x * step + 2] = GetRValue(c);
      // Full alpha makes each pixel opaque; a test that wants transparency clears single alpha
      // bytes afterwards.
      if (step == 4) row[x * step + 3] = 0xFF;
    }
  }
  return bitmap;
}

// Returns the whole table, including any entries added beyond the source's colours, so callers
// compare only the first entries where the length may differ.
std::vector<TColor> TableColors(TGIFColorMap* table) {
  std::vector<TColor> colors;
  for (int i = 0; i < table->ColorCount(); ++i) colors.push_back(table->ColorAt(i));
  return colors;
}

// Frame pixels are one byte each and lie row after row without padding, unlike a bitmap's scan
// lines, so one range of width * height bytes covers them.
std::vector<uint8_t> Pixels(TGIFSubImage* frame) {
  const uint8_t* p = frame->PixelData();
  return std::vector<uint8_t>(p, p + frame->FrameWidth() * frame->FrameHeight());
}

struct ImportFixture : ::testing::Test {
  void SetUp() override { GIFImageStartup(); }
  // Looks the frame up by the index AddFrame returns, so a test that imports twice gets its second
  // frame. The image owns the frame; the pointer is only borrowed.
  TGIFSubImage* Import(TPersistent* source) {
    const int index = image.AddFrame(source);
    return image.Frames()->Frame(index);
  }
  TGIFImage image;
};

TEST_F(ImportFixture, EightBitBitmapKeepsItsIndicesAndColorsAndGrowsTheScreen) {
  auto bitmap = IndexedBitmap(pf8bit, 5, 3, {kRed, kGreen, kBlue, clWhite});
  // The indices shift by one per row: 0 1 2 3 0, then 1 2 3 0 1, then 2 3 0 1 2. The rows differ,
  // so a flipped or repeated row would show, and the width of 5 leaves row padding that must not
  // reach the frame.
  std::vector<uint8_t> expected;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      bitmap->ScanLine(y)[x] = static_cast<uint8_t>((x + y) % 4);
      expected.push_back(static_cast<uint8_t>((x + y) % 4));
    }
  TGIFSubImage* frame = Import(bitmap.get());
  EXPECT_EQ(frame->FrameRect(), (TRect{0, 0, 5, 3}));
  EXPECT_GE(image.LogicalWidth(), 5);
  EXPECT_GE(image.LogicalHeight(), 3);
  EXPECT_EQ(Pixels(frame), expected);
  const std::vector<TColor> table = TableColors(frame->LocalColorTable());
  ASSERT_GE(table.size(), 4u);
  EXPECT_EQ(std::vector<TColor>(table.begin(), table.begin() + 4),
            (std::vector<TColor>{kRed, kGreen, kBlue, clWhite}));
  // The colours belong to the frame's local table; importing must not add them to the global one.
  EXPECT_EQ(image.GIFHeader()->GlobalTable()->ColorCount(), 0);
}

TEST_F(ImportFixture, OneAndFourBitRowsUnpackLeftPixelFirst) {
  // Ten pixels need a second byte, of which only the top two bits count: 0xA5 gives 1 0 1 0 0 1 0
  // 1 and 0x80 adds 1 0.
  auto mono = IndexedBitmap(pf1bit, 10, 1, {clBlack, clWhite});
  mono->ScanLine(0)[0] = 0xA5;  // 1010 0101
  mono->ScanLine(0)[1] = 0x80;  // 10
  TGIFSubImage* frame = Import(mono.get());
  EXPECT_EQ(Pixels(frame), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(TableColors(frame->LocalColorTable()), (std::vector<TColor>{clBlack, clWhite}));

  std::vector<TColor> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(RGB(i * 16, 0, 0));
  auto nibbles = IndexedBitmap(pf4bit, 4, 1, sixteen);
  // The high nibble is the left pixel, so 0x12 0x34 reads as 1, 2, 3, 4.
  nibbles->ScanLine(0)[0] = 0x12;
  nibbles->ScanLine(0)[1] = 0x34;
  frame = Import(nibbles.get());
  EXPECT_EQ(Pixels(frame), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ImportFixture, IndicesBeyondAShortPaletteGetBlackEntries) {
  auto bitmap = IndexedBitmap(pf8bit, 3, 1, {kRed, kGreen});
  bitmap->ScanLine(0)[0] = 0;
  bitmap->ScanLine(0)[1] = 1;
  bitmap->ScanLine(0)[2] = 5;
  TGIFSubImage* frame = Import(bitmap.get());
  EXPECT_EQ(Pixels(frame), (std::vector<uint8_t>{0, 1, 5}));
  const std::vector<TColor> table = TableColors(frame->LocalColorTable());
  // The table grows just far enough for the highest index used: index 5 needs 6 entries, and the
  // pixel keeps its value instead of being renumbered.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[5], clBlack);
}

TEST_F(ImportFixture, UnreducedTrueColorTakesColorsInOrderOfAppearance) {
  image.ReductionMethod = reduceNone;
  const TColor row[] = {kRed, kGreen, kRed, kBlue};
  auto bitmap = TrueColorBitmap(pf24bit, 4, 1, [&](int x, int) { return row[x]; });
  TGIFSubImage* frame = Import(bitmap.get());
  // The third pixel repeats red and reuses entry 0, so blue gets entry 2 and not 3.
  EXPECT_EQ(TableColors(frame->LocalColorTable()), (std::vector<TColor>{kRed, kGreen, kBlue}));
  EXPECT_EQ(Pixels(frame), (std::vector<uint8_t>{0, 1, 0, 2}));
}

TEST_F(ImportFixture, MoreThan256ColorsUnreducedOverflowAndLeaveNoFrame) {
  image.ReductionMethod = reduceNone;
  // Pixels 0 to 255 are (x, 0, 0) and pixel 256 is (0, 1, 0), which makes 257 distinct colours,
  // one more than a GIF table holds.
  auto bitmap =
      TrueColorBitmap(pf24bit, 257, 1, [](int x, int) { return RGB(x & 0xFF, x >> 8, 0); });
  try {
    image.AddFrame(bitmap.get());
    FAIL() << "no overflow";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table overflow");
  }
  // The failed import must not leave a partly built frame in the list.
  EXPECT_EQ(image.Frames()->ItemCount(), 0);
  // Assigned into an existing frame, the failure leaves it empty rather than half filled.
  auto frame = std::make_unique<TGIFSubImage>(&image);
  EXPECT_THROW(frame->AssignFrom(bitmap.get()), GIFException);
  EXPECT_TRUE(frame->IsEmpty());
  EXPECT_EQ(frame->LocalColorTable()->ColorCount(), 0);
}

// 16- and 32-bit pictures are reduced with the image's settings: web colours map to their cube
// entries with the default web reduction.
TEST_F(ImportFixture, SixteenAndThirtyTwoBitPicturesAreReducedToTheWebPalette) {
  for (TPixelFormat format : {pf32bit, pf16bit}) {
    SCOPED_TRACE(format);
    auto bitmap = TrueColorBitmap(pf32bit, 6, 6, [](int x, int y) {
      return RGB(static_cast<uint8_t>(51 * x), static_cast<uint8_t>(51 * y), 255);
    });
    // The helper writes only 24- or 32-bit rows, so the bitmap itself converts the finished
    // picture to the format under test.
    bitmap->SetPixelFormat(format);
    TGIFImage fresh;
    TGIFSubImage* frame = fresh.Frames()->Frame(fresh.AddFrame(bitmap.get()));
    // The reduced bitmap's colour table: the 216 cube colours, padded to 256.
    EXPECT_EQ(frame->LocalColorTable()->ColorCount(), 256);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        // 5-6-5 and 5-5-5 keep the web levels' top bits, so the nearest cube entry is the same.
        EXPECT_EQ(frame->PixelAt(x, y), 36 * x + 6 * y + 5) << x << "," << y;
      }
  }
}

TEST_F(ImportFixture, AReductionThatGivesNothingIsRefusedWithAClearError) {
  image.ReductionMethod = reduceCustomPalette;  // and no palette to reduce to
  auto bitmap = TrueColorBitmap(pf24bit, 2, 2, [](int, int) { return kRed; });
  try {
    image.AddFrame(bitmap.get());
    FAIL() << "no error";
  } catch (const GIFException& e) {
    // Only part of the message is required, so text around it may change without breaking the
    // test.
    EXPECT_NE(std::string(e.what()).find("Color reduction gave no picture"), std::string::npos);
  }
  EXPECT_EQ(image.Frames()->ItemCount(), 0);
}

// A transparent bitmap: every pixel of the transparent colour takes one new black entry, named by
// a graphic control extension.
TEST_F(ImportFixture, TransparentBitmapGetsATransparentEntryAndControlExtension) {
  auto bitmap = IndexedBitmap(pf8bit, 4, 2, {kRed, kGreen, kBlue});
  // Index 1 is green, the transparent colour, and occurs in both rows; indices 0 and 2 have to
  // stay visible.
  const uint8_t rows[2][4] = {{0, 1, 2, 1}, {1, 0, 0, 2}};
  for (int y = 0; y < 2; ++y) std::memcpy(bitmap->ScanLine(y), rows[y], 4);
  bitmap->SetTransparentColor(kGreen);
  bitmap->SetTransparent(true);
  TGIFSubImage* frame = Import(bitmap.get());
  ASSERT_NE(frame->ControlExtension, nullptr);
  EXPECT_TRUE(frame->ControlExtension->TransparentFlag());
  // The index is read from the extension, not assumed, because the position of the new entry is
  // not part of what is tested.
  const int t = frame->ControlExtension->TransparentIndex();
  const std::vector<TColor> table = TableColors(frame->LocalColorTable());
  ASSERT_LT(t, static_cast<int>(table.size()));
  EXPECT_EQ(table[t], clBlack);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Visible pixels are compared by colour and not by index, since making the mask may reorder
      // the table.
      if (rows[y][x] == 1)
        EXPECT_EQ(frame->PixelAt(x, y), t);
      else
        EXPECT_EQ(table[frame->PixelAt(x, y)], (rows[y][x] == 0 ? kRed : kBlue));
    }
}

// A 32-bit picture with real alpha: the pixels of alpha 0 become the transparent colour.
TEST_F(ImportFixture, AlphaZeroPixelsOfAThirtyTwoBitPictureBecomeTransparent) {
  auto bitmap = TrueColorBitmap(pf32bit, 3, 2, [](int, int) { return RGB(255, 0, 0); });
  // Alpha is the fourth byte of a pixel: offset 3 for pixel 0, and 2 * 4 + 3 = 11 for pixel 2. All
  // pixels have the same red, so nothing but alpha can tell the transparent ones apart.
  bitmap->ScanLine(0)[3] = 0;          // (0, 0)
  bitmap->ScanLine(1)[2 * 4 + 3] = 0;  // (2, 1)
  bitmap->SetAlphaTransparency(true);
  TGIFSubImage* frame = Import(bitmap.get());
  ASSERT_NE(frame->ControlExtension, nullptr);
  const int t = frame->ControlExtension->TransparentIndex();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(frame->PixelAt(x, y) == t, (x == 0 && y == 0) || (x == 2 && y == 1)) << x << y;
}

TEST_F(ImportFixture, AMaskWithNoRoomLeftIsDropped) {
  std::vector<TColor> colors;
  // Red equals i, so all 256 colours differ, and each is used by one pixel. The table is full and
  // no entry can be freed for transparency, so the import must still succeed, as an opaque frame.
  for (int i = 0; i < 256; ++i) colors.push_back(RGB(i, 255 - i, i / 2));
  auto bitmap = IndexedBitmap(pf8bit, 256, 1, colors);
  for (int x = 0; x < 256; ++x) bitmap->ScanLine(0)[x] = static_cast<uint8_t>(x);
  bitmap->SetTransparentColor(colors[7]);
  bitmap->SetTransparent(true);
  TGIFSubImage* frame = Import(bitmap.get());
  EXPECT_EQ(frame->ControlExtension, nullptr);
  EXPECT_FALSE(frame->HasTransparency);
  EXPECT_EQ(frame->LocalColorTable()->ColorCount(), 256);
}

TEST_F(ImportFixture, NoneEmptiesTheFrameAndAPictureImportsItsGraphic) {
  auto bitmap = IndexedBitmap(pf8bit, 3, 2, {kRed, kGreen});
  TPicture picture;
  picture.SetGraphic(bitmap.get());
  image.AssignFrom(&picture);
  ASSERT_EQ(image.Frames()->ItemCount(), 1);
  TGIFSubImage* frame = image.Frames()->Frame(0);
  EXPECT_EQ(frame->FrameRect(), (TRect{0, 0, 3, 2}));
  // Assigning null clears the frame's contents but does not remove it from the image, so the same
  // pointer is used again below.
  frame->AssignFrom(nullptr);
  EXPECT_TRUE(frame->IsEmpty());
  // ReplaceBitmap imports into the existing frame.
  frame->ReplaceBitmap(bitmap.get());
  EXPECT_EQ(frame->FrameRect(), (TRect{0, 0, 3, 2}));
}

TEST_F(ImportFixture, ImportReportsConvertingProgressFromStartToEnd) {
  std::vector<std::pair<TProgressStage, int>> reports;
  image.OnProgress = [&](TObject*, TProgressStage stage, int percent, bool, const TRect&,
                         const std::string& message) {
    // Other steps may report progress through the same handler, so only the conversion's own
    // message is counted.
    if (message == "Converting...") reports.emplace_back(stage, percent);
  };
  auto bitmap = IndexedBitmap(pf8bit, 2, 70, {kRed});
  Import(bitmap.get());
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), (std::pair<TProgressStage, int>{psStarting, 0}));
  EXPECT_EQ(reports.back(), (std::pair<TProgressStage, int>{psEnding, 100}));
  // Rows 0, 32 and 64 of 70.
  EXPECT_EQ(reports.size(), 5u);
}

TEST_F(ImportFixture, ClipboardBitmapBecomesAOneFrameGif) {
  auto bitmap = IndexedBitmap(pf8bit, 3, 3, {kRed, kBlue});
  Clipboard().Assign(*bitmap);
  TGIFImage pasted;
  // The last two arguments are null, so the picture can only come from what was just put on the
  // clipboard.
  pasted.LoadFromClipboardFormat(CF_BITMAP, nullptr, nullptr);
  ASSERT_EQ(pasted.Frames()->ItemCount(), 1);
  EXPECT_EQ(pasted.Frames()->Frame(0)->FrameRect(), (TRect{0, 0, 3, 3}));
}

// An icon is drawn onto a 24-bit bitmap, reduced, and masked from its AND mask; a metafile held
// by a picture is drawn and masked where it paints nothing.
TEST_F(ImportFixture, IconsAndMetafilesAreDrawnReducedAndMaskedWhereTheyAreTransparent) {
  auto color = TrueColorBitmap(pf24bit, 4, 4, [](int x, int y) {
    return (x + y) % 2 == 0 ? RGB(255, 0, 0) : RGB(0, 0, 255);
  });
  // White in the AND mask hides a pixel and black shows it, so the whole left column is
  // transparent.
  auto andMask =
      TrueColorBitmap(pf24bit, 4, 4, [](int x, int) { return x == 0 ? clWhite : clBlack; });
  // Where the mask hides the picture, an icon's image is black.
  for (int y = 0; y < 4; ++y) std::memset(color->ScanLine(y), 0, 3);
  TIcon icon;
  icon.SetImage(*color, *andMask);

  TMetafile metafile;
  metafile.SetSize(4, 4);
  {
    // The inner block destroys the recorder before the metafile is used, because the recording is
    // finished only when its canvas goes away.
    TMetafileCanvas recorder(metafile);
    recorder.Brush.Color = RGB(255, 0, 0);
    // Right and bottom edges are exclusive, so the two rectangles fill columns 1 to 3 of all four
    // rows and leave column 0 unpainted. The icon hides the same column, which lets one loop check
    // both sources.
    recorder.FillRect(TRect{1, 0, 4, 2});
    recorder.Brush.Color = RGB(0, 0, 255);
    recorder.FillRect(TRect{1, 2, 4, 4});
  }
  TPicture picture;
  picture.SetGraphic(&metafile);

  for (TPersistent* source :
       {static_cast<TPersistent*>(&icon), static_cast<TPersistent*>(&picture)}) {
    TGIFImage gif;
    // The frame is never added to the image and stays owned here. Declared after gif, it is
    // destroyed first, while the image it was constructed with still exists.
    auto frame = std::make_unique<TGIFSubImage>(&gif);
    frame->AssignFrom(source);
    ASSERT_EQ(frame->FrameRect(), (TRect{0, 0, 4, 4}));
    ASSERT_NE(frame->ControlExtension, nullptr);
    ASSERT_TRUE(frame->ControlExtension->TransparentFlag());
    const int t = frame->ControlExtension->TransparentIndex();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        if (x == 0) {
          EXPECT_EQ(frame->PixelAt(x, y), t);
          continue;
        }
        ASSERT_NE(frame->PixelAt(x, y), t);
        // Pure red and blue are web colours: the default reduction keeps them exactly.
        const TColor shown = frame->LocalColorTable()->ColorAt(frame->PixelAt(x, y));
        // Either colour is accepted because the icon is a checkerboard and the metafile has two
        // bands; the check is that no other colour appears.
        EXPECT_TRUE(shown == RGB(255, 0, 0) || shown == RGB(0, 0, 255));
      }
  }
}

#ifdef HAVE_GIFLIB
// Copies the bytes into a vector because the stream's memory ends with the function.
std::vector<uint8_t> SavedBytes(TGIFImage& gif) {
  TMemoryStream out;
  gif.SaveToStream(out);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(p, p + out.Size());
}

// A picture of at most 256 colours, unreduced, saved and read by giflib: the colours come back
// exactly, in order of first appearance; with a mask, giflib's transparent pixels are the mask's.
TEST_F(ImportFixture, UnreducedPictureRoundTripsThroughGiflibWithItsMask) {
  // A fixed seed gives the same colours and pixels on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<TColor> palette;
  // At most 200 colours leave room for the extra transparent entry, so the masked pass cannot
  // overflow the table.
  for (int i = 0; i < 200; ++i) palette.push_back(random() & 0xFFFFFF);
  const int w = 37, h = 23;
  std::vector<TColor> pixels(w * h);
  for (TColor& c : pixels) c = palette[random() % palette.size()];
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    auto bitmap = TrueColorBitmap(pf24bit, w, h, [&](int x, int y) { return pixels[y * w + x]; });
    // Taking the colour from a pixel guarantees that it occurs, so the masked pass has at least
    // one transparent pixel.
    const TColor hidden = pixels[5];
    if (masked) {
      bitmap->SetTransparentColor(hidden);
      bitmap->SetTransparent(true);
    }
    TGIFImage gif;
    gif.ReductionMethod = reduceNone;
    gif.AddFrame(bitmap.get());
    const gif_oracle::DecodedGif decoded = gif_oracle::DecodeWithGiflib(SavedBytes(gif));
    ASSERT_EQ(decoded.Frames.size(), 1u);
    const gif_oracle::DecodedFrame& frame = decoded.Frames[0];
    EXPECT_EQ(frame.TransparentIndex >= 0, masked);
    std::vector<uint32_t> firstSeen;
    for (int i = 0; i < w * h; ++i) {
      const TColor c = pixels[i];
      // The decoder's colours have red in the high byte and a TColor has it in the low one: RGB(1,
      // 2, 3) is 0x030201 and becomes 0x010203.
      const uint32_t rgb = GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
      if (masked && c == hidden) {
        EXPECT_EQ(frame.Indices[i], frame.TransparentIndex) << i;
        continue;
      }
      // In the unmasked pass the transparent index is negative, so this holds for every pixel; in
      // the masked pass it proves that no visible pixel was hidden.
      ASSERT_NE(frame.Indices[i], frame.TransparentIndex) << i;
      EXPECT_EQ(frame.Colors[frame.Indices[i]], rgb) << i;
      if (std::find(firstSeen.begin(), firstSeen.end(), rgb) == firstSeen.end())
        firstSeen.push_back(rgb);
    }
    // Unmasked, the table is the colours in order of appearance (masking sorts it by use).
    if (!masked) {
      // Only the first entries are compared, since a GIF colour table has a power of two as its
      // length and may end in padding.
      EXPECT_EQ(
          std::vector<uint32_t>(frame.Colors.begin(), frame.Colors.begin() + firstSeen.size()),
          firstSeen);
    }
  }
}
#endif

}  // namespace

}  // namespace gif2bmp
