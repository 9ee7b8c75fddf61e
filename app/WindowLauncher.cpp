#include "app/WindowLauncher.h"

#include <string_view>

namespace gif2bmp {

namespace {

// The options of gif2bmp's parser (app/CommandLine.cpp) that take a value in the next argument.
bool TakesValue(std::string_view arg) {
  return arg == "-o" || arg == "--output" || arg == "--speed" || arg == "--max-memory" ||
         arg == "--route";
}

bool IsKnownOption(std::string_view arg) {
  for (std::string_view withValue : {"--output=", "--speed=", "--max-memory=", "--route="})
    if (arg.starts_with(withValue)) return true;
  // -oDIR: the short option with its value attached.
  return arg == "-q" || arg == "--quiet" ||
         (arg.starts_with("-o") && arg.size() > 2 && arg[2] != '-');
}

}  // namespace

TWindowNeed WindowNeed(int argc, char** argv) {
  bool file = false;
  bool unsure = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      file = file || i + 1 < argc;
      break;
    }
    if (arg == "-h" || arg == "--help" || arg == "--version") return TWindowNeed::None;
    if (arg.empty() || arg[0] != '-') {
      file = true;
    } else if (TakesValue(arg)) {
      ++i;
    } else if (!IsKnownOption(arg)) {
      unsure = true;
    }
  }
  if (unsure) return TWindowNeed::Unsure;
  return file ? TWindowNeed::None : TWindowNeed::Certain;
}

}  // namespace gif2bmp
