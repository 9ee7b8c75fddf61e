// The gif2bmp program as a user runs it: options and exit codes, one folder per file, the still
// picture of a one-frame GIF, and every corpus file (expected frames exactly; errors with their
// message; damaged files without a crash or a hang).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppFixtures.h"
#include "app/FrameFiles.h"
#include "app/Gif2BmpProcess.h"
#include "support/Corpus.h"

namespace gif2bmp {

namespace corpus {
// Test names already say which file; failures print its path.
inline void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.path; }
}  // namespace corpus

namespace fs = std::filesystem;
using namespace app_fixtures;
using frame_files::FilesIn;
using namespace gif2bmp_process;

namespace {

// ---- options and exit codes

struct UsageCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  const char* Says;  // in the output or the error output
};

class Gif2BmpUsage : public ::testing::TestWithParam<UsageCase> {};

// Both streams are searched as one text, so a row doesn't say which of them carries the words; the
// exit code is what separates help from a refusal.
TEST_P(Gif2BmpUsage, AnswersWithItsExitCode) {
  const RunResult run = RunGif2Bmp(GetParam().Args);
  EXPECT_EQ(run.ExitCode, GetParam().ExitCode) << run.Err;
  EXPECT_NE((run.Out + run.Err).find(GetParam().Says), std::string::npos) << run.Out << run.Err;
}

// No a.gif is written for these rows. Exit code 2 therefore means the options were refused, while
// a file that cannot be opened gives 1, as in the last row.
INSTANTIATE_TEST_SUITE_P(
    Gif2Bmp, Gif2BmpUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, "Usage: gif2bmp"},
        UsageCase{"Version", {"--version"}, 0, "gif2bmp 0."},
        UsageCase{"UnknownOption", {"--frobnicate", "a.gif"}, 2, "frobnicate"},
        UsageCase{"SpeedZero", {"--speed", "0", "a.gif"}, 2, "--speed"},
        UsageCase{"SpeedNotANumber", {"--speed", "fast", "a.gif"}, 2, "--speed"},
        UsageCase{"UnknownFormat", {"--format", "tiff", "a.gif"}, 2, "--format"},
        UsageCase{"PngLevelPastNine", {"--png-level", "10", "a.gif"}, 2, "--png-level"},
        UsageCase{"MissingFile", {"-q", "/nonexistent/a.gif"}, 1, "/nonexistent/a.gif"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Gif2Bmp, FileThatIsNoGifExitsOneWithWhatWhichAndWhy) {
  frame_files::ScratchDir dir;
  const std::string words = "notes, not a picture\n";
  const std::string text =
      WriteGif(dir.Path() / "notes.gif", std::vector<uint8_t>(words.begin(), words.end()));
  const fs::path out = dir.Path() / "out";
  const RunResult run = RunGif2Bmp({"-o", out.string(), text});
  EXPECT_EQ(run.ExitCode, 1);
  // The whole error output is compared, final line break included, so a second message or a
  // changed path would fail here.
  EXPECT_EQ(run.Err, "gif2bmp: Cannot load " + text + ": Invalid GIF signature\n");
  EXPECT_TRUE(FilesIn(out).empty());
}

TEST(Gif2Bmp, SeveralFilesGetAFolderEachAndOneFrameGivesItsStillPicture) {
  frame_files::ScratchDir dir;
  Animation still;
  still.Frames = {Whole(kBlue)};
  const std::string a = WriteGif(dir.Path() / "three.gif", Encode(ThreeColours()));
  const std::string b = WriteGif(dir.Path() / "still.gif", Encode(still));
  // The folder "out" is relative and is looked up under dir below, so this needs the program to
  // run with the scratch directory as its current one. Each input's subfolder is its file name
  // without the extension: three.gif goes to out/three.
  const RunResult run = RunGif2Bmp({"-q", "-o", "out", a, b});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "");  // -q
  EXPECT_EQ(FilesIn(dir.Path() / "out" / "three"),
            (std::vector<std::string>{"000001.BMP", "000002.BMP", "000003.BMP"}));
  // Stops the test here when the file is missing, because the next lines read its pixels.
  ASSERT_EQ(FilesIn(dir.Path() / "out" / "still"), std::vector<std::string>{"000001.BMP"});
  const auto bmp = frame_files::ReadBytes(dir.Path() / "out" / "still" / "000001.BMP");
  EXPECT_EQ(frame_files::Pixel565(bmp, 1, 1), frame_files::To565(0, 0, 255));
}

TEST(Gif2Bmp, PngLevelChangesTheFilesSizeNotItsPixels) {
  frame_files::ScratchDir dir;
  const std::string gif = WriteGif(dir.Path() / "three.gif", Encode(ThreeColours()));
  // The level doubles as the name of the output folder, which keeps the two runs' files apart for
  // the comparison below. With a single input the frames lie directly in that folder, without a
  // subfolder for the file.
  for (const char* level : {"0", "9"}) {
    const RunResult run =
        RunGif2Bmp({"-q", "--format", "png", "--png-level", level, "-o", level, gif});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(FilesIn(dir.Path() / level),
              (std::vector<std::string>{"000001.png", "000002.png", "000003.png"}));
  }
  for (const char* name : {"000001.png", "000002.png", "000003.png"}) {
    const auto stored = frame_files::ReadBytes(dir.Path() / "0" / name);
    const auto packed = frame_files::ReadBytes(dir.Path() / "9" / name);
    // Level 0 stores the data uncompressed and level 9 packs it hardest, so equal sizes would mean
    // the option had no effect.
    EXPECT_GT(stored.size(), packed.size()) << name;
    const auto a = frame_files::ReadRgbaPng(stored), b = frame_files::ReadRgbaPng(packed);
    // Both results must hold a picture before they are dereferenced below.
    ASSERT_TRUE(a && b) << name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel buffers.
    EXPECT_TRUE(a->Bytes == b->Bytes) << name;
  }
}

TEST(Gif2Bmp, PlaysAtTheSpeedAsked) {
  frame_files::ScratchDir dir;
  Animation slow = ThreeColours();
  for (Frame& f : slow.Frames) f.Delay = 25;  // 300 ms each at 100 %
  const std::string file = WriteGif(dir.Path() / "slow.gif", Encode(slow));
  // Taken after the GIF is written, so only the program's run is timed, and on a clock that never
  // steps back. Only a lower bound is checked: a busy machine can lengthen the run but not shorten
  // the waits.
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = RunGif2Bmp({"-q", "--speed", "100", file});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(FilesIn(dir.Path()).size(), 4u);  // the GIF and three frames
  // Two waits between three frames; without --speed there are none.
  EXPECT_GE(elapsed, std::chrono::milliseconds(500));
}

// ---- every corpus file

class Gif2BmpCorpus : public ::testing::TestWithParam<corpus::Entry> {};

// A hang, a crash and a sanitizer report are ruled out first, so that each fails with its own
// message whatever the entry expects. The entry then picks one of three checks: "tolerate" accepts
// success or a plain failure and looks at no frames, "error" wants exit code 1 and the entry's
// note within the message, and anything else must succeed and match the stored hashes.
TEST_P(Gif2BmpCorpus, GivesWhatTheCorpusExpects) {
  const corpus::Entry& entry = GetParam();
  frame_files::ScratchDir dir;
  const RunResult run = RunGif2Bmp({"-q", (corpus::Dir() / entry.path).string()}, 120000);
  ASSERT_FALSE(run.TimedOut) << "hangs";
  ASSERT_EQ(run.Signal, 0) << "crashed: " << run.Err;
  ASSERT_NE(run.ExitCode, 86) << "sanitizer report:\n" << run.Err;
  if (entry.expect == "tolerate") {
    EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << run.ExitCode << run.Err;
    return;
  }
  if (entry.expect == "error") {
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find(entry.note), std::string::npos) << run.Err;
    return;
  }
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // Keyed by the frame column's text, which must be the six-digit number built in the loop below.
  std::map<std::string, std::string> expected;
  for (auto& row : corpus::ReadTable("refhashes.tsv"))
    if (row["path"] == entry.path) expected[row["frame"]] = row["sha256_bmp_pixel_data"];
  for (int n = 1; n <= entry.pictures; ++n) {
    char frame[16];
    // Picture 7 gives "000007", used both as the key into expected and as the file's stem,
    // 000007.BMP. Sixteen bytes hold any int with its terminator.
    std::snprintf(frame, sizeof frame, "%06d", n);
    EXPECT_EQ(frame_files::PixelDataSha256(dir.Path() / (std::string(frame) + ".BMP")),
              expected[frame])
        << frame;
  }
}

// Without the corpus the list is empty and no corpus test is generated, instead of each one
// failing on a missing file.
std::vector<corpus::Entry> CorpusEntries() {
  return corpus::Available() ? corpus::Entries() : std::vector<corpus::Entry>{};
}

INSTANTIATE_TEST_SUITE_P(Corpus, Gif2BmpCorpus, ::testing::ValuesIn(CorpusEntries()),
                         [](const auto& info) {
                           // A path such as "a/b-1.gif" becomes "a_b_1_gif", since the framework
                           // takes only letters, digits and underscores. Two paths that differ
                           // only in punctuation would collide, and duplicate names are rejected.
                           std::string name = info.param.path;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
// Needed for the empty list: GoogleTest otherwise reports a parameterized suite without instances
// as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Gif2BmpCorpus);

}  // namespace

}  // namespace gif2bmp
