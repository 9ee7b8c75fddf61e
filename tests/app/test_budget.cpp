// gif2bmp's decode budget: the --max-memory option, files that ask for more than the budget
// refused at load or before they are drawn (one line that names the limit and how to raise it,
// no frame file), and the window emptying a picture it cannot show. Every refusal here comes
// before the memory is taken: no test allocates more than a few MiB.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppFixtures.h"
#include "app/FrameFiles.h"
#include "app/Gif2BmpProcess.h"
#include "app/Unit1.h"
#include "gif/graphic/GIFImage.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace fs = std::filesystem;
using namespace app_fixtures;
using namespace gif2bmp_process;

namespace {

// The files of the report that asked for the budget: a few dozen bytes each.
// One 65535 × 65535 frame, transparent index 3, two bytes of image data (pixel 0, then the end
// code): loading would fill 4 GiB with index 3.
std::vector<uint8_t> HugeFrames(int count) {
  GifBuilder gif;
  gif.Header(65535, 65535, 0x81);
  for (int i = 0; i < count; ++i)
    gif.GraphicControl(0x01, 0, 3).Descriptor(0, 0, 65535, 65535).Raw({2, 2, 0x4C, 0x01, 0});
  return gif.Trailer().Bytes();
}

// A 16 × 16 screen that a 1 × 1 frame at (65534, 65534) grows to 65535 × 65535.
std::vector<uint8_t> GrownScreen() {
  return GifBuilder()
      .Header(16, 16, 0x81)
      .SolidImage(0, 0, 16, 16)
      .SolidImage(65534, 65534, 1, 1)
      .Trailer()
      .Bytes();
}

// Three 1024 × 512 frames: 1.5 MiB of index buffers; drawn in the window they take 13 MiB (their
// bitmaps, the screen bitmap, the painter's three buffers and the control's surface).
std::vector<uint8_t> ThreeWide() {
  Animation a = ThreeColours();
  a.Width = 1024;
  a.Height = 512;
  return Encode(a);
}

struct BudgetCase {
  const char* Name;
  std::vector<uint8_t> (*Make)();
  std::vector<std::string> Options;
  int ExitCode;
  std::string Error;  // after "gif2bmp: ", with FILE for the file's path; empty: none
  size_t FrameFiles;
};

class Gif2BmpBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Gif2BmpBudget, RefusesWhatPassesTheLimitWithOneLineSayingHowToRaiseIt) {
  const BudgetCase& c = GetParam();
  frame_files::ScratchDir dir;
  const fs::path input = dir.Path() / "in";
  fs::create_directory(input);
  const std::string file = WriteGif(input / "file.gif", c.Make());
  std::vector<std::string> args = c.Options;
  args.insert(args.end(), {"-q", file});
  const RunResult run = RunGif2Bmp(args);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
  std::string error = c.Error;
  if (!error.empty()) error = "gif2bmp: " + error.replace(error.find("FILE"), 4, file) + "\n";
  EXPECT_EQ(run.Err, error);
  EXPECT_EQ(frame_files::FilesIn(dir.Path()).size(), c.FrameFiles);
}

constexpr const char* kRaise = " (raise it with --max-memory MIB)";

INSTANTIATE_TEST_SUITE_P(
    Gif2Bmp, Gif2BmpBudget,
    testing::Values(
        BudgetCase{"HugeFrame",
                   [] { return HugeFrames(1); },
                   {},
                   1,
                   std::string("Cannot load FILE: Image too large: 65535 x 65535 frames exceed "
                               "the 2048 MiB decode limit") +
                       kRaise,
                   0},
        BudgetCase{"HugeFrameEightTimes",
                   [] { return HugeFrames(8); },
                   {},
                   1,
                   std::string("Cannot load FILE: Image too large: 65535 x 65535 frames exceed "
                               "the 2048 MiB decode limit") +
                       kRaise,
                   0},
        BudgetCase{"ScreenGrownByAFarFrame",
                   GrownScreen,
                   {},
                   1,
                   std::string("Cannot show FILE: Image too large: drawing its 65535 x 65535 "
                               "screen exceeds the 2048 MiB decode limit") +
                       kRaise,
                   0},
        BudgetCase{"FramesOverALoweredLimit",
                   ThreeWide,
                   {"--max-memory", "1"},
                   1,
                   std::string("Cannot load FILE: Image too large: 1024 x 512 frames exceed the "
                               "1 MiB decode limit") +
                       kRaise,
                   0},
        BudgetCase{"DrawingOverALoweredLimit",
                   ThreeWide,
                   {"--max-memory", "12"},
                   1,
                   std::string("Cannot show FILE: Image too large: drawing its 1024 x 512 "
                               "screen exceeds the 12 MiB decode limit") +
                       kRaise,
                   0},
        BudgetCase{"JustEnough", ThreeWide, {"--max-memory", "13"}, 0, "", 3}),
    [](const auto& info) { return std::string(info.param.Name); });

struct OptionCase {
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  const char* Says;
};

class Gif2BmpMaxMemoryOption : public testing::TestWithParam<OptionCase> {};

TEST_P(Gif2BmpMaxMemoryOption, AnswersWithItsExitCode) {
  const RunResult run = RunGif2Bmp(GetParam().Args);
  EXPECT_EQ(run.ExitCode, GetParam().ExitCode) << run.Err;
  EXPECT_NE((run.Out + run.Err).find(GetParam().Says), std::string::npos) << run.Out << run.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Gif2Bmp, Gif2BmpMaxMemoryOption,
    testing::Values(OptionCase{"InTheHelpWithItsDefault", {"--help"}, 0, "(default: 2048)"},
                    OptionCase{"Zero", {"--max-memory", "0", "a.gif"}, 2, "--max-memory"},
                    OptionCase{"NotANumber", {"--max-memory", "lots", "a.gif"}, 2, "--max-memory"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WindowBudget, PictureItCannotShowIsEmptiedAndTheControlKeepsItsSize) {
  frame_files::ScratchDir dir;
  const std::string file = WriteGif(dir.Path() / "grown.gif", GrownScreen());
  THeadlessBackend backend;
  backend.Quiet = true;
  backend.SetOpenDialogAnswer([&](TOpenDialog&) { return std::optional(file); });
  TApplication app;
  app.Initialize();
  app.CreateForm(Form1);
  const int width = Form1->Image1->Width();
  try {
    Form1->Button1Click(Form1->Button1);
    ADD_FAILURE() << "shown";
  } catch (const GIFException& e) {
    EXPECT_EQ(e.Message, "Cannot show " + file +
                             ": Image too large: drawing its 65535 x 65535 screen exceeds the "
                             "2048 MiB decode limit");
  }
  EXPECT_EQ(CurrentGIF, nullptr);
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);
  EXPECT_EQ(Form1->Image1->Width(), width);
  app.DestroyForms();
}

}  // namespace

}  // namespace gif2bmp
