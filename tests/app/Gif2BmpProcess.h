#pragma once
// gif2bmp run as a separate process, as a user runs it: its exit code or signal, and what it
// wrote on stdout and stderr.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameFiles.h"

namespace gif2bmp {

namespace gif2bmp_process {

struct RunResult {
  bool TimedOut = false;
  int Signal = 0;     // the signal that ended the program, or 0
  int ExitCode = -1;  // when it exited
  std::string Out, Err;
};

inline std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs gif2bmp with args; kills it after timeoutMs. Sanitizer reports exit with 86, so that they
// cannot pass for the program's own exit code 1.
inline RunResult RunGif2Bmp(const std::vector<std::string>& args, int timeoutMs = 60000) {
  const frame_files::TempDir logDir;
  const std::filesystem::path& logs = logDir.Path();
  const pid_t child = fork();
  if (child == 0) {
    freopen((logs / "out").c_str(), "w", stdout);
    freopen((logs / "err").c_str(), "w", stderr);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      const std::string value = std::string(old ? old : "") + (old ? ":" : "") + "exitcode=86";
      setenv(name, value.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(GIF2BMP_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(GIF2BMP_EXE, argv.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  for (int waited = 0;; waited += 5) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (waited > timeoutMs) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!result.TimedOut && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (!result.TimedOut && WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  result.Out = Slurp(logs / "out");
  result.Err = Slurp(logs / "err");
  return result;
}

inline std::string WriteGif(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  return path.string();
}

}  // namespace gif2bmp_process

}  // namespace gif2bmp
