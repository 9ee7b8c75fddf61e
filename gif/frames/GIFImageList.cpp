#include "gif/frames/GIFImageList.h"

#include <algorithm>
#include <exception>
#include <future>

#include "gif/frames/GIFFrameReader.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFExtension.h"
#include "platform/core/Streams.h"
#include "platform/threads/RunAside.h"

namespace gif2bmp {

TGIFSubImage* TGIFImageList::Frame(int index) const {
  return static_cast<TGIFSubImage*>(ItemAt(index));
}

int TGIFImageList::LocalIndexBits() const {
  for (int bits = static_cast<int>(FramesByLocalBits_.size()) - 1; bits > 0; --bits)
    if (FramesByLocalBits_[static_cast<size_t>(bits)] > 0) return bits;
  return 0;
}

void TGIFImageList::CountLocalBits(int bits, int change) {
  FramesByLocalBits_[static_cast<size_t>(std::clamp(bits, 0, 8))] += change;
}

void TGIFImageList::ItemListed(TGIFItem& item) {
  CountLocalBits(static_cast<TGIFSubImage&>(item).LocalBitsPerPixel(), +1);
}

void TGIFImageList::ItemUnlisted(TGIFItem& item) {
  CountLocalBits(static_cast<TGIFSubImage&>(item).LocalBitsPerPixel(), -1);
}

void TGIFImageList::ItemTableResized(TGIFItem& item, const TGIFColorMap& table, int oldBits) {
  // Only the frame's own table counts (a table may be made for a frame without being its own).
  if (static_cast<TGIFSubImage&>(item).LocalColorTable() != &table) return;
  CountLocalBits(oldBits, -1);
  CountLocalBits(table.IndexBits(), +1);
}

int FirstLoopFrame(const TGIFImageList& frames) {
  for (int i = 0; i < frames.ItemCount(); ++i)
    if (LoopExtensionOf(*frames.Frame(i)) != nullptr) return i;
  return -1;
}

TRestoringDisposals RestoringDisposals(const TGIFImageList& frames) {
  TRestoringDisposals restoring;
  for (int i = 0; i < frames.ItemCount(); ++i) {
    const uint8_t disposal = ControlDisposal(*frames.Frame(i));
    restoring.Background |= RestoresBackground(disposal);
    restoring.Previous |= RestoresPrevious(disposal);
  }
  return restoring;
}

void TGIFImageList::LoadFromStream(TStream& stream, TObject* parent) {
  auto* image = dynamic_cast<TGIFFrameOwner*>(parent);
  if (image == nullptr) throw EInvalidCast();
  TGIFFrameReader reader(stream, *image);
  // A frame that fails to load is destroyed before it is listed; one that fails to report is
  // destroyed, which takes it out of the list again.
  while (std::unique_ptr<TGIFSubImage> frame = reader.ReadFrame()) {
    TGIFSubImage* loaded = frame.get();
    try {
      Append(std::move(frame));
      const int64_t size = stream.Size();
      image->ReportProgress(this, psRunning, MulDiv(stream.Position(), 100, size > 0 ? size : 1),
                            image->RendersFramesOnLoad(), TRect{}, GIFMessage::Loading);
    } catch (...) {
      if (frame == nullptr) delete loaded;  // appended: its destructor detaches it
      throw;
    }
  }
  if (reader.LastBlock() == TGIFBlockKind::Unknown)
    ReportWarning(severityWarning, GIFMessage::UnknownBlockType);
}

namespace {

// Frames from this many pixels on have their pixels encoded on a second thread while the frame
// before them is written: below it, starting the thread costs more than the encoding.
constexpr uint64_t kEncodeAsidePixels = uint64_t{1} << 16;

bool EncodesAside(const TGIFSubImage* frame) {
  return !frame->IsEmpty() && frame->PixelData() != nullptr &&
         uint64_t{frame->FrameWidth()} * frame->FrameHeight() >= kEncodeAsidePixels;
}

}  // namespace

// Frames are written in order; a large frame's pixels are encoded on a second thread while the
// frame before it is written (and encoded) on this one, so that two encoders run at once. The
// bytes are the same as when each frame is written in turn, also up to a failure.
void TGIFImageList::SaveToStream(TStream& stream) {
  const int count = ItemCount();
  const auto report = [&](int i) {
    OwnerImage()->ReportProgress(this, psRunning, MulDiv(i + 1, 100, count), false, TRect{},
                                 GIFMessage::Saving);
  };
  for (int i = 0; i < count; ++i) {
    TGIFSubImage* frame = Frame(i);
    TGIFSubImage* next = i + 1 < count ? Frame(i + 1) : nullptr;
    if (next == nullptr || !EncodesAside(next)) {
      frame->SaveToStream(stream);
      report(i);
      continue;
    }
    TMemoryStream nextPixels;
    std::exception_ptr nextFailure;
    std::future<void> encoding =
        RunAside([&nextPixels, &nextFailure, encoding = next->PixelEncoding()] {
          try {
            encoding.EncodeTo(nextPixels);
          } catch (...) {
            nextFailure = std::current_exception();
          }
        });
    frame->SaveToStream(stream);
    encoding.get();
    report(i);
    next->SaveToStream(stream, nextPixels, nextFailure);
    report(++i);
  }
}

void TGIFTrailer::SaveToStream(TStream& stream) { WriteOneByte(stream, kTrailer); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
  uint8_t b = 0;
  if (stream.Read(&b, 1) == 1 && b != kTrailer)
    ReportWarning(severityWarning, GIFMessage::InvalidTrailer);
}

}  // namespace gif2bmp
