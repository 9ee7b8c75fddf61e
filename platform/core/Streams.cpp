/*
 * Moves bytes between callers and memory or a POSIX descriptor through one interface, with the
 * base class building exact reads, exact writes and copies from the virtual Read, Write and Seek.
 * Short transfers come back as counts, which ReadBuffer and WriteBuffer turn into exceptions. The
 * memory streams keep one position over their data. The file stream reads ahead, so its logical
 * position lies behind the system's offset by the unread buffered bytes, and every method that
 * moves one must keep the other in step.
 */
#include "platform/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/Exceptions.h"

namespace gif2bmp {

int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  // Measuring moved the position to the end, so the caller's is put back.
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  // At most 64 KiB are held at a time: 150000 bytes go as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
  return total;
}

// ---- TMemoryStream

TMemoryStream::TMemoryStream(const void* data, size_t size)
    : Data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Seek allows a position past the end, where the remainder computed below would be negative.
  if (count <= 0 || Position_ >= Size()) return 0;
  const int64_t n = std::min<int64_t>(count, Size() - Position_);
  std::memcpy(buffer, Data_.data() + Position_, static_cast<size_t>(n));
  Position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = Position_ + count;
  // Growing also fills a gap left by a seek with zeros: 2 bytes written at position 10 of a 4-byte
  // stream give size 12, with zeros at 4 to 9.
  if (end > Size()) Data_.resize(static_cast<size_t>(end));
  std::memcpy(Data_.data() + Position_, buffer, static_cast<size_t>(count));
  Position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = Position_;
  if (origin == TSeekOrigin::soEnd) base = Size();
  // A position past the end is allowed (reads there deliver nothing); one before the start is not.
  Position_ = std::max<int64_t>(0, base + offset);
  return Position_;
}

int64_t TMemoryViewStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || Position_ >= Size_) return 0;
  const int64_t n = std::min<int64_t>(count, Size_ - Position_);
  std::memcpy(buffer, Data_ + Position_, static_cast<size_t>(n));
  Position_ += n;
  return n;
}

int64_t TMemoryViewStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = Position_;
  if (origin == TSeekOrigin::soEnd) base = Size_;
  Position_ = std::max<int64_t>(0, base + offset);
  return Position_;
}

void TMemoryStream::SetSize(int64_t size) {
  Data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  // A position inside the remaining data stays; one beyond it moves to the new end.
  Position_ = std::min(Position_, Size());
}

void TMemoryStream::Clear() {
  Data_.clear();
  Position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  // The old contents are replaced before the read, so they are gone if ReadBuffer raises.
  Data_.resize(static_cast<size_t>(size));
  source.ReadBuffer(Data_.data(), size);
  Position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(Data_.data(), static_cast<int64_t>(Data_.size()));
}

// ---- TFileStream

namespace {
constexpr size_t kReadBufferSize = 1 << 16;
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FileName_(fileName) {
  // Compared whole and first: the low two bits of fmCreate are 0, which the masks below would take
  // for fmOpenRead.
  if (mode == fmCreate) {
    Handle_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Handle_ < 0)
      throw EFCreateError(
          FormatMessage("Cannot create file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
    return;
  }
  int flags = O_RDONLY;
  if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
  if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
  Handle_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (Handle_ >= 0) {
    struct stat info {};
    if (::fstat(Handle_, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(Handle_);
      Handle_ = -1;
      // A folder can be opened for reading, so it is turned away here; errno is set after the
      // close, which could change it, for the message below.
      errno = EISDIR;
    } else {
      Size_ = info.st_size;
    }
  }
  if (Handle_ < 0)
    throw EFOpenError(
        FormatMessage("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
}

TFileStream::~TFileStream() {
  if (Handle_ >= 0) ::close(Handle_);
}

void TFileStream::DropReadBuffer() {
  // The file offset stands at the end of the buffered bytes; move it back to the logical position.
  if (BufferFill_ > BufferPos_) {
    // With 100 bytes buffered and 30 handed out, the offset moves back by 70.
    Offset_ -= static_cast<int64_t>(BufferFill_ - BufferPos_);
    ::lseek(Handle_, Offset_, SEEK_SET);
  }
  BufferPos_ = BufferFill_ = 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (BufferPos_ < BufferFill_) {
      const size_t n =
          std::min<size_t>(BufferFill_ - BufferPos_, static_cast<size_t>(count - done));
      std::memcpy(out + done, Buffer_.data() + BufferPos_, n);
      BufferPos_ += n;
      done += static_cast<int64_t>(n);
      continue;
    }
    // A large remainder is read straight into the caller's memory. The buffer is used up at this
    // point, and its window must be emptied because Seek derives the window's start from Offset_,
    // which now moves on without it.
    if (count - done >= static_cast<int64_t>(kReadBufferSize)) {
      BufferPos_ = BufferFill_ = 0;
      const ssize_t n = ::read(Handle_, out + done, static_cast<size_t>(count - done));
      if (n <= 0) break;
      Offset_ += n;
      done += n;
      continue;
    }
    // Allocated on the first small read, so a stream that only writes or reads large blocks never
    // needs it.
    if (Buffer_.empty()) Buffer_.resize(kReadBufferSize);
    const ssize_t n = ::read(Handle_, Buffer_.data(), Buffer_.size());
    if (n <= 0) break;
    Offset_ += n;
    BufferPos_ = 0;
    BufferFill_ = static_cast<size_t>(n);
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The bytes must land at the logical position, not after the read-ahead, and the buffer could
  // hold what is about to be overwritten.
  DropReadBuffer();
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Handle_, in + done, static_cast<size_t>(count - done));
    // An interrupted call wrote nothing and is repeated; other failures end the loop, and the
    // bytes already written still count in Offset_ and Size_.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  Offset_ += done;
  Size_ = std::max(Size_, Offset_);
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The logical position is the file offset less the buffered bytes not yet handed out. Targets
  // inside the buffered window (the readers step back over single bytes) only move in the buffer.
  const int64_t bufferStart = Offset_ - static_cast<int64_t>(BufferFill_);
  const int64_t current = Offset_ - static_cast<int64_t>(BufferFill_ - BufferPos_);
  int64_t target = 0;
  if (origin == TSeekOrigin::soBeginning) target = offset;
  if (origin == TSeekOrigin::soCurrent) target = current + offset;
  if (origin == TSeekOrigin::soEnd) target = Size() + offset;
  if (target < 0) target = 0;  // as the memory stream: no position before the start
  // With 65536 bytes buffered from the file's start and 10 handed out, a step back by 1 only sets
  // BufferPos_ to 9. A target equal to Offset_ also fits: the buffer then counts as used up and
  // the next read continues from there.
  if (BufferFill_ > 0 && target >= bufferStart && target <= Offset_) {
    BufferPos_ = static_cast<size_t>(target - bufferStart);
    return target;
  }
  BufferPos_ = BufferFill_ = 0;
  const off_t result = ::lseek(Handle_, target, SEEK_SET);
  // When the system refuses the move, Offset_ keeps its value and is what the caller gets.
  if (result >= 0) Offset_ = result;
  return Offset_;
}

void TFileStream::SetSize(int64_t size) {
  size = std::max<int64_t>(0, size);
  const int64_t position = Position();
  // Buffered bytes might lie beyond the new end, so they are dropped before the cut.
  DropReadBuffer();
  if (::ftruncate(Handle_, size) != 0)
    throw EWriteError(
        FormatMessage("Cannot resize file \"%s\". %s", FileName_.c_str(), std::strerror(errno)));
  Size_ = size;
  // Resizing leaves the file offset alone, so a position beyond the new end has to be moved here.
  if (position > size) Seek(size, TSeekOrigin::soBeginning);
}

}  // namespace gif2bmp
