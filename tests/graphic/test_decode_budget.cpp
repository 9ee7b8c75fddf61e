// The decode budget of TGIFImage: its default, AssignFrom copying it, frames refused at load
// before their buffers exist (and what a refused load leaves), and draws refused before any
// bitmap is made, counted byte for byte as the draw makes its buffers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "support/FilledBitmap.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

constexpr TRect kFull{0, 0, 10, 10};

// Packed fields of a graphic control extension.
constexpr uint8_t kKeep = disposeKeep << 2;
constexpr uint8_t kPrevious = disposePrevious << 2;
constexpr uint8_t kTransparent = 0x01;

// A 10 × 10 screen with frames of 10 × 10 (100 bytes of index buffer each), each behind a
// graphic control extension with the packed flags given (transparent index 0); lead bytes of
// junk come first, so that loading starts in the middle of the stream.
TMemoryStream TenByTen(int frames, uint8_t control = kKeep, int lead = 0) {
  GifBuilder gif;
  for (int i = 0; i < lead; ++i) gif.Byte(0xEE);
  gif.Header(10, 10, 0x81);
  for (int i = 0; i < frames; ++i) gif.GraphicControl(control, 0, 0).SolidImage(0, 0, 10, 10);
  gif.Trailer();
  TMemoryStream stream;
  stream.Write(gif.Bytes().data(), static_cast<int64_t>(gif.Bytes().size()));
  stream.SetPosition(lead);
  return stream;
}

std::string LoadError(TGIFImage& image, TStream& stream) {
  try {
    image.LoadFromStream(stream);
  } catch (const GIFException& e) {
    return e.what();
  }
  return "";
}

TEST(DecodeBudget, NewImagesTakeTheProcessDefaultOfTwoGiB) {
  EXPECT_EQ(TGIFImage().DecodeBudget(), uint64_t{2048} << 20);
  const uint64_t standard = DefaultDecodeBudget;
  DefaultDecodeBudget = 12345;
  TGIFImage image;
  DefaultDecodeBudget = standard;
  EXPECT_EQ(image.DecodeBudget(), 12345u);
  EXPECT_EQ(TGIFImage().DecodeBudget(), standard);
}

TEST(DecodeBudget, AssignFromCopiesItBeforeTheFrames) {
  TGIFImage source;
  source.SetDecodeBudget(250);
  TMemoryStream in = TenByTen(2);
  source.LoadFromStream(in);
  TGIFImage copy;
  copy.SetDecodeBudget(50);  // too small for one frame: the source's budget must apply
  copy.AssignFrom(&source);
  EXPECT_EQ(copy.DecodeBudget(), 250u);
  EXPECT_EQ(copy.Frames()->ItemCount(), 2);
  EXPECT_EQ(copy.HeldPixelBytes(), 200u);
}

// ---- loading

struct LoadCase {
  const char* Name;
  uint64_t Budget;
  int FramesKept;
  std::string Error;
  bool RenderOnLoad = false;  // each frame's bitmap (100 bytes) is made as it is read
};

class LoadBudget : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadBudget, FramesPassingItAreRefusedBeforeTheirBuffersExist) {
  const LoadCase& c = GetParam();
  const bool standard = RenderFramesOnLoad;
  RenderFramesOnLoad = c.RenderOnLoad;
  TGIFImage image;  // new images take the process-wide setting
  RenderFramesOnLoad = standard;
  EXPECT_EQ(image.RendersFramesOnLoad(), c.RenderOnLoad);
  image.SetDecodeBudget(c.Budget);
  TMemoryStream in = TenByTen(3, kKeep, /*lead=*/5);
  EXPECT_EQ(LoadError(image, in), c.Error);
  // A refused load is a failed load: the frames read before stay, the stream is set back.
  EXPECT_EQ(image.Frames()->ItemCount(), c.FramesKept);
  EXPECT_EQ(image.HeldPixelBytes(), 100u * c.FramesKept);
  for (int i = 0; i < c.FramesKept; ++i) {
    EXPECT_NE(image.Frames()->Frame(i)->PixelData(), nullptr);
    EXPECT_EQ(image.Frames()->Frame(i)->HasCachedBitmap(), c.RenderOnLoad);
  }
  EXPECT_EQ(in.Position(), c.Error.empty() ? in.Size() : 5);
  image.Reset();
  EXPECT_EQ(image.HeldPixelBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    DecodeBudget, LoadBudget,
    testing::Values(LoadCase{"EveryFrameWithin", 300, 3, ""},
                    LoadCase{"ThirdFramePasses", 299, 2,
                             "Image too large: 10 x 10 frames exceed the 299 bytes decode limit"},
                    LoadCase{"FirstFramePasses", 99, 0,
                             "Image too large: 10 x 10 frames exceed the 99 bytes decode limit"},
                    LoadCase{"LimitInMiB", uint64_t{1} << 20, 3, ""},
                    // The bitmaps count with the index buffers, as when the image is drawn.
                    LoadCase{"EveryFrameRenderedWithin", 600, 3, "", true},
                    LoadCase{"ThirdBitmapPasses", 599, 2,
                             "Image too large: 10 x 10 frames exceed the 599 bytes decode limit",
                             true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DecodeBudget, HugeFrameWithTwoBytesOfDataIsRefusedNotFilled) {
  // 65535 × 65535 with transparent index 3: the load would fill 4 GiB with 3.
  GifBuilder gif;
  gif.Header(65535, 65535, 0x81).GraphicControl(0x01, 0, 3).Descriptor(0, 0, 65535, 65535);
  gif.Raw({2, 2, 0x4C, 0x01, 0}).Trailer();
  TGIFImage image;
  TMemoryStream in = gif.Stream();
  EXPECT_EQ(LoadError(image, in),
            "Image too large: 65535 x 65535 frames exceed the 2048 MiB decode limit");
  EXPECT_EQ(image.HeldPixelBytes(), 0u);
}

// ---- drawing

struct DrawCase {
  const char* Name;
  DrawFlagSet Flags;  // never threaded: the painter plays inside RenderTo
  int Frames;
  uint8_t Control;  // packed flags of each frame's graphic control extension
  uint64_t Needs;   // index buffers + frame bitmaps (and masks) + 4 bytes a pixel per screen buffer
};

class DrawBudget : public testing::TestWithParam<DrawCase> {};

TEST_P(DrawBudget, RefusedOneByteShortBeforeAnythingIsMade) {
  const DrawCase& c = GetParam();
  TGIFImage image;
  TMemoryStream in = TenByTen(c.Frames, c.Control);
  image.LoadFromStream(in);
  image.SetDrawFlags(c.Flags);
  image.PlaybackSpeed = 100000;  // a painter without a thread waits out the delays, scaled
  auto target = FilledBitmap(10, 10, clWhite);

  image.SetDecodeBudget(c.Needs - 1);
  EXPECT_THROW(image.CheckDrawBudget(), GIFException);
  try {
    image.RenderTo(target->Canvas(), kFull);
    ADD_FAILURE() << "drawn over the budget";
  } catch (const GIFException& e) {
    EXPECT_EQ(e.Message, "Image too large: drawing its 10 x 10 screen exceeds the " +
                             std::to_string(c.Needs - 1) + " bytes decode limit");
  }
  EXPECT_EQ(image.ScreenBitmap(), nullptr);
  EXPECT_EQ(image.PainterRegistry().Count(), 0u);
  for (int i = 0; i < c.Frames; ++i) EXPECT_FALSE(image.Frames()->Frame(i)->HasCachedBitmap());

  image.SetDecodeBudget(c.Needs);
  EXPECT_NO_THROW(image.CheckDrawBudget());
  EXPECT_NO_THROW(image.RenderTo(target->Canvas(), kFull));
}

constexpr DrawFlagSet kPlain = kDefaultDrawFlags & ~drawThreaded;

INSTANTIATE_TEST_SUITE_P(
    DecodeBudget, DrawBudget,
    testing::Values(
        // The frame's bitmap only: drawn straight onto the canvas.
        DrawCase{"OneFrameStill", kPlain, 1, kKeep, 100 + 100},
        DrawCase{"StillFrameOfAnAnimation", kPlain & ~drawAnimate, 2, kKeep, 200 + 100},
        // Every frame's bitmap, the screen bitmap, and the painter's underlay, back buffer and
        // scratch copy (erasing each loop restores the background, transparently).
        DrawCase{"AnimationOnTheScreenBitmap", kPlain, 2, kKeep, 200 + 200 + 400 + 3 * 400},
        // A mask of 10 rows of one 16-bit word each per frame.
        DrawCase{"TransparentFramesWithTheirMasks", kPlain, 2, kKeep | kTransparent,
                 200 + 2 * (100 + 20) + 400 + 3 * 400},
        DrawCase{"AnimationRestoringNothing", kPlain & ~drawEraseEachLoop, 2, kKeep,
                 200 + 200 + 400},
        DrawCase{"AnimationRestoringPrevious", kPlain & ~drawEraseEachLoop, 2, kPrevious,
                 200 + 200 + 400 + 2 * 400},
        // No screen bitmap; the painter's buffers are of the drawn rectangle.
        DrawCase{"AnimationDrawnDirect", kPlain | drawDirect, 2, kKeep, 200 + 200 + 3 * 400}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DecodeBudget, StillBitmapOfTheScreenIsCountedBeforeItIsMade) {
  TGIFImage image;
  TMemoryStream in = TenByTen(2);
  image.LoadFromStream(in);
  // The first frame covers the screen: its bitmap and an 8-bit copy of it.
  image.SetDecodeBudget(200 + 100 + 100 - 1);
  EXPECT_THROW(image.AcquireBitmap(), GIFException);
  EXPECT_EQ(image.ScreenBitmap(), nullptr);
  image.SetDecodeBudget(200 + 100 + 100);
  EXPECT_NE(image.AcquireBitmap(), nullptr);
}

}  // namespace

}  // namespace gif2bmp
