#pragma once
// The gif2bmp program: options, the window (no file given) or the frame extraction of each file
// given through the same window logic on the headless backend.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/StreamRoute.h"

namespace gif2bmp {

// How the frames of a file are extracted: the fast route where it gives the same files, else
// the window logic (Auto); always the window logic; the fast route or nothing (for the tests).
enum class TExtractRoute { Auto, Window, StreamOnly };
// The route the program takes unless told otherwise.
constexpr TExtractRoute kDefaultRoute = TExtractRoute::Auto;

struct TExtractOptions {
  std::string OutputDir = ".";
  // PlaybackSpeed in percent; none: every frame at once, no waits.
  std::optional<int> Speed;
  bool Quiet = false;
  // The decode budget of the images, in MiB; none: DefaultDecodeBudget as it stands.
  std::optional<uint64_t> MaxMemoryMiB;
  std::vector<std::string> Files;
  TExtractRoute Route = kDefaultRoute;
  TFrameFormat Format = TFrameFormat::Bmp;
  int PngLevel = kPngLevelDefault;
};

// Exit codes of the program.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // a GIF could not be read or a frame file could not be written
constexpr int kExitUsage = 2;

// The folder each file's frames go to: OutputDir itself for a single file; for several, a folder
// named after each file under OutputDir, with -2, -3, ... added when a name repeats.
std::vector<std::filesystem::path> InputFolders(const std::filesystem::path& outputDir,
                                                const std::vector<std::string>& files);

// Extracts the frames of every file; several files each get a folder of their own (see
// InputFolders). Answers the exit code.
int ExtractFiles(const TExtractOptions& options);

// Opens the window and runs it until it is closed. Answers the exit code (kExitUsage when the
// program was built without a window).
int RunWindow(int& argc, char** argv);

// The whole program: parses the arguments and runs the window or the extraction.
int Gif2BmpMain(int argc, char** argv);

}  // namespace gif2bmp
