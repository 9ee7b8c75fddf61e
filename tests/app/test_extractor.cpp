// The frame extractor's window logic (TForm1) on the headless backend: files written per frame,
// the label's count, loops, empty and transparent frames, file sizes, a second file opened while
// the first plays, and the two failures (a file that is no GIF, a frame file that cannot be
// written).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/AppFixtures.h"
#include "app/FrameFiles.h"
#include "app/Unit1.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFPainter.h"
#include "platform/threads/Messages.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

namespace gif2bmp {

namespace fs = std::filesystem;
using namespace app_fixtures;
using frame_files::FilesIn;
using frame_files::Pixel565;
using frame_files::ReadBytes;
using frame_files::To565;

namespace {

class GifEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { GIFImageStartup(); }
  void TearDown() override { GIFImageShutdown(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GifEnvironment);

constexpr uint16_t kBtnFace565 = To565(240, 240, 240);
uint16_t Colour565(uint8_t index) {
  return To565(kPalette[index][0], kPalette[index][1], kPalette[index][2]);
}

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(FrameFileName(i));
  return names;
}

class ExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Backend.Quiet = true;
    App.Initialize();
    App.CreateForm(Form1);
    Backend.SetOpenDialogAnswer([this](TOpenDialog&) { return Answer; });
  }
  void TearDown() override {
    App.DestroyForms();
    // Threaded painters end on their own threads after they retired.
    for (int i = 0; i < 500 && TGIFPainter::LiveCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(TGIFPainter::LiveCount(), 0);
  }

  // Writes the GIF outside the current directory, so that only frame files land there.
  std::string Input(const std::vector<uint8_t>& bytes, const std::string& name = "in.gif") {
    const fs::path path = Inputs.Path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path.string();
  }

  // A person presses "Open File" and the dialog answers file.
  void Open(const std::string& file) {
    Answer = file;
    PaintsAtOpen = Form1->Image1->PaintCount();
    App.Guard([] { Form1->Button1Click(Form1->Button1); });
  }

  // Runs the event loop until the first paint after opening has happened and no painter plays
  // any more, or until until() holds. False on a time-out.
  bool RunUntilDone(std::function<bool()> until = nullptr, int timeoutMs = 20000) {
    std::atomic<bool> finished{false}, timedOut{false};
    std::thread watchdog([&] {
      for (int waited = 0; waited < timeoutMs && !finished; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!finished) {
        timedOut = true;
        PostQuitMessage(0);
      }
    });
    App.OnIdle = [&] {
      const bool painted = Form1->Image1->PaintCount() > PaintsAtOpen;
      if ((until && until()) || (painted && CurrentGIF->MainPainter() == nullptr)) App.Terminate();
    };
    App.Run();
    App.OnIdle = nullptr;
    finished = true;
    watchdog.join();
    return !timedOut;
  }

  // The colour Image1 shows at (x, y) once pending paints are done.
  uint16_t Shown565(int x, int y) {
    App.ProcessMessages();
    const TColor c = Form1->Image1->Canvas().Pixels(x, y);
    return To565(GetRValue(c), GetGValue(c), GetBValue(c));
  }

  THeadlessBackend Backend;
  TApplication App;
  frame_files::ScratchDir Dir;
  frame_files::TempDir Inputs;
  std::optional<std::string> Answer;
  int PaintsAtOpen = 0;
};

// ---- how many files a GIF gives, by its loop extension

struct LoopCase {
  const char* Name;
  std::optional<uint16_t> Loop;
  bool StoppedOnSecondPass;  // the painter is stopped at frame 1 of the second pass
};

class LoopTest : public ExtractorTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, ThreeFramesGiveThreeFilesInOrder) {
  Animation a = ThreeColours();
  a.Loop = GetParam().Loop;
  Open(Input(Encode(a)));
  ASSERT_EQ(FrameTotal, 3);
  ASSERT_TRUE(RunUntilDone());

  EXPECT_EQ(FilesIn(Dir.Path()), Names(3));
  const uint8_t colours[] = {kRed, kGreen, kBlue};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Pixel565(ReadBytes(FrameFileName(i + 1)), 2, 2), Colour565(colours[i])) << i;
  EXPECT_EQ(Form1->FrameLabel->Caption(), "3/3");
  EXPECT_TRUE(Backend.Errors().empty());
  // A stopped loop keeps showing the first frame it painted again; a single pass its last one.
  EXPECT_EQ(Shown565(1, 1), Colour565(GetParam().StoppedOnSecondPass ? kRed : kBlue));
}

INSTANTIATE_TEST_SUITE_P(Extractor, LoopTest,
                         ::testing::Values(LoopCase{"NoLoopExtension", std::nullopt, false},
                                           LoopCase{"LoopCountOnePlaysOnce", 1, false},
                                           LoopCase{"LoopCountZeroLoopsForever", 0, true},
                                           LoopCase{"LoopCountTwo", 2, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- a comment after the last image makes an empty last frame that counts

TEST_F(ExtractorTest, EmptyTrailingFrameWithoutLoopStopsTheLabelOneShort) {
  Animation a = ThreeColours();
  a.TrailingComment = true;
  Open(Input(Encode(a)));
  EXPECT_EQ(FrameTotal, 4);
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(FilesIn(Dir.Path()), Names(3));
  EXPECT_EQ(Form1->FrameLabel->Caption(), "3/4");
}

TEST_F(ExtractorTest, EmptyTrailingFrameWithLoopAddsTheFirstPictureOfTheSecondPass) {
  Animation a = ThreeColours();
  a.TrailingComment = true;
  a.Loop = 0;
  Open(Input(Encode(a)));
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(FilesIn(Dir.Path()), Names(4));
  EXPECT_EQ(Pixel565(ReadBytes("000004.BMP"), 0, 0), Colour565(kRed));
  EXPECT_EQ(Form1->FrameLabel->Caption(), "4/4");
}

// ---- one frame: a still picture, no painter, no file

TEST_F(ExtractorTest, OneFrameIsShownStillAndWritesNothing) {
  Animation a;
  a.Frames = {Whole(kGreen)};
  Open(Input(Encode(a)));
  ASSERT_TRUE(RunUntilDone());
  EXPECT_TRUE(FilesIn(Dir.Path()).empty());
  EXPECT_EQ(Form1->FrameLabel->Caption(), "FrameLabel");
  EXPECT_EQ(TGIFPainter::LiveCount(), 0);
  EXPECT_EQ(Shown565(3, 3), Colour565(kGreen));
}

// ---- what the files hold: the composed picture over the window's background

TEST_F(ExtractorTest, TransparentFrameLeavesTheBackgroundAndEarlierFrames) {
  Animation a;
  Frame invisible = Whole(kRed);
  invisible.Transparent = kRed;
  a.Frames = {FrameAt(0, 0, 2, 2, kBlue), invisible};
  Open(Input(Encode(a)));
  ASSERT_TRUE(RunUntilDone());
  ASSERT_EQ(FilesIn(Dir.Path()), Names(2));
  for (const char* name : {"000001.BMP", "000002.BMP"}) {
    const auto bmp = ReadBytes(name);
    EXPECT_EQ(Pixel565(bmp, 1, 1), Colour565(kBlue)) << name;
    EXPECT_EQ(Pixel565(bmp, 3, 3), kBtnFace565) << name;
  }
}

struct SizeCase {
  uint16_t Width, Height;
  uint32_t Stride, FileSize;
};

class FileSizeTest : public ExtractorTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizeTest, FramesAreSixteenBitBitFieldFilesOfTheScreenSize) {
  Animation a = ThreeColours();
  a.Width = GetParam().Width;
  a.Height = GetParam().Height;
  Open(Input(Encode(a)));
  ASSERT_TRUE(RunUntilDone());
  const auto bmp = ReadBytes("000002.BMP");
  ASSERT_EQ(bmp.size(), GetParam().FileSize);
  using frame_files::U16;
  using frame_files::U32;
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(U32(bmp, 2), GetParam().FileSize);
  EXPECT_EQ(U32(bmp, 10), 66u);
  EXPECT_EQ(U32(bmp, 14), 40u);
  EXPECT_EQ(U32(bmp, 18), GetParam().Width);
  EXPECT_EQ(U32(bmp, 22), GetParam().Height);  // positive: bottom row first
  EXPECT_EQ(U16(bmp, 26), 1);
  EXPECT_EQ(U16(bmp, 28), 16);
  EXPECT_EQ(U32(bmp, 30), 3u);
  EXPECT_EQ(U32(bmp, 34), GetParam().Stride * GetParam().Height);
  EXPECT_EQ(U32(bmp, 46), 0u);
  EXPECT_EQ(U32(bmp, 54), 0xF800u);
  EXPECT_EQ(U32(bmp, 58), 0x07E0u);
  EXPECT_EQ(U32(bmp, 62), 0x001Fu);
  // Every pixel green, pad bytes zero.
  for (uint32_t row = 0; row < GetParam().Height; ++row) {
    const size_t at = 66 + row * GetParam().Stride;
    for (uint32_t x = 0; x < GetParam().Width; ++x)
      ASSERT_EQ(U16(bmp, at + 2 * x), Colour565(kGreen)) << row << "," << x;
    for (size_t pad = at + 2 * GetParam().Width; pad < at + GetParam().Stride; ++pad)
      ASSERT_EQ(bmp[pad], 0) << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Extractor, FileSizeTest,
                         ::testing::Values(SizeCase{100, 60, 200, 12066}, SizeCase{3, 2, 8, 82}),
                         [](const auto& info) {
                           return std::to_string(info.param.Width) + "x" +
                                  std::to_string(info.param.Height);
                         });

// ---- a second file while the first plays

TEST_F(ExtractorTest, SecondFileStopsTheFirstAndStartsAgainAtOne) {
  Animation slow;
  for (int i = 0; i < 5; ++i) slow.Frames.push_back(Whole(kWhite, 100));
  Open(Input(Encode(slow), "slow.gif"));
  ASSERT_TRUE(RunUntilDone([] { return SavedCount == 2; }));
  ASSERT_EQ(FilesIn(Dir.Path()), Names(2));

  Open(Input(Encode(ThreeColours()), "fast.gif"));
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(FilesIn(Dir.Path()), Names(3));
  EXPECT_EQ(Pixel565(ReadBytes("000001.BMP"), 0, 0), Colour565(kRed));
  EXPECT_EQ(Pixel565(ReadBytes("000002.BMP"), 0, 0), Colour565(kGreen));
  EXPECT_EQ(Form1->FrameLabel->Caption(), "3/3");
}

// ---- failures

TEST_F(ExtractorTest, FileThatIsNoGifIsReportedAndChangesNothing) {
  Open(Input(Encode(ThreeColours())));
  ASSERT_TRUE(RunUntilDone());
  fs::remove_all(Dir.Path());
  fs::create_directories(Dir.Path());

  const std::string words = "notes, not a picture\n";
  const std::string text = Input(std::vector<uint8_t>(words.begin(), words.end()), "notes.gif");
  Open(text);
  ASSERT_EQ(Backend.Errors().size(), 1u);
  EXPECT_EQ(Backend.Errors()[0], "Cannot load " + text + ": Invalid GIF signature");
  EXPECT_EQ(SavedCount, 3);
  EXPECT_EQ(FrameTotal, 3);
  EXPECT_EQ(Form1->Image1->Width(), 4);
  EXPECT_FALSE(CurrentGIF->OnFramePainted);
  ASSERT_TRUE(RunUntilDone([] { return true; }));
  EXPECT_TRUE(FilesIn(Dir.Path()).empty());
}

TEST_F(ExtractorTest, CancelledDialogChangesNothing) {
  Answer = std::nullopt;
  App.Guard([] { Form1->Button1Click(Form1->Button1); });
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);
  EXPECT_EQ(CurrentGIF, nullptr);
  EXPECT_TRUE(Backend.Errors().empty());
}

struct WriteFailure {
  const char* Name;
  void (*Arrange)(const fs::path& dir);
};

class WriteFailureTest : public ExtractorTest,
                         public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailureTest, IsReportedOnceAndThePainterIsNotLeftFrozen) {
  const std::string file = Input(Encode(ThreeColours()));
  GetParam().Arrange(Dir.Path());
  Open(file);
  ASSERT_TRUE(RunUntilDone()) << "the painter did not end";
  ASSERT_EQ(Backend.Errors().size(), 1u);
  EXPECT_NE(Backend.Errors()[0].find("Cannot write frame file"), std::string::npos);
  EXPECT_NE(Backend.Errors()[0].find("000001.BMP"), std::string::npos) << Backend.Errors()[0];
  EXPECT_EQ(SavedCount, 0);
  std::error_code ignored;
  EXPECT_FALSE(fs::exists(Dir.Path() / "000001.BMP", ignored));
}

INSTANTIATE_TEST_SUITE_P(
    Extractor, WriteFailureTest,
    ::testing::Values(
        // Root may write anywhere, but not into a directory that no longer exists.
        WriteFailure{"FolderRemoved", [](const fs::path& dir) { fs::remove_all(dir); }},
        // The file is created and then cannot be filled: nothing half-written may stay.
        WriteFailure{
            "DiskFull",
            [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "000001.BMP"); }}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace gif2bmp
