// The image on the clipboard: the "GIF Image" format carries the whole GIF stream beside the
// platform's bitmap form, and reading it back gives the same image.

#include <gtest/gtest.h>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Picture.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

// Takes a GIF image through the clipboard and back. Each test gets a fresh, empty image after
// GIFImageStartup has run. The round trip fills it from a stream built in memory and reads both
// forms back; the other tests leave it empty to check refused loads and a save without data.
struct ClipboardFixture : ::testing::Test {
  void SetUp() override { GIFImageStartup(); }
  TGIFImage image;
  void Load(const GifBuilder& gif) {
    TMemoryStream in = gif.Stream();
    image.LoadFromStream(in);
  }
};

TEST_F(ClipboardFixture, GifFormatAndBitmapFormatRoundTrip) {
  GifBuilder gif;
  gif.Header(3, 2, 0x81).SolidImage(0, 0, 3, 2).SolidImage(1, 0, 2, 2).Trailer();
  Load(gif);
  Clipboard().Assign(image);
  ASSERT_NE(GIFClipboardFormat, 0u);
  EXPECT_TRUE(Clipboard().HasFormat(GIFClipboardFormat));
  EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));

  TPicture picture;
  Clipboard().AssignTo(picture);
  // Both formats are on offer, so the cast shows that the picture took the GIF one; another
  // graphic class gives null.
  auto* copy = dynamic_cast<TGIFImage*>(picture.Graphic());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Frames()->ItemCount(), 2);
  // TRect holds edges, not sizes: left 1 plus width 2 gives right 3, top 0 plus height 2 gives
  // bottom 2.
  EXPECT_EQ(copy->Frames()->Frame(1)->FrameRect(), (TRect{1, 0, 3, 2}));

  // The bitmap form is the still picture of the image.
  TBitmap bitmap;
  Clipboard().Open();
  bitmap.LoadFromClipboardFormat(CF_BITMAP, Clipboard().GetAsHandle(CF_BITMAP), nullptr);
  Clipboard().Close();
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Canvas().Pixels(2, 1), image.AcquireBitmap()->Canvas().Pixels(2, 1));
}

TEST_F(ClipboardFixture, OtherFormatsAndMissingDataAreRefused) {
  Clipboard().Open();
  Clipboard().Clear();
  Clipboard().Close();
  const uint32_t other = RegisterClipboardFormat("Something Else");
  THandle block = GlobalAlloc(GMEM_MOVEABLE, 4);
  // A real block under a foreign format, then the right format with a null handle: either fault
  // alone must be refused.
  for (auto [format, data] : {std::pair{other, block}, {GIFClipboardFormat, THandle{nullptr}}}) {
    try {
      image.LoadFromClipboardFormat(format, data, nullptr);
      FAIL() << format;
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), "Unsupported clipboard format");
    }
  }
  // The block was never put on the clipboard, so the test still owns it.
  GlobalFree(block);
}

TEST_F(ClipboardFixture, AnEmptyImageOffersNothing) {
  uint32_t format = 0;
  THandle data = nullptr;
  HPALETTE palette = nullptr;
  image.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(data, nullptr);
}

}  // namespace

}  // namespace gif2bmp
