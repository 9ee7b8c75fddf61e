#pragma once
// Running an outside program from a test (ImageMagick as an oracle): what it printed on its
// standard output, and whether ImageMagick is there at all.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gif2bmp {

// The standard output of the shell command; empty when it could not be started.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline bool HaveImageMagick() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

}  // namespace gif2bmp
