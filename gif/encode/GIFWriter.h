#pragma once
// The sub-block writer: a write-only stream that cuts the bytes written to it into GIF data
// sub-blocks (a length byte of 1 to 255, then the data) and passes them on to a destination.

#include <array>
#include <cstdint>

#include "platform/core/LittleEndian.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

// Holds the destination and the block buffer; refuses every stream operation with Exception
// "Invalid stream operation".
class TGIFStream : public TStream {
 public:
  explicit TGIFStream(TStream& destination) : Destination_(&destination) {}
  TGIFStream(const TGIFStream&) = delete;
  TGIFStream& operator=(const TGIFStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 protected:
  TStream* Destination_;  // not owned
  // Byte 0 is reserved for the length byte; bytes 1 to 255 hold the data.
  std::array<uint8_t, 256> BlockBuffer_{};
  // Next free byte of BlockBuffer_: 1 when the block is empty, 256 when it is full.
  int BlockFill_ = 1;
};

// Accepts writing: N bytes become floor(N / 255) sub-blocks of 255 bytes, each emitted as soon as
// its last byte arrives, and one shorter sub-block emitted by Finish or on destruction. It never
// writes the zero-length block terminator; the encoder writes that itself.
class TGIFWriter : public TGIFStream {
 public:
  explicit TGIFWriter(TStream& destination) : TGIFStream(destination) {}
  // Emits the partial sub-block when bytes are pending. A write error cannot leave a destructor,
  // so it is dropped here; call Finish first wherever the error must reach the caller.
  ~TGIFWriter() override;

  // Appends the bytes; always returns count.
  int64_t Write(const void* buffer, int64_t count) override;
  // Writes the buffered sub-block (length byte and data) to the destination in one write-all
  // call; raises the destination's EWriteError when it takes fewer bytes.
  void EmitBlock();
  // Emits the partial sub-block now, if any, letting a write error propagate.
  void Finish() {
    if (HasPending_) EmitBlock();
  }

  // The same as Write(&value, 1) without the virtual call: the encoders' per-byte path.
  void WriteByte(uint8_t value) {
    HasPending_ = true;
    BlockBuffer_[static_cast<size_t>(BlockFill_++)] = value;
    if (BlockFill_ >= 256) EmitBlock();
  }
  // The four bytes of value, least significant first, as four WriteByte calls would.
  void WriteWord32(uint32_t value) {
    if (BlockFill_ <= 252) {
      HasPending_ = true;
      littleendian::Put32(BlockBuffer_.data() + BlockFill_, value);
      BlockFill_ += 4;
      if (BlockFill_ >= 256) EmitBlock();
      return;
    }
    uint8_t bytes[4];
    littleendian::Put32(bytes, value);
    for (uint8_t b : bytes) WriteByte(b);
  }

 private:
  bool HasPending_ = false;  // bytes written since the last sub-block was emitted
};

}  // namespace gif2bmp
