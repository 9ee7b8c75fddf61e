#include "platform/core/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

namespace gif2bmp {

bool TFileHandle::Close() {
  if (Descriptor_ < 0) return true;
  return ::close(std::exchange(Descriptor_, -1)) == 0;
}

TFileHandle CreateExclusive(const std::string& fileName) {
  return TFileHandle(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

bool Preallocate(const TFileHandle& file, int64_t size) {
  // Not posix_fallocate: where the file system cannot reserve blocks, that writes zeros over the
  // whole size, which is what this call is there to save.
  return ::fallocate(file.Descriptor(), 0, 0, static_cast<off_t>(size)) == 0;
}

int64_t WriteGathered(const TFileHandle& file, std::span<const std::span<const uint8_t>> parts) {
  // The system's form of the parts: on the stack for the few a caller usually has.
  constexpr size_t kOnStack = 8;
  std::array<iovec, kOnStack> few;
  std::vector<iovec> many;
  iovec* vector = few.data();
  if (parts.size() > kOnStack) {
    many.resize(parts.size());
    vector = many.data();
  }
  for (size_t i = 0; i < parts.size(); ++i)
    vector[i] = iovec{const_cast<uint8_t*>(parts[i].data()), parts[i].size()};
  return ::writev(file.Descriptor(), vector, static_cast<int>(parts.size()));
}

bool RemoveFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

uint8_t* MapZeroedPages(size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<uint8_t*>(pages);
}

void UnmapPages(uint8_t* pages, size_t size) { ::munmap(pages, size); }

// ---- TTemporaryFile

namespace {

// The signals that end a program unless it handles them: an interrupt (Ctrl-C), a termination
// request, a hang-up.
constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};

// The temporary file while it exists, for the handler: a fixed buffer, since the handler may
// only read memory (no allocation, no lock).
char gTemporaryPath[4096];
volatile sig_atomic_t gTemporaryKnown = 0;

}  // namespace

// Removes the temporary file, then lets the signal end the program as it would have.
extern "C" {
static void RemoveTemporaryAndEnd(int signal) {
  if (gTemporaryKnown) ::unlink(gTemporaryPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}
}

struct TTemporaryFile::TSignals {
  std::array<struct sigaction, kEndingSignals.size()> Before{};
  std::array<bool, kEndingSignals.size()> Installed{};
};

TTemporaryFile::TTemporaryFile(const std::string& target, TOnInterrupt onInterrupt)
    : Target_(target) {
  const std::filesystem::path path(target);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  Folder_ = folder.string();
  std::string name = ".";  // appended, not "." + name: g++ 12 warns (-Wrestrict) on the latter
  name += path.filename().string();
  name += ".XXXXXX";
  Path_ = (folder / name).string();
  if (onInterrupt == TOnInterrupt::Leave) return;
  Signals_ = std::make_unique<TSignals>();
  // Not for the signals the program ignores or handles itself.
  struct sigaction handler {};
  handler.sa_handler = RemoveTemporaryAndEnd;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &Signals_->Before[i]);
    Signals_->Installed[i] = Signals_->Before[i].sa_handler == SIG_DFL &&
                             ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
  }
}

TTemporaryFile::~TTemporaryFile() {
  if (Signals_ != nullptr) gTemporaryKnown = 0;
  if (Created_ && !Replaced_) ::unlink(Path_.c_str());
  if (Signals_ == nullptr) return;
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    if (Signals_->Installed[i]) ::sigaction(kEndingSignals[i], &Signals_->Before[i], nullptr);
}

int TTemporaryFile::Create() {
  if (Signals_ == nullptr) {
    const int fd = ::mkstemp(Path_.data());
    if (fd < 0) return errno;
    Created_ = true;
    return TakeTargetsMode(fd);
  }
  if (Path_.size() >= sizeof gTemporaryPath) return ENAMETOOLONG;
  // The signals wait until the handler knows the file's name.
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal : kEndingSignals) sigaddset(&held, signal);
  ::sigprocmask(SIG_BLOCK, &held, &before);
  const int fd = ::mkstemp(Path_.data());
  const int error = errno;
  if (fd >= 0) {
    std::memcpy(gTemporaryPath, Path_.c_str(), Path_.size() + 1);
    gTemporaryKnown = 1;
    Created_ = true;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) return error;
  return TakeTargetsMode(fd);
}

int TTemporaryFile::TakeTargetsMode(int fd) const {
  // mkstemp makes the file readable by its owner only.
  struct stat existing {};
  mode_t mode = 0;
  if (::stat(Target_.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  ::close(fd);
  return 0;
}

int TTemporaryFile::Replace() {
  if (std::rename(Path_.c_str(), Target_.c_str()) != 0) return errno;
  if (Signals_ != nullptr) gTemporaryKnown = 0;
  Replaced_ = true;
  return 0;
}

}  // namespace gif2bmp
