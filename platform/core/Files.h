#pragma once
// Files as the operating system gives them, below the streams: a file created only where its
// name is free, blocks reserved ahead, several buffers in one write, zero-filled pages mapped in
// place, and a temporary file renamed over its target once complete, which an interrupt removes.
//
// These are the tools' fast paths and safe replacements; their failures answer false, -1 or the
// system's error number (errno), so that each caller words its own message and keeps its own
// exit status.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace gif2bmp {

// An open file, owned: closed when the handle goes.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int descriptor) : Descriptor_(descriptor) {}
  TFileHandle(TFileHandle&& other) noexcept : Descriptor_(std::exchange(other.Descriptor_, -1)) {}
  TFileHandle& operator=(TFileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      Descriptor_ = std::exchange(other.Descriptor_, -1);
    }
    return *this;
  }
  ~TFileHandle() { Close(); }

  bool IsOpen() const { return Descriptor_ >= 0; }
  int Descriptor() const { return Descriptor_; }
  // Closes the file now. False (errno says why) when the system reports a failure, such as a
  // write it had delayed; the file is closed all the same. True when nothing was open.
  bool Close();

 private:
  int Descriptor_ = -1;
};

// Creates fileName, empty, for writing (permissions 0644 less the umask), and only where the name
// is free: an existing file, link (a dangling one too), folder or device fails with EEXIST, so the
// caller never writes into what was there. Not open on failure (errno says why).
TFileHandle CreateExclusive(const std::string& fileName);

// Reserves the first size bytes of the file on disk in one request: the file is then at least size
// bytes long, zeros where nothing was written. On ext4 a large write is faster after it (the write
// does not reserve blocks a page at a time). False (errno) where the file system takes no such
// request or has no room; the caller's writes then decide.
bool Preallocate(const TFileHandle& file, int64_t size);

// Writes parts one after another at the file's position, in one system call. Answers the bytes
// written, which may be fewer than all (a full disk, a size limit: the caller compares), or -1
// (errno).
int64_t WriteGathered(const TFileHandle& file, std::span<const std::span<const uint8_t>> parts);

// Removes the name fileName (a file or a link, not a folder). False (errno) when it cannot.
bool RemoveFile(const std::string& fileName);

// size bytes of zero-filled memory with every page in place: one system call instead of a fault
// per page when the memory is first written. For blocks of a megabyte and more; small ones waste
// the rest of their last page. Raises std::bad_alloc when the system has no room.
uint8_t* MapZeroedPages(size_t size);
// Gives back what MapZeroedPages(size) answered.
void UnmapPages(uint8_t* pages, size_t size);

// A new file written under a name of its own beside its target (".NAME.XXXXXX" in the target's
// folder) and renamed over the target once complete, so that the target is never partial or half
// replaced. With TOnInterrupt::RemoveFile, until it is renamed, the signals that end a program (an
// interrupt, a hang-up, a termination request) remove it and then end the program as they would
// have; a signal the program ignores (a run under nohup) stays ignored. The handlers are in place
// for the object's life and what was there before is put back when it goes; one such object at a
// time in a process. With TOnInterrupt::Leave no handler is installed (a library writing a file
// leaves the signals to its program) and any number may exist at once.
enum class TOnInterrupt : uint8_t { RemoveFile, Leave };

class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::string& target,
                          TOnInterrupt onInterrupt = TOnInterrupt::RemoveFile);
  // Removes the file unless it replaced the target.
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Creates the file, empty, with the permissions of the existing target or, without one, those
  // a new file gets. Answers 0 or the system's error number.
  int Create();
  // Renames the file over the target. Answers 0 or the system's error number (the file is then
  // removed when the object goes).
  int Replace();

  // The folder the file is made in: the target's, "." for a bare name.
  const std::string& Folder() const { return Folder_; }
  // The file's name once created.
  const std::string& Path() const { return Path_; }

 private:
  struct TSignals;  // the handlers this object installed and those they replaced

  // Gives the new file fd the permissions Create promises and closes it; 0.
  int TakeTargetsMode(int fd) const;

  std::string Target_, Folder_, Path_;
  bool Created_ = false;
  bool Replaced_ = false;
  std::unique_ptr<TSignals> Signals_;  // none with TOnInterrupt::Leave
};

}  // namespace gif2bmp
