// Drawing an image and controlling its painters: still pictures, the first RenderTo of an
// animation and the later ones, drawDirect reuse and restart, tiles, stopping and halting
// painters, and destroying or resetting an image while its painter runs.

#include <gtest/gtest.h>

#include "test_painter_support.h"

namespace gif2bmp {

namespace {

using namespace painter_test;

// Painted over a target before RenderTo, so that a pixel no frame has covered can be told from one
// that a frame or the palette has coloured.
constexpr TColor kCanvasColor = 0x123456;
const TRect kFull{0, 0, 4, 4};

class PainterControl : public PainterTest {};

// One row for each way an image ends up as a still picture. Expected follows from the frame
// chosen, because frame i is filled with palette entry i.
struct StillCase {
  const char* Name;
  int Frames;
  bool Animate;
  int StillFrame;
  TColor Expected;  // frame i has colour index i
};

// The valid range of StillFrame is 0 to Frames - 1. With three frames both 5 and -1 fall outside
// it and give frame 0, while 2 gives the last frame. The single-frame row stays still although
// Animate is true.
const StillCase kStillCases[] = {
    {"OneFrameIsStill", 1, true, -1, kPalette[0]},
    {"NotAnimatedShowsStillFrame", 3, false, 2, kPalette[2]},
    {"StillFrameOutOfRangeShowsFirst", 3, false, 5, kPalette[0]},
    {"NegativeStillFrameShowsFirst", 3, false, -1, kPalette[0]},
};

class PainterStill : public PainterTest, public testing::WithParamInterface<StillCase> {};

TEST_P(PainterStill, StillPictureIsDrawnAtOnceWithoutPainter) {
  const StillCase& row = GetParam();
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(row.Frames));
  image.SetAnimated(row.Animate);
  image.StillFrame = row.StillFrame;
  EventLog log(image);
  auto target = Target(4, 4);
  // The second round shows that the first call left no painter behind and that a repeated call
  // draws the same picture.
  for (int i = 0; i < 2; ++i) {
    image.RenderTo(target->Canvas(), kFull);
    EXPECT_EQ(target->Canvas().Pixels(1, 1), row.Expected);
    EXPECT_EQ(image.PainterRegistry().Count(), 0u);
    EXPECT_EQ(image.MainPainter(), nullptr);
  }
  EXPECT_TRUE(log.Events.empty());
  EXPECT_EQ(TGIFPainter::LiveCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PainterStill, testing::ValuesIn(kStillCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PainterControl, FirstRenderToReturnsOnceTheFirstFrameIsThereLaterOnesCopy) {
  TGIFImage image;
  // Frame 0 covers the top left quarter only: the rest of the screen bitmap is what the canvas
  // showed.
  std::vector<FrameDesc> frames = Frames(3, /*loop=*/0);
  frames[0].At = TRect{0, 0, 2, 2};
  BuildImage(image, 4, 4, frames);
  image.PlaybackSpeed = 0;  // waits before frame 1 until stopped
  EventLog log(image);
  auto target = Target(4, 4);
  target->Canvas().Brush.Color = kCanvasColor;
  target->Canvas().FillRect(kFull);

  image.RenderTo(target->Canvas(), kFull);
  TGIFPainter* painter = image.MainPainter();
  ASSERT_NE(painter, nullptr);
  EXPECT_TRUE(painter->HasPainted());
  EXPECT_TRUE(painter->Threaded());
  // Only the first two events are compared, because whether Painted@0 has already arrived when
  // RenderTo returns is left open. Forming the range needs at least two logged events, which
  // HasPainted above implies.
  EXPECT_EQ((std::vector<std::string>{log.Events.begin(), log.Events.begin() + 2}),
            (std::vector<std::string>{"Begin@0", "Paint@0"}));
  ASSERT_NE(image.ScreenBitmap(), nullptr);
  EXPECT_EQ(image.ScreenBitmap()->Width(), 4);
  EXPECT_EQ(image.ScreenBitmap()->Height(), 4);
  // The painter works on the screen bitmap, and the caller's canvas only gets a copy of it. That
  // is why the canvas can be checked right after the call and why later calls need no painter of
  // their own.
  EXPECT_EQ(painter->TargetCanvas(), &image.ScreenBitmap()->Canvas());
  EXPECT_EQ(target->Canvas().Pixels(0, 0), kPalette[0]);
  // Pixel (3,3) lies outside the 2x2 frame, so its colour shows that the bitmap was first filled
  // with what the canvas held.
  EXPECT_EQ(target->Canvas().Pixels(3, 3), kCanvasColor);

  // A later call on another canvas, twice the size: the screen bitmap stretched; no new painter.
  auto other = Target(8, 8);
  image.RenderTo(other->Canvas(), TRect{0, 0, 8, 8});
  EXPECT_EQ(image.MainPainter(), painter);
  EXPECT_EQ(image.PainterRegistry().Count(), 1u);
  // The bitmap is doubled in size, so (3,3) comes from bitmap pixel (1,1), inside frame 0, and
  // (7,7) from (3,3), outside it. The test never filled this canvas with kCanvasColor, so that
  // colour can only have come from the bitmap.
  EXPECT_EQ(other->Canvas().Pixels(3, 3), kPalette[0]);
  EXPECT_EQ(other->Canvas().Pixels(7, 7), kCanvasColor);
  EXPECT_EQ(log.Count("Begin@0"), 1);
}

TEST_F(PainterControl, FinishedAnimationKeepsItsLastPictureUntilNewOptionsRestartIt) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(2));
  image.PlaybackSpeed = -1;
  EventLog log(image);
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  // A threaded painter has its paints and events carried out on the main thread, so the test must
  // keep serving the queue or the run would never finish.
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(log.Count("End@-1"), 1);

  auto again = Target(4, 4);
  image.RenderTo(again->Canvas(), kFull);
  // The painter has retired but the bitmap remains, holding frame 1, the last one. RenderTo copies
  // it without starting a second run, so the count of Begin events below stays at 1.
  EXPECT_EQ(again->Canvas().Pixels(0, 0), kPalette[1]);
  EXPECT_EQ(image.PainterRegistry().Count(), 0u);
  EXPECT_EQ(log.Count("Begin@0"), 1);

  image.SetDrawFlags(image.DrawFlags() | drawLoopForever);
  // Changing the options drops the finished picture, and its absence makes the next RenderTo start
  // a new run.
  EXPECT_EQ(image.ScreenBitmap(), nullptr);
  // With drawLoopForever and a negative speed the run would not end by itself. Stopping at the
  // first painted frame ends it and leaves frame 0 as the picture that is checked last.
  log.Hooks["Painted"] = [](TGIFPainter& painter) { painter.RequestStop(); };
  image.RenderTo(again->Canvas(), kFull);
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(log.Count("Begin@0"), 2);
  EXPECT_EQ(again->Canvas().Pixels(0, 0), kPalette[0]);
}

TEST_F(PainterControl, DrawDirectKeepsItsPainterForTheSameRectangleAndRestartsForAnother) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  image.PlaybackSpeed = 0;
  image.SetDrawFlags(image.DrawFlags() | drawDirect);
  EventLog log(image);
  auto target = Target(8, 8);
  TCanvas& canvas = target->Canvas();

  image.RenderTo(canvas, kFull);
  TGIFPainter* first = image.MainPainter();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->TargetCanvas(), &canvas);
  // Here the test serves the queue until the first frame is there, rather than relying on RenderTo
  // to have waited for it as it does with a screen bitmap.
  ASSERT_TRUE(ServeUntil([&] { return first->HasPainted(); }));
  EXPECT_EQ(canvas.Pixels(0, 0), kPalette[0]);  // painted onto the canvas itself
  EXPECT_EQ(image.ScreenBitmap(), nullptr);

  image.RenderTo(canvas, kFull);
  EXPECT_EQ(image.MainPainter(), first);
  EXPECT_EQ(image.PainterRegistry().Count(), 1u);

  const TRect moved{4, 4, 8, 8};
  image.RenderTo(canvas, moved);
  ASSERT_NE(image.MainPainter(), nullptr);
  EXPECT_EQ(image.MainPainter()->TargetRect(), moved);
  EXPECT_EQ(image.PainterRegistry().Count(), 1u);  // the first one has retired
  ASSERT_TRUE(ServeUntil([&] { return image.MainPainter()->HasPainted(); }));
  EXPECT_EQ(canvas.Pixels(5, 5), kPalette[0]);
  // One Begin for each of the two painters. Neither ends normally: the first was stopped by the
  // new rectangle and the second is still waiting at speed 0.
  EXPECT_EQ(log.Count("Begin@0"), 2);
  EXPECT_EQ(log.Count("End@-1"), 0);
}

TEST_F(PainterControl, EmptyRectangleDrawsAndLaunchesNothing) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3));
  auto target = Target(4, 4);
  // Both ways of drawing are tried, through the screen bitmap and straight onto the canvas, since
  // each must turn the empty rectangle away by itself.
  for (DrawFlagSet flags : {kDefaultDrawFlags, DrawFlagSet(kDefaultDrawFlags | drawDirect)}) {
    image.SetDrawFlags(flags);
    // This rectangle has no width (2 to 2), while the one given to LaunchPainter below has no
    // height (0 to 0), so either side alone is enough to make it empty.
    image.RenderTo(target->Canvas(), TRect{2, 2, 2, 4});
    EXPECT_EQ(image.PainterRegistry().Count(), 0u);
    EXPECT_EQ(image.ScreenBitmap(), nullptr);
    EXPECT_EQ(image.LaunchPainter(nullptr, target->Canvas(), flags, TRect{0, 0, 4, 0}), nullptr);
  }
  EXPECT_EQ(target->Canvas().Pixels(2, 2), kBackground);
}

TEST_F(PainterControl, TilesRepeatTheScreenAtItsNaturalSize) {
  TGIFImage image;
  std::vector<FrameDesc> frames = Frames(2);
  frames[0].At = TRect{0, 0, 20, 15};
  frames[1].At = TRect{0, 0, 20, 15};
  frames[1].Color = kRed;
  BuildImage(image, 40, 30, frames);
  // Speed 0 holds the picture at frame 0, whose colour index 0 is red, so the expected pixels do
  // not depend on how far the animation has come.
  image.PlaybackSpeed = 0;
  image.SetDrawFlags(image.DrawFlags() | drawTile);
  auto target = Target(100, 50);
  image.RenderTo(target->Canvas(), TRect{0, 0, 100, 50});
  // Tiles at x = 0, 40, 80 and y = 0, 30, the last ones cut by the canvas.
  EXPECT_EQ(target->Canvas().Pixels(90, 40), kPalette[kRed]);
  EXPECT_EQ(target->Canvas().Pixels(45, 5), kPalette[kRed]);
  // Pixel (30,20) lies in the first tile but outside its frame. Were the screen stretched to
  // 100x50 instead of repeated, the frame would reach to (50,25) and cover this pixel.
  EXPECT_EQ(target->Canvas().Pixels(30, 20), kBackground);
  EXPECT_EQ(target->Canvas().Pixels(70, 20), kBackground);
}

TEST_F(PainterControl, ReleasingTheScreenBitmapStopsTheMainPainter) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  image.PlaybackSpeed = 0;
  EventLog log(image);
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  ASSERT_NE(image.MainPainter(), nullptr);
  // Waiting for the Painted event first fixes the log at one painted frame, so the comparison with
  // {0} after the release does not depend on timing.
  ASSERT_TRUE(ServeUntil([&] { return log.Painted().size() == 1; }));
  // The main painter draws onto this bitmap, so it cannot go on without it. The test serves the
  // queue afterwards and does not expect the painter to have retired by the time the call returns.
  image.ReleaseBitmap();
  EXPECT_EQ(image.ScreenBitmap(), nullptr);
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(image.MainPainter(), nullptr);
  EXPECT_EQ(log.Painted(), std::vector<int>{0});
  EXPECT_EQ(log.Count("End@-1"), 0);
}

TEST_F(PainterControl, StopMainPainterWaitsUntilItRetired) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  image.PlaybackSpeed = 0;
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  image.StopMainPainter();
  // Checked without serving the queue in between, so the call itself must have seen the painter
  // out.
  EXPECT_EQ(image.MainPainter(), nullptr);
  EXPECT_EQ(image.PainterRegistry().Count(), 0u);
  EXPECT_EQ(image.ScreenBitmap(), nullptr);
}

TEST_F(PainterControl, HaltPaintersStopsEveryPainterAndWaitsForTheThreadedOnes) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  image.PlaybackSpeed = 0;
  auto target = Target(8, 8);
  // Two painters besides the main one: one launched and waiting, one never launched.
  image.RenderTo(target->Canvas(), kFull);
  TGIFPainter* waiting =
      image.LaunchPainter(nullptr, target->Canvas(), image.DrawFlags(), TRect{4, 4, 8, 8});
  ASSERT_NE(waiting, nullptr);
  // LaunchPainter creates and registers the painter, but its run starts only here. The painter
  // made below never gets this call and still counts as the third in the registry.
  waiting->Launch();
  ASSERT_TRUE(ServeUntil([&] { return waiting->HasPainted(); }));
  ASSERT_NE(image.LaunchPainter(nullptr, target->Canvas(), image.DrawFlags(), TRect{0, 4, 4, 8}),
            nullptr);
  EXPECT_EQ(image.PainterRegistry().Count(), 3u);
  image.HaltPainters();
  // The painter that was never launched has no run whose end could remove it, so halting has to
  // take it out of the registry as well.
  EXPECT_EQ(image.PainterRegistry().Count(), 0u);
  EXPECT_EQ(image.MainPainter(), nullptr);
  EXPECT_EQ(image.ScreenBitmap(), nullptr);
}

TEST_F(PainterControl, ValidateDCStopsAtTheFirstFrameComposedOnAnythingButADisplayContext) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3));
  image.PlaybackSpeed = -1;
  image.SetDrawFlags(image.DrawFlags() | drawValidateDC);
  EventLog log(image);

  // The screen bitmap's canvas is a memory context: nothing is ever drawn.
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_TRUE(log.Painted().empty());
  EXPECT_EQ(target->Canvas().Pixels(0, 0), kBackground);

  // A display context is painted on until it is released.
  image.SetDrawFlags(image.DrawFlags() | drawDirect);
  auto surface = Target(4, 4);
  HDC display = CreateDisplayDC(surface->Handle());
  TCanvas canvas;
  canvas.SetHandle(display);
  // The context is released after frame 1 has been painted, so the check before frame 2 fails and
  // the run stops there without an End event, leaving frame 1 on the surface.
  log.Hooks["Painted"] = [&](TGIFPainter& painter) {
    if (painter.FrameIndex() == 1) ReleaseDC(nullptr, display);
  };
  image.RenderTo(canvas, kFull);
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(log.Painted(), (std::vector<int>{0, 1}));
  EXPECT_EQ(log.Count("End@-1"), 0);
  EXPECT_EQ(surface->Canvas().Pixels(0, 0), kPalette[1]);
}

// ---- operations called from inside a handler of the running painter

struct NestedCase {
  const char* Name;
  bool Threaded;
  // Called on the image from the Painted handler of frame 1, while the painter that fired it is
  // still on the stack.
  std::function<void(TGIFImage&)> Action;
};

const NestedCase kNestedCases[] = {
    {"HaltPaintersThreaded", true, [](TGIFImage& image) { image.HaltPainters(); }},
    {"HaltPaintersInCaller", false, [](TGIFImage& image) { image.HaltPainters(); }},
    {"ResetThreaded", true, [](TGIFImage& image) { image.Reset(); }},
    {"StopMainPainterThreaded", true, [](TGIFImage& image) { image.StopMainPainter(); }},
};

class PainterNested : public PainterTest, public testing::WithParamInterface<NestedCase> {};

// The painter cannot end while its own handler runs, so these return without waiting for it; it
// ends as soon as the handler has returned.
TEST_P(PainterNested, StoppingFromInsideAHandlerDoesNotWaitForItself) {
  const NestedCase& row = GetParam();
  TClockScope clock;
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  // A negative speed means no waits for a threaded painter, but in the caller it means 12 s before
  // each later frame, or 6000 steps of the 2 ms ticker. The in-caller row therefore plays at
  // normal speed.
  image.PlaybackSpeed = row.Threaded ? -1 : 100;
  if (!row.Threaded) image.SetDrawFlags(image.DrawFlags() & ~drawThreaded);
  EventLog log(image);
  log.Hooks["Painted"] = [&](TGIFPainter& painter) {
    if (painter.FrameIndex() == 1) row.Action(image);
  };
  std::unique_ptr<TClockTicker> ticker;
  // The ticker must be running before RenderTo, which plays the whole animation on this thread and
  // sleeps on a clock that nothing else would advance. Being declared after the clock, it is also
  // destroyed before it.
  if (!row.Threaded) ticker = std::make_unique<TClockTicker>(clock.Clock, 2);
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(log.Painted(), (std::vector<int>{0, 1}));
  // The missing End event tells a stopped run from one that came to its natural end.
  EXPECT_EQ(log.Count("End@-1"), 0);
  EXPECT_EQ(image.MainPainter(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, PainterNested, testing::ValuesIn(kNestedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- destruction while a painter runs

struct DestroyCase {
  const char* Name;
  int Speed;
  int ServeSteps;  // main-thread hand-offs served before the image goes
  bool Threaded = true;
  // Destroyed inside this handler ("Paint": OnFramePaint, "Painted": OnFramePainted) of frame
  // HandlerFrame; none: destroyed by the test once RenderTo has returned.
  const char* Handler = nullptr;
  int HandlerFrame = 0;
};

const DestroyCase kDestroyCases[] = {
    {"WhileThePainterWaits", 0, 0},
    {"WhileThePainterHandsOverFrames", -1, 5},
    {"RightAfterTheFirstFrame", -1, 0},
    {"FromInsideItsHandler", -1, 0, true, "Painted", 1},
    // RenderTo still waits for the first frame, serving the queue, when the handler runs.
    {"FromItsHandlerDuringTheFirstFrameWait", -1, 0, true, "Paint", 0},
    // The painter plays inside RenderTo, which is further up the stack of the handler.
    {"FromItsHandlerWithoutThread", -1, 0, false, "Painted", 0},
};

class PainterDestroy : public PainterTest, public testing::WithParamInterface<DestroyCase> {};

TEST_P(PainterDestroy, ImageGoesAndThePainterEndsWithoutTouchingIt) {
  const DestroyCase& row = GetParam();
  // A plain pointer, because the handler may have to delete the image in the middle of the run.
  // Setting it to null afterwards tells the rest of the test that the image is gone.
  auto* image = new TGIFImage;
  BuildImage(*image, 4, 4, Frames(4, /*loop=*/0));
  image->PlaybackSpeed = row.Speed;
  // This row needs no ticker: at a negative speed the first frame comes at once, and its handler
  // destroys the image before any wait begins.
  if (!row.Threaded) image->SetDrawFlags(image->DrawFlags() & ~drawThreaded);
  const bool fromHandler = row.Handler != nullptr;
  int painted = 0;
  const auto destroyAt = [&](const char* handler, TObject* sender) {
    auto* painter = static_cast<TGIFPainter*>(sender);
    if (!fromHandler || std::string(row.Handler) != handler ||
        painter->FrameIndex() != row.HandlerFrame || image == nullptr)
      return;
    delete image;
    image = nullptr;
    // The painter outlives the image here, since its handler is still running, and must already
    // have been detached from it.
    EXPECT_EQ(painter->OwnerImage(), nullptr);
  };
  image->OnFramePaint = [&](TObject* sender) { destroyAt("Paint", sender); };
  image->OnFramePainted = [&](TObject* sender) {
    // Counted before the image may go, so the frame that destroys it is included and the final
    // comparison sees only events fired later.
    ++painted;
    destroyAt("Painted", sender);
  };
  auto target = Target(4, 4);
  // In the rows that destroy during the first frame, the image is already gone when this returns,
  // so nothing below may use it unless the row has no handler.
  image->RenderTo(target->Canvas(), kFull);
  for (int i = 0; i < row.ServeSteps; ++i) CheckSynchronize(0);
  if (fromHandler) {
    ASSERT_TRUE(ServeUntil([&] { return image == nullptr; }));
  } else {
    delete image;
  }
  const int paintedAtDestruction = painted;
  // The image's registry went with it, so the end of the painter is seen from the count of live
  // painters instead. Serving the queue also gives any leftover event the chance to fire and be
  // caught by the next check.
  ASSERT_TRUE(ServeUntil([] { return TGIFPainter::LiveCount() == 0; }));
  EXPECT_EQ(painted, paintedAtDestruction);  // nothing fired after the image went
}

INSTANTIATE_TEST_SUITE_P(Rows, PainterDestroy, testing::ValuesIn(kDestroyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace gif2bmp
