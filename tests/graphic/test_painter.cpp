// The animation painter: event order and counts, passes and loop extensions, stop requests and
// frame choices from handlers, empty frames, errors, composition by disposal method, and the
// frame waits at several speeds on a manual clock, with a thread and in the caller.

#include <gtest/gtest.h>

#include "support/NiceValue.h"
#include "test_painter_support.h"

namespace gif2bmp {

namespace {

using namespace painter_test;

// Where the painter runs: on a thread of its own, or inside RenderTo (then time is moved on by a
// ticker, since the painter sleeps on the thread that would move it).
struct Mode {
  const char* Name;
  bool Threaded;
};
const Mode kModes[] = {{"Threaded", true}, {"InCaller", false}};

// Stops a painter whose run would not end by itself after this many painted frames.
constexpr int kEndlessCap = 12;

class PainterRun : public PainterTest, public testing::WithParamInterface<Mode> {
 protected:
  // Plays the image on a fresh target at a negative speed (no frame waits for a threaded
  // painter) and serves the queue until its painter has retired.
  void Play(TGIFImage& image, DrawFlagSet add = 0, DrawFlagSet remove = 0) {
    image.PlaybackSpeed = -1;
    DrawFlagSet flags = static_cast<DrawFlagSet>((image.DrawFlags() | add) & ~remove);
    flags = GetParam().Threaded ? flags | drawThreaded : flags & ~drawThreaded;
    image.SetDrawFlags(static_cast<DrawFlagSet>(flags));
    std::unique_ptr<TClockTicker> ticker;
    if (!GetParam().Threaded) ticker = std::make_unique<TClockTicker>(Clock_.Clock, 1000);
    Target_ = Target(image.LogicalWidth(), image.LogicalHeight());
    image.RenderTo(Target_->Canvas(), TRect{0, 0, image.LogicalWidth(), image.LogicalHeight()});
    ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
    EXPECT_EQ(image.MainPainter(), nullptr);
  }

  // The threaded runs have no ticker: a wait would hang them, so they also show that a negative
  // speed never waits.
  TClockScope Clock_;
  std::unique_ptr<TBitmap> Target_;
};

TEST_P(PainterRun, EventsOfTwoPassesComeInOrderWithTheirFrameIndex) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(2, /*loop=*/2));
  EventLog log(image);
  Play(image);
  const std::vector<std::string> expected = {"Begin@0",   "Paint@0",   "Painted@0", "Paint@1",
                                             "Painted@1", "Restart@0", "Paint@0",   "Painted@0",
                                             "Paint@1",   "Painted@1", "End@-1"};
  EXPECT_EQ(log.Events, expected);
}

struct LoopCase {
  const char* Name;
  std::vector<FrameDesc> Frames;
  DrawFlagSet Add = 0;
  DrawFlagSet Remove = 0;
  std::vector<int> ThreadedPainted;  // capped at kEndlessCap frames
  std::vector<int> InCallerPainted;
};

std::vector<FrameDesc> LoopOnFrame(int frames, int at, int count) {
  std::vector<FrameDesc> descs = Frames(frames);
  descs[static_cast<size_t>(at)].Loop = count;
  return descs;
}

std::vector<FrameDesc> EmptyThird() {
  std::vector<FrameDesc> descs = Frames(4, /*loop=*/2);
  descs[2].Empty = true;
  return descs;
}

const std::vector<int> kEndless3 = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};

const LoopCase kLoopCases[] = {
    {"NoLoopExtensionPlaysOnce", Frames(3), 0, 0, {0, 1, 2}, {0, 1, 2}},
    {"LoopCountOnePlaysOnce", Frames(3, 1), 0, 0, {0, 1, 2}, {0, 1, 2}},
    {"LoopCountThreePlaysThrice",
     Frames(3, 3),
     0,
     0,
     {0, 1, 2, 0, 1, 2, 0, 1, 2},
     {0, 1, 2, 0, 1, 2, 0, 1, 2}},
    {"LoopCountZeroIsEndlessOnlyWithAThread", Frames(3, 0), 0, 0, kEndless3, {0, 1, 2}},
    {"LaterPassesStartAtTheLoopExtension",
     LoopOnFrame(5, 2, 0),
     0,
     0,
     {0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 2},
     {0, 1, 2, 3, 4}},
    {"LoopForeverRepeatsWithoutLoopExtension", Frames(3), drawLoopForever, 0, kEndless3, kEndless3},
    {"LoopForeverWithoutLoopPlaysOnce",
     Frames(3, 3),
     drawLoopForever,
     drawLoop,
     {0, 1, 2},
     {0, 1, 2}},
    {"WithoutLoopOptionTheExtensionIsIgnored", Frames(3, 3), 0, drawLoop, {0, 1, 2}, {0, 1, 2}},
    {"EmptyFrameEndsEveryPass", EmptyThird(), 0, 0, {0, 1, 0, 1}, {0, 1, 0, 1}},
};

class PainterLoops : public PainterTest,
                     public testing::WithParamInterface<std::tuple<Mode, LoopCase>> {};

TEST_P(PainterLoops, PassesFollowLoopExtensionAndOptions) {
  const auto& [mode, row] = GetParam();
  TClockScope clock;
  TGIFImage image;
  BuildImage(image, 4, 4, row.Frames);
  EventLog log(image);
  log.Hooks["Painted"] = [&](TGIFPainter& painter) {
    if (static_cast<int>(log.Painted().size()) == kEndlessCap) painter.RequestStop();
  };
  image.PlaybackSpeed = -1;
  DrawFlagSet flags = static_cast<DrawFlagSet>((image.DrawFlags() | row.Add) & ~row.Remove);
  image.SetDrawFlags(mode.Threaded ? flags | drawThreaded : flags & ~drawThreaded);
  std::unique_ptr<TClockTicker> ticker;
  if (!mode.Threaded) ticker = std::make_unique<TClockTicker>(clock.Clock, 1000);
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), TRect{0, 0, 4, 4});
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));

  const std::vector<int>& expected = mode.Threaded ? row.ThreadedPainted : row.InCallerPainted;
  EXPECT_EQ(log.Painted(), expected);
  const bool ended = static_cast<int>(expected.size()) < kEndlessCap;
  EXPECT_EQ(log.Count("End@-1"), ended ? 1 : 0);
  EXPECT_EQ(log.Count("Begin@0"), 1);
  // Every pass after the first one announces itself once.
  int passStarts = 0;
  for (size_t i = 1; i < expected.size(); ++i) passStarts += expected[i] < expected[i - 1];
  int restarts = 0;
  for (const auto& e : log.Events) restarts += e.rfind("Restart@", 0) == 0;
  EXPECT_EQ(restarts, passStarts);
  EXPECT_EQ(log.Count("Paint@0") + log.Count("Paint@1") + log.Count("Paint@2") +
                log.Count("Paint@3") + log.Count("Paint@4"),
            static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Rows, PainterLoops,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kLoopCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" +
                                  std::get<1>(info.param).Name;
                         });

TEST_P(PainterRun, StopFromFramePaintedEndsAtOnceWithoutFurtherEvents) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  EventLog log(image);
  log.Hooks["Painted"] = [](TGIFPainter& painter) {
    if (painter.FrameIndex() == 1) {
      painter.RequestStop();
      painter.RequestStop();  // harmless again
    }
  };
  Play(image);
  const std::vector<std::string> expected = {"Begin@0", "Paint@0", "Painted@0", "Paint@1",
                                             "Painted@1"};
  EXPECT_EQ(log.Events, expected);
  // Frame 1 (green, index 1) is the last picture.
  ASSERT_NE(image.ScreenBitmap(), nullptr);
  EXPECT_EQ(image.ScreenBitmap()->Canvas().Pixels(0, 0), kPalette[kGreen]);
}

TEST_P(PainterRun, FramePaintedHandlerChoosesTheNextFrame) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3));
  EventLog log(image);
  bool jumped = false;
  log.Hooks["Painted"] = [&](TGIFPainter& painter) {
    if (painter.FrameIndex() == 2 && !jumped) {
      jumped = true;
      painter.SetFrameIndex(0);
    }
  };
  Play(image);
  EXPECT_EQ(log.Painted(), (std::vector<int>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(log.Count("Restart@0"), 0);  // still the same pass
  EXPECT_EQ(log.Count("End@-1"), 1);
}

TEST_P(PainterRun, HandlerErrorEndsTheRunAndReachesTheMainThread) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  EventLog log(image);
  log.Hooks["Painted"] = [](TGIFPainter& painter) {
    if (painter.FrameIndex() == 1) throw EInvalidGraphic("handler failed");
  };
  std::vector<std::string> warnings;
  image.OnWarningMessage = [&](TObject* sender, WarningSeverity severity,
                               const std::string& message) {
    // The sender is the painter, alive only during the call.
    EXPECT_NE(dynamic_cast<TGIFPainter*>(sender), nullptr);
    EXPECT_EQ(severity, severityWarning);
    EXPECT_TRUE(IsMainThread());
    warnings.push_back(message);
  };
  if (GetParam().Threaded) {
    // No caller to raise it to: the image's warning handler gets it, on the main thread.
    Play(image);
    EXPECT_EQ(warnings, std::vector<std::string>{"handler failed"});
  } else {
    EXPECT_THROW(Play(image), EInvalidGraphic);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(image.PainterRegistry().Count(), 0u);
  }
  EXPECT_EQ(log.Painted(), (std::vector<int>{0, 1}));
  EXPECT_EQ(log.Count("End@-1"), 0);
  EXPECT_EQ(image.MainPainter(), nullptr);
}

// Rendering reports progress to the image's handler and fills the frames' caches, which belong to
// the main thread: a threaded painter has its frames rendered there, through the queue, like its
// paints and events.
TEST_P(PainterRun, FramesAreRenderedOnTheMainThread) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3));
  int rendered = 0;
  image.OnProgress = [&](TObject*, TProgressStage stage, int, bool, const TRect&,
                         const std::string& message) {
    if (message != GIFMessage::Rendering || stage != psStarting) return;
    EXPECT_TRUE(IsMainThread());
    ++rendered;
  };
  Play(image);
  EXPECT_EQ(rendered, 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, PainterRun, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.Name); });

using PainterInCaller = PainterTest;

TEST_F(PainterInCaller, QuitMessageEndsThePainterAndStaysQueued) {
  TClockScope clock;
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3));
  image.SetDrawFlags(image.DrawFlags() & ~drawThreaded);
  EventLog log(image);
  log.Hooks["Painted"] = [](TGIFPainter&) { PostQuitMessage(7); };
  auto target = Target(4, 4);
  {
    TClockTicker ticker(clock.Clock, 2);
    image.RenderTo(target->Canvas(), TRect{0, 0, 4, 4});
  }
  EXPECT_EQ(log.Painted(), std::vector<int>{0});
  EXPECT_EQ(log.Count("End@-1"), 0);
  TMessage message;
  ASSERT_TRUE(PeekMessage(message, true));
  EXPECT_EQ(message.Msg, WM_QUIT);
  EXPECT_EQ(message.WParam, 7);
}

// The image's PainterPriority is the priority of the painter's thread (its nice value, see
// TThread::SetPriority); a stop asks for normal again, which the system grants only with the
// privilege to raise a priority.
using PainterThread = PainterTest;

TEST_F(PainterThread, RunsAtThePainterPriorityAndAStopAsksForNormal) {
  TGIFImage image;
  BuildImage(image, 4, 4, Frames(3, /*loop=*/0));
  image.PlaybackSpeed = -1;
  image.PainterPriority = tpLowest;
  const int base = CurrentThreadNice();  // what the painter's thread inherits
  EventLog log(image);
  int running = 0, stopped = 0;
  log.Hooks["Painted"] = [&](TGIFPainter& painter) {
    EXPECT_EQ(painter.Priority(), tpLowest);
    const int id = painter.SystemThreadID();
    running = NiceOf(id);
    painter.RequestStop();
    stopped = NiceOf(id);
  };
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), TRect{0, 0, 4, 4});
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(log.Painted(), std::vector<int>{0});
  EXPECT_EQ(running, std::min(base + 10, 19));
  EXPECT_EQ(stopped, NiceAfterAsking(base, running, 0));
}

// ---- composition

struct Probe {
  int X, Y;
};

struct ComposeCase {
  const char* Name;
  std::vector<FrameDesc> Frames;
  DrawFlagSet Remove = 0;
  std::vector<Probe> Probes;
  // For every painted frame, the colour of each probe on the painter's target.
  std::vector<std::vector<TColor>> Expected;
};

constexpr TColor R = kPalette[kRed], G = kPalette[kGreen], B = kPalette[kBlue],
                 W = kPalette[kWhite], Bg = kBackground;

FrameDesc F(TRect at, uint8_t color, uint8_t disposal, int transparent = -1, int loop = -1) {
  FrameDesc desc;
  desc.At = at;
  desc.Color = color;
  desc.Disposal = disposal;
  desc.Transparent = transparent;
  desc.Loop = loop;
  return desc;
}

const TRect kFull{0, 0, 4, 4}, kTopLeft{0, 0, 2, 2}, kBottomRight{2, 2, 4, 4}, kCorner{3, 3, 4, 4},
    kTopRightPixel{3, 0, 4, 1};

const ComposeCase kComposeCases[] = {
    {"KeptFramesPileUp",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 1), F(kCorner, kBlue, 0)},
     0,
     {{0, 0}, {3, 3}},
     {{R, R}, {G, R}, {G, B}}},
    {"BackgroundDisposalBringsBackWhatTheTargetShowed",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 2), F(kCorner, kBlue, 1)},
     0,
     {{0, 0}, {3, 3}},
     {{R, R}, {G, R}, {Bg, B}}},
    {"WithoutTransparencyBackgroundIsTheBackdrop",
     {F(kFull, kBlue, 1), F(kTopLeft, kGreen, 2), F(kCorner, kWhite, 1)},
     drawTransparent,
     {{0, 0}},
     {{B}, {G}, {R}}},  // the GIF's background: index 0, red
    {"PreviousDisposalAfterAKeptFrameVanishes",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 3), F(kCorner, kBlue, 1)},
     0,
     {{0, 0}, {3, 3}},
     {{R, R}, {G, R}, {R, B}}},
    {"PreviousDisposalAfterBackgroundDisposal",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 2), F(kBottomRight, kBlue, 3),
      F(kTopRightPixel, kWhite, 1)},
     0,
     {{0, 0}, {3, 3}, {3, 0}},
     {{R, R, R}, {G, R, R}, {Bg, B, R}, {Bg, R, W}}},
    {"ReservedDisposalKeepsTheFrame",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 5), F(kCorner, kBlue, 7)},
     0,
     {{0, 0}, {3, 3}},
     {{R, R}, {G, R}, {G, B}}},
    {"WithoutBuffersFramesAreDrawnOnTheTarget",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 5), F(kCorner, kBlue, 0)},
     drawEraseEachLoop,
     {{0, 0}, {3, 3}},
     {{R, R}, {G, R}, {G, B}}},
    {"ReservedDisposalThenPreviousDrawsOnTheTarget",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 6), F(kBottomRight, kBlue, 3),
      F(kTopRightPixel, kWhite, 1)},
     drawEraseEachLoop,
     {{0, 0}, {3, 3}},
     {{R, R}, {G, R}, {G, B}, {G, R}}},
    {"TransparentPixelsShowWhatIsBeneath",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 1, kGreen)},
     0,
     {{0, 0}},
     {{R}, {R}}},
    {"OpaqueWithoutTransparencyOption",
     {F(kFull, kRed, 1), F(kTopLeft, kGreen, 1, kGreen)},
     drawTransparent,
     {{0, 0}},
     {{R}, {G}}},
    {"EraseEachLoopRestoresFrameZerosAreaAtEveryPass",
     {F(kTopLeft, kGreen, 1, kGreen, /*loop=*/2), F(kFull, kBlue, 1)},
     0,
     {{0, 0}},
     {{Bg}, {B}, {Bg}, {B}}},
    {"WithoutEraseEachLoopFrameZeroLandsOnTheLastPicture",
     {F(kTopLeft, kGreen, 2, kGreen, /*loop=*/2), F(kFull, kBlue, 1)},
     drawEraseEachLoop,
     {{0, 0}},
     {{Bg}, {B}, {B}, {B}}},
    // Frame 0 is to vanish again, but its area is erased first: it must be drawn on the erased
    // picture, not on the target that still shows the last pass.
    {"EraseEachLoopAlsoUnderAFrameToBeUndone",
     {F(kTopLeft, kGreen, 3, kGreen, /*loop=*/2), F(kFull, kBlue, 1)},
     0,
     {{0, 0}, {3, 3}},
     {{Bg, Bg}, {B, B}, {Bg, B}, {B, B}}},
};

class PainterCompose : public PainterTest, public testing::WithParamInterface<ComposeCase> {};

TEST_P(PainterCompose, TargetShowsTheComposedPictureAfterEveryFrame) {
  const ComposeCase& row = GetParam();
  TGIFImage image;
  BuildImage(image, 4, 4, row.Frames);
  image.PlaybackSpeed = -1;
  image.SetDrawFlags(static_cast<DrawFlagSet>(image.DrawFlags() & ~row.Remove));
  EventLog log(image);
  std::vector<std::vector<TColor>> seen;
  log.Hooks["Painted"] = [&](TGIFPainter& painter) {
    std::vector<TColor> colors;
    for (const Probe& p : row.Probes) colors.push_back(painter.TargetCanvas()->Pixels(p.X, p.Y));
    seen.push_back(colors);
  };
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  ASSERT_TRUE(ServeUntil([&] { return image.PainterRegistry().Count() == 0; }));
  EXPECT_EQ(seen, row.Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PainterCompose, testing::ValuesIn(kComposeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- waits

// Three frames with delays of 10, 0 and 2 units and an endless loop.
std::vector<FrameDesc> TimedFrames(uint16_t d0 = 10, uint16_t d1 = 0, uint16_t d2 = 2) {
  std::vector<FrameDesc> frames = Frames(3, /*loop=*/0);
  frames[0].Delay = d0;
  frames[1].Delay = d1;
  frames[2].Delay = d2;
  return frames;
}

struct SpeedCase {
  const char* Name;
  int Speed;
  std::vector<uint32_t> Waits;  // before frames 1, 2 and frame 0 of the second pass
};

const SpeedCase kSpeedCases[] = {
    {"Normal", 100, {120, 120, 36}},  // 12 ms a unit; 0 counts as 10, 2 is raised to 3
    {"Double", 200, {60, 60, 18}},
    {"Half", 50, {240, 240, 72}},
};

class PainterWaits : public PainterTest, public testing::WithParamInterface<SpeedCase> {
 protected:
  // With the painter waiting on the clock: the frame comes exactly when the clock reaches the
  // end of the wait, not one millisecond earlier.
  void ExpectWait(const EventLog& log, uint32_t ms) {
    ASSERT_TRUE(ServeUntilWaiting(Clock_.Clock));
    const size_t painted = log.PaintTimes.size();
    Clock_.Clock.Advance(ms - 1);
    ASSERT_TRUE(ServeUntilWaiting(Clock_.Clock));
    EXPECT_EQ(log.PaintTimes.size(), painted) << "came before " << ms << " ms";
    Clock_.Clock.Advance(1);
    ASSERT_TRUE(ServeUntil([&] { return log.PaintTimes.size() == painted + 1; }))
        << "did not come at " << ms << " ms";
  }
  TClockScope Clock_;
};

TEST_P(PainterWaits, ThreadedWaitsAreDelayUnitsScaledBySpeed) {
  TGIFImage image;
  BuildImage(image, 4, 4, TimedFrames());
  image.PlaybackSpeed = GetParam().Speed;
  EventLog log(image);
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  EXPECT_EQ(log.PaintTimes.size(), 1u);  // the first frame at once
  for (uint32_t wait : GetParam().Waits) ExpectWait(log, wait);
  EXPECT_EQ(log.Painted(), (std::vector<int>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Speeds, PainterWaits, testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

using PainterOverrun = PainterWaits;

TEST_F(PainterOverrun, HalfOfTheTimeSpentOutsideTheWaitComesOffTheNextWait) {
  TGIFImage image;
  BuildImage(image, 4, 4, TimedFrames(10, 10, 10));
  EventLog log(image);
  // Every painted frame costs 40 ms of handler time: 20 ms come off each 120 ms wait.
  log.Hooks["Painted"] = [&](TGIFPainter&) { Clock_.Clock.Advance(40); };
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  ExpectWait(log, 100);
  ExpectWait(log, 100);
}

TEST_F(PainterOverrun, SpeedZeroShowsTheFirstFrameAndWaitsUntilStopped) {
  TGIFImage image;
  BuildImage(image, 4, 4, TimedFrames());
  image.PlaybackSpeed = 0;
  EventLog log(image);
  auto target = Target(4, 4);
  image.RenderTo(target->Canvas(), kFull);
  ASSERT_TRUE(ServeUntilWaiting(Clock_.Clock));
  Clock_.Clock.Advance(24 * 3600 * 1000);
  ASSERT_TRUE(ServeUntilWaiting(Clock_.Clock));
  EXPECT_EQ(log.Painted(), std::vector<int>{0});
  image.HaltPainters();  // the stop request ends the wait at once
  EXPECT_EQ(image.PainterRegistry().Count(), 0u);
  EXPECT_EQ(log.Painted(), std::vector<int>{0});
  EXPECT_EQ(log.Count("End@-1"), 0);
}

struct CallerWaitCase {
  const char* Name;
  int Speed;
  std::vector<uint16_t> Delays;
  std::vector<uint32_t> Gaps;  // from the start to frame 0, then between frames
};

const CallerWaitCase kCallerWaitCases[] = {
    // One unit before the first frame; 2000 units are cut to 1000 (12 s).
    {"Normal", 100, {10, 2000, 10}, {12, 120, 12000}},
    {"Double", 200, {10, 10, 10}, {6, 60, 60}},
    {"Half", 50, {10, 10, 10}, {24, 240, 240}},
    // The first frame at once, then 12 s before each frame whatever its delay.
    {"Zero", 0, {10, 10}, {0, 12000}},
    {"Negative", -1, {3, 3}, {0, 12000}},
};

class PainterCallerWaits : public PainterTest,
                           public testing::WithParamInterface<CallerWaitCase> {};

TEST_P(PainterCallerWaits, WaitsInTheCallerSleepOnTheClock) {
  const CallerWaitCase& row = GetParam();
  TClockScope clock;
  TGIFImage image;
  std::vector<FrameDesc> frames = Frames(static_cast<int>(row.Delays.size()));
  for (size_t i = 0; i < frames.size(); ++i) frames[i].Delay = row.Delays[i];
  BuildImage(image, 4, 4, frames);
  image.PlaybackSpeed = row.Speed;
  image.SetDrawFlags(image.DrawFlags() & ~drawThreaded);
  EventLog log(image);
  auto target = Target(4, 4);
  const uint32_t start = TimeGetTime();
  {
    // Steps of 2 ms meet every deadline of these rows exactly.
    TClockTicker ticker(clock.Clock, 2);
    image.RenderTo(target->Canvas(), kFull);
  }
  EXPECT_EQ(log.Count("End@-1"), 1);
  std::vector<uint32_t> gaps;
  uint32_t previous = start;
  for (uint32_t t : log.PaintTimes) {
    gaps.push_back(t - previous);
    previous = t;
  }
  EXPECT_EQ(gaps, row.Gaps);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PainterCallerWaits, testing::ValuesIn(kCallerWaitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace gif2bmp
