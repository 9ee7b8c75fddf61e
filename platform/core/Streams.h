#pragma once
// Byte streams: the abstract TStream with read, write, write-all, seek, position and size, and the
// two concrete streams the library uses, an in-memory stream and a file stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gif2bmp {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were delivered (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new absolute position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Reads exactly count bytes or raises EReadError "Stream read error".
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly count bytes or raises EWriteError "Stream write error" (write-all).
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (all of it from its start when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable stream in memory. Its contents may also be handed in whole (LoadFromBytes) to read a
// GIF that is already in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(const void* data, size_t size);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(Data_.size()); }

  void SetSize(int64_t size);
  void Clear();
  const uint8_t* Memory() const { return Data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return Data_; }
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 private:
  std::vector<uint8_t> Data_;
  int64_t Position_ = 0;
};

// Open modes of TFileStream.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyWrite = 0x0020;

// A file on disk. fmCreate creates or truncates; the open modes need an existing file. Reads are
// served from an internal buffer so that the byte-sized reads of the GIF readers stay cheap.
// The size is taken once at open and then kept by the stream's own writes and SetSize, so Size()
// costs no system call (the decoder asks for it once per sub-block); a change made to the file
// through another handle meanwhile is not seen.
// Share modes are accepted and have no effect: POSIX files have no share-deny locks.
// Reads a buffer the caller keeps (for as long as the stream is used) without copying it; writes
// deliver nothing.
class TMemoryViewStream : public TStream {
 public:
  TMemoryViewStream(const void* data, size_t size)
      : Data_(static_cast<const uint8_t*>(data)), Size_(static_cast<int64_t>(size)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return Size_; }

 private:
  const uint8_t* Data_;
  int64_t Size_;
  int64_t Position_ = 0;
};

class TFileStream : public TStream {
 public:
  // Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError "Cannot open file
  // \"%s\". %s" with the system's reason.
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return Size_; }
  // Cuts the file to size bytes or extends it with zeros; a position past the new end moves to
  // the end, as in the memory stream. Raises EWriteError with the system's reason on failure.
  void SetSize(int64_t size);
  const std::string& FileName() const { return FileName_; }

 private:
  void DropReadBuffer();

  std::string FileName_;
  int Handle_ = -1;
  std::vector<uint8_t> Buffer_;
  size_t BufferPos_ = 0;   // next unread byte of Buffer_
  size_t BufferFill_ = 0;  // valid bytes in Buffer_
  int64_t Offset_ = 0;     // the operating system's file offset: just past the buffered bytes
  int64_t Size_ = 0;       // the file's size, kept by Write and SetSize
};

}  // namespace gif2bmp
