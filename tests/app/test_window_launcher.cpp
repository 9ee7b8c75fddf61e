// gif2bmp decides without its option parser whether a command line asks for the window: a file,
// --help or --version never loads Qt; no file means the window; an option it does not know goes to
// the window program, whose parser gives the same answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/WindowLauncher.h"

namespace gif2bmp {

namespace {

struct LaunchCase {
  const char* Name;
  std::vector<std::string> Args;  // after the program name
  TWindowNeed Want;
};

class WindowNeedTest : public testing::TestWithParam<LaunchCase> {};

TEST_P(WindowNeedTest, AnswersWhatTheParserWouldDo) {
  std::vector<std::string> args{"gif2bmp"};
  for (const std::string& arg : GetParam().Args) args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  EXPECT_EQ(WindowNeed(static_cast<int>(args.size()), argv.data()), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, WindowNeedTest,
    testing::Values(LaunchCase{"NoArguments", {}, TWindowNeed::Certain},
                    LaunchCase{"OneFile", {"a.gif"}, TWindowNeed::None},
                    LaunchCase{"Help", {"--help"}, TWindowNeed::None},
                    LaunchCase{"ShortHelp", {"-h"}, TWindowNeed::None},
                    LaunchCase{"Version", {"--version"}, TWindowNeed::None},
                    // The value of an option is not a file.
                    LaunchCase{"OutputWithoutFile", {"-o", "out"}, TWindowNeed::Certain},
                    LaunchCase{"OutputAndFile", {"-o", "out", "a.gif"}, TWindowNeed::None},
                    LaunchCase{"LongOptionsWithValues",
                               {"--output", "o", "--speed", "50", "--max-memory", "64", "--route",
                                "window"},
                               TWindowNeed::Certain},
                    LaunchCase{"AttachedValues",
                               {"--output=o", "--speed=50", "--max-memory=64", "--route=auto",
                                "-oDIR", "-q", "x.gif"},
                               TWindowNeed::None},
                    LaunchCase{"QuietOnly", {"--quiet"}, TWindowNeed::Certain},
                    LaunchCase{"FileAfterDoubleDash", {"--", "-odd.gif"}, TWindowNeed::None},
                    LaunchCase{"DoubleDashAlone", {"--"}, TWindowNeed::Certain},
                    LaunchCase{"UnknownOption", {"--frobnicate", "a.gif"}, TWindowNeed::Unsure},
                    LaunchCase{"ShortOptionWithDashValue", {"-o-x"}, TWindowNeed::Unsure}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace gif2bmp
