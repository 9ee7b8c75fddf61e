#include "gif/frames/GIFImageList.h"

#include "gif/frames/GIFSubImage.h"

TGIFSubImage* TGIFImageList::Frame(int index) const {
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
  auto* image = dynamic_cast<TGIFFrameOwner*>(parent);
  if (image == nullptr) throw EInvalidCast();
  uint8_t b = 0;
  if (!NextBlockByte(stream, b)) return;
  while (b != kTrailer) {
    stream.Seek(-1, TSeekOrigin::soCurrent);
    if (b != kExtensionIntroducer && b != kImageSeparator) {
      ReportWarning(severityWarning, GIFMessage::UnknownBlockType);
      return;
    }
    // A frame that fails to load or report is destroyed, which takes it out of the list again.
    auto frame = std::make_unique<TGIFSubImage>(image);
    TGIFSubImage* loaded = frame.get();
    try {
      loaded->LoadFromStream(stream);
      Append(std::move(frame));
      const int64_t size = stream.Size();
      image->ReportProgress(this, psRunning, MulDiv(stream.Position(), 100, size > 0 ? size : 1),
                            RenderFramesOnLoad, TRect{}, GIFMessage::Loading);
    } catch (...) {
      if (frame == nullptr) delete loaded;  // appended: its destructor detaches it
      throw;
    }
    if (!NextBlockByte(stream, b)) return;
  }
  stream.Seek(-1, TSeekOrigin::soCurrent);
}

void TGIFImageList::SaveToStream(TStream& stream) {
  const int count = ItemCount();
  for (int i = 0; i < count; ++i) {
    Frame(i)->SaveToStream(stream);
    OwnerImage()->ReportProgress(this, psRunning, MulDiv(i + 1, 100, count), false, TRect{},
                                 GIFMessage::Saving);
  }
}

void TGIFTrailer::SaveToStream(TStream& stream) { WriteOneByte(stream, kTrailer); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
  uint8_t b = 0;
  if (stream.Read(&b, 1) == 1 && b != kTrailer)
    ReportWarning(severityWarning, GIFMessage::InvalidTrailer);
}
