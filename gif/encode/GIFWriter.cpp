#include "gif/encode/GIFWriter.h"

#include <algorithm>
#include <cstring>

#include "gif/model/GIFFormat.h"
#include "platform/core/Exceptions.h"

namespace gif2bmp {

namespace {

[[noreturn]] void RaiseInvalidStreamOperation() {
  throw Exception(GIFMessage::InvalidStreamOperation);
}

}  // namespace

int64_t TGIFStream::Read(void*, int64_t) { RaiseInvalidStreamOperation(); }

int64_t TGIFStream::Write(const void*, int64_t) { RaiseInvalidStreamOperation(); }

int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { RaiseInvalidStreamOperation(); }

TGIFWriter::~TGIFWriter() {
  try {
    Finish();
  } catch (...) {
    // Reached only while another error unwinds, or when the caller skipped Finish: the first
    // error is the one worth reporting.
  }
}

int64_t TGIFWriter::Write(const void* buffer, int64_t count) {
  const int64_t asked = count;
  const auto* source = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = std::min<int64_t>(256 - BlockFill_, count);
    std::memcpy(BlockBuffer_.data() + BlockFill_, source, static_cast<size_t>(n));
    source += n;
    BlockFill_ += static_cast<int>(n);
    count -= n;
    // Set after every chunk, not once per call: bytes that follow an emitted block in the same
    // call are pending too and must not be lost at destruction.
    HasPending_ = true;
    if (BlockFill_ >= 256) EmitBlock();
  }
  return asked;
}

void TGIFWriter::EmitBlock() {
  if (BlockFill_ <= 1) {
    // An empty block would read as the terminator; nothing to emit.
    HasPending_ = false;
    return;
  }
  BlockBuffer_[0] = static_cast<uint8_t>(BlockFill_ - 1);
  Destination_->WriteBuffer(BlockBuffer_.data(), BlockFill_);
  BlockFill_ = 1;
  HasPending_ = false;
}

}  // namespace gif2bmp
