/*
 * Turns the blocks after the header into frames and back. The loader peeks at one byte to choose
 * between frame, trailer and unknown block, then steps back so that whoever reads next sees the
 * block whole. Progress is reported after each frame, and an exception from there removes that
 * frame again.
 */
#include "gif/model/GIFImageList.h"

#include "gif/frames/GIFSubImage.h"
#include <cstdlib>

#include "gif/graphic/GIFImage.h"

// Adding half the divisor before dividing rounds: 2 * 100 / 3 becomes (200 + 1) / 3 = 67. A zero
// divisor yields -1, and a * b itself must fit in 64 bits.
int MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  const int64_t product = a * b;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = (std::abs(product) + std::abs(c) / 2) / std::abs(c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

TGIFSubImage* TGIFImageList::Frame(int index) const {
  // The cast is unchecked, so the list may hold nothing but TGIFSubImage items.
  return static_cast<TGIFSubImage*>(ItemAt(index));
}

namespace {
// Skips 0 bytes between blocks; false at the end of the stream.
bool NextBlockByte(TStream& stream, uint8_t& b) {
  do {
    if (stream.Read(&b, 1) != 1) return false;
  } while (b == 0);
  return true;
}
}  // namespace

void TGIFImageList::LoadFromStream(TStream& stream, TObject* parent) {
  auto* image = dynamic_cast<TGIFImage*>(parent);
  if (image == nullptr) throw EInvalidCast();
  uint8_t b = 0;
  if (!NextBlockByte(stream, b)) return;
  while (b != 0x3B) {
    stream.Seek(-1, TSeekOrigin::soCurrent);
    if (b != 0x21 && b != 0x2C) {
      ReportWarning(severityWarning, "Unknown GIF block type");
      return;
    }
    // A frame that fails to load or report is destroyed, which takes it out of the list again.
    auto frame = std::make_unique<TGIFSubImage>(image);
    // Append leaves frame null, so this pointer is the handler's only way to reach a listed frame;
    // before that, frame still owns it and unwinding destroys it.
    TGIFSubImage* loaded = frame.get();
    try {
      loaded->LoadFromStream(stream);
      Append(std::move(frame));
      const int64_t size = stream.Size();
      image->ReportProgress(this, psRunning, MulDiv(stream.Position(), 100, size > 0 ? size : 1),
                            RenderFramesOnLoad, TRect{}, "Loading...");
    } catch (...) {
      if (frame == nullptr) delete loaded;  // appended: its destructor detaches it
      throw;
    }
    // A stream that ends without a trailer is a normal end: the frames read so far stay.
    if (!NextBlockByte(stream, b)) return;
  }
  // Puts the trailer byte back for TGIFTrailer::LoadFromStream to consume.
  stream.Seek(-1, TSeekOrigin::soCurrent);
}

void TGIFImageList::SaveToStream(TStream& stream) {
  const int count = ItemCount();
  for (int i = 0; i < count; ++i) {
    Frame(i)->SaveToStream(stream);
    OwnerImage()->ReportProgress(this, psRunning, MulDiv(i + 1, 100, count), false, TRect{},
                                 "Saving...");
  }
}

void TGIFTrailer::SaveToStream(TStream& stream) { WriteOneByte(stream, 0x3B); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
  uint8_t b = 0;
  if (stream.Read(&b, 1) == 1 && b != 0x3B) ReportWarning(severityWarning, "Invalid Image trailer");
}
