#include "gif/encode/GIFEncoder.h"

#include <memory>

#include "gif/model/GIFItem.h"

namespace gif2bmp {

void TGIFEncoder::RaiseColorNotInTable() { RaiseGIFError(GIFMessage::ColorNotInTable); }

void TGIFEncoder::EncodeFrame(TStream& destination, int rootBits, int width, int height,
                              bool interlaced, const uint8_t* pixels, int indexLimit) {
  Destination_ = &destination;
  RootBits_ = rootBits < 2 ? 2 : rootBits;  // 1-bit codes would leave no room for clear and end
  RasterWidth_ = width;
  RasterHeight_ = height;
  InterlacedRows_ = interlaced;
  Pixels_ = pixels;
  IndexLimit_ = indexLimit;
  StartCodeBits_ = RootBits_ + 1;
  WriteOneByte(destination, static_cast<uint8_t>(RootBits_));
  CodeBits_ = StartCodeBits_;
  CodeCeiling_ = (1 << CodeBits_) - 1;
  ClearValue_ = 1 << RootBits_;
  EndValue_ = ClearValue_ + 1;
  FirstFree_ = ClearValue_ + 2;
  PendingBits_ = 0;
  PendingBitCount_ = 0;
  RowLeft_ = interlaced ? int64_t{width} : int64_t{width} * height;
  Row_ = 0;
  PassIndex_ = 0;

  // On failure the writer still emits what it holds (its destructor), so the destination keeps
  // every complete byte of the codes sent; only end code and terminator are missing.
  TGIFWriter packer(destination);
  Packer_ = &packer;
  try {
    if (Pixels_ != nullptr && RasterHeight_ > 0 && RasterWidth_ > 0) EncodePixels();
    PutCode(EndValue_);
  } catch (...) {
    try {
      WriteWholeBytes();
    } catch (...) {
      // A failing destination: keep the first error.
    }
    Packer_ = nullptr;
    throw;
  }
  packer.Finish();
  Packer_ = nullptr;
  WriteOneByte(destination, 0);
}

void TGIFEncoder::PutCode(int code) { PackCode(code); }

void TGIFEncoder::Restart() {
  JustCleared_ = true;
  PutCode(ClearValue_);
}

bool TGIFEncoder::AdvancePixel() {
  if (--RowLeft_ > 0) return true;
  if (!InterlacedRows_) return false;
  RowLeft_ = RasterWidth_;
  Row_ += kInterlaceStep[PassIndex_];
  while (Row_ >= RasterHeight_ && PassIndex_ < kInterlacePasses - 1)
    Row_ = kInterlaceFirstRow[++PassIndex_];
  if (Row_ >= RasterHeight_) return false;
  Cursor_ = Pixels_ + static_cast<int64_t>(Row_) * RasterWidth_;
  return true;
}

}  // namespace gif2bmp
