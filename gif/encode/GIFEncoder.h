#pragma once
// TGIFEncoder: the part the frame encoders share: frame geometry, the pixel walk (natural or
// interlaced row order), the LSB-first bit packer and the framing of the code stream.
// Like everything the library installs, it lives in namespace gif2bmp.

#include <cstdint>
#include <memory>

#include "gif/encode/GIFWriter.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

// Writes the table-based image data of one frame: the LZW minimum code size byte, the code
// stream as data sub-blocks, and the block terminator. An encoder serves one frame.
class TGIFEncoder {
 public:
  TGIFEncoder() = default;
  virtual ~TGIFEncoder() = default;
  TGIFEncoder(const TGIFEncoder&) = delete;
  TGIFEncoder& operator=(const TGIFEncoder&) = delete;

  // Encodes width × height pixels (rows top to bottom in natural order, also when interlaced;
  // not owned, may be null for a frame without pixels) to destination. rootBits below 2 is
  // raised to 2. Raises GIFException "Color not in color table" for a pixel not below
  // indexLimit; the destination then keeps the data written so far, without end code and
  // terminator.
  void EncodeFrame(TStream& destination, int rootBits, int width, int height, bool interlaced,
                   const uint8_t* pixels, int indexLimit);

  // Appends one code at the current width.
  virtual void PutCode(int code);
  // Sends a clear code (at the width in force) and returns the code table to its start.
  virtual void Restart();
  virtual void EncodePixels() = 0;

  // Moves the pixel walk on: true when another pixel is available at Cursor_. The caller reads
  // the pixel at Cursor_ and moves past it.
  bool AdvancePixel();

 protected:
  // The base bit packer, without the virtual call.
  void PackCode(int code) {
    PendingBits_ |= static_cast<uint64_t>(code) << PendingBitCount_;
    PendingBitCount_ += CodeBits_;
    // Whole 32-bit words go to the writer at once; WriteWholeBytes settles the rest on the way
    // out, so the bytes are those of a packer that writes every byte as it completes.
    if (PendingBitCount_ >= 32) {
      Packer_->WriteWord32(static_cast<uint32_t>(PendingBits_));
      PendingBits_ >>= 32;
      PendingBitCount_ -= 32;
    }
    if (code == EndValue_) {
      WriteWholeBytes();
      if (PendingBitCount_ > 0) {
        Packer_->WriteByte(static_cast<uint8_t>(PendingBits_));
        PendingBits_ = 0;
        PendingBitCount_ = 0;
      }
    }
  }
  // Hands every complete byte of PendingBits_ to the writer, leaving fewer than 8 bits.
  void WriteWholeBytes() {
    while (PendingBitCount_ >= 8) {
      Packer_->WriteByte(static_cast<uint8_t>(PendingBits_));
      PendingBits_ >>= 8;
      PendingBitCount_ -= 8;
    }
  }
  // The pixel just read is not below IndexLimit_: raises "Color not in color table".
  [[noreturn]] static void RaiseColorNotInTable();

  int IndexLimit_ = 0;              // every pixel value must be below it
  int RootBits_ = 0;                // the LZW minimum code size, at least 2
  TStream* Destination_ = nullptr;  // not owned
  int RasterWidth_ = 0;
  int RasterHeight_ = 0;
  bool InterlacedRows_ = false;
  const uint8_t* Pixels_ = nullptr;  // not owned
  TGIFWriter* Packer_ = nullptr;     // owned by EncodeFrame while it runs
  // Bits produced and not yet handed to the writer, oldest in the lowest bits. Up to 31 bits
  // (plus one code) wait here, so that the writer is fed whole words.
  uint64_t PendingBits_ = 0;
  int PendingBitCount_ = 0;
  bool JustCleared_ = false;  // a clear code was requested and no code has followed it yet
  int CodeBits_ = 0;          // current code width
  int StartCodeBits_ = 0;     // width after a clear code: RootBits_ + 1
  // Largest code the current width carries; 4096 (not 4095) once the width is 12, so that the
  // width never passes 12. Used by TLZWEncoder only.
  int CodeCeiling_ = 0;
  int ClearValue_ = 0;
  int EndValue_ = 0;
  int FirstFree_ = 0;  // first code a table entry can take
  const uint8_t* Cursor_ = nullptr;
  // Pixels left in the current row (interlaced) or in the whole frame. 64 bits: a 65535 × 65535
  // frame has more pixels than a 32-bit signed count holds.
  int64_t RowLeft_ = 0;
  int Row_ = 0;
  int PassIndex_ = 0;
};

}  // namespace gif2bmp
