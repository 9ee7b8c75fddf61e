/*
 * Hands out GIF frames from a stream in one of two ways: decoding them one by one, or walking over
 * their blocks to collect positions and sizes only. Both ways start at the current stream
 * position, with the header already consumed, and use the same test for what block comes next.
 * Frames always belong to an owner, which is either the caller's image or a small private one that
 * keeps the header and counts pixel bytes against the budget. The layout walk restores the stream
 * position, so decoding can follow it.
 */
#include "gif/frames/GIFFrameReader.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/LittleEndian.h"

namespace gif2bmp {

// A default argument is evaluated at each call, so a new value here reaches readers built
// afterwards; one already built keeps the copy in its own image.
uint64_t DefaultDecodeBudget = kStandardDecodeBudget;

namespace {

// "2048 MiB" for whole mebibytes (what --max-memory sets), else the bytes.
std::string LimitText(uint64_t bytes) {
  // 2147483648 gives "2048 MiB", while 1500000 leaves a remainder and gives "1500000 bytes".
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The format must take two unsigned values and then a string, in that order. Text beyond 159
// characters is cut, and the function never returns.
void RaiseDecodeBudget(const char* format, int width, int height, uint64_t budget) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(width),
                static_cast<unsigned>(height), LimitText(budget).c_str());
  throw EGIFDecodeBudget(text);
}

// The image of a reader that reads a file on its own: the header, a frame list that holds no
// frame (the frames go to the reader's caller) and the decode budget. Warnings are dropped.
class TGIFFrameReader::TOwnImage final : public TGIFFrameOwner {
 public:
  explicit TOwnImage(uint64_t budget) : Budget_(budget) {}
  // The list is emptied here, while the header, the counters and this class's overrides still
  // exist for whatever deleting a frame calls on its owner.
  ~TOwnImage() { Frames_->DeleteAll(); }

  void DispatchWarning(TObject*, WarningSeverity, const std::string&) override {}
  void ReportProgress(TObject*, TProgressStage, int, bool, const TRect&,
                      const std::string&) override {}
  void NotifyChanged() override {}
  GIFVersion RequiredVersion() const override { return version89a; }
  int ResolutionBits() const override { return Header_->ResolutionBits(); }
  int IndexBits() const override { return Header_->IndexBits(); }
  int LogicalWidth() const override { return Header_->Width(); }
  int LogicalHeight() const override { return Header_->Height(); }
  void SetLogicalWidth(int value) override { Header_->SetWidth(static_cast<uint16_t>(value)); }
  void SetLogicalHeight(int value) override { Header_->SetHeight(static_cast<uint16_t>(value)); }
  TGIFHeader* GIFHeader() const override { return Header_.get(); }
  HPALETTE PaletteHandle() override { return nullptr; }
  // Takes ownership and frees the palette at once, which agrees with PaletteHandle always
  // answering null.
  void SetPaletteHandle(HPALETTE palette) override { delete palette; }
  int FrameCount() const override { return Frames_->ItemCount(); }
  TGIFFrameItem* FrameItem(int index) const override { return Frames_->Frame(index); }

  TGIFImageList* Frames() const override { return Frames_.get(); }
  GIFCompression FrameEncoder() const override { return compressLZW; }
  bool IsPaletteModified() const override { return false; }
  void SetPaletteModified(bool) override {}
  bool WantsDither() const override { return false; }
  uint64_t DecodeBudget() const override { return Budget_; }
  void ChargePixels(uint64_t bytes, int width, int height) override {
    // The first test keeps the subtraction in the second from wrapping below zero. With a budget
    // of 100 and 60 held, a charge of 40 passes and 41 raises. A refused charge leaves Held_
    // unchanged.
    if (bytes > Budget_ || Held_ > Budget_ - bytes)
      RaiseDecodeBudget(GIFMessage::TooLargeFrames, width, height, Budget_);
    Held_ += bytes;
  }
  // Held_ is unsigned, so the refund is capped: 50 returned with 30 held leaves 0, not a huge
  // number.
  void RefundPixels(uint64_t bytes) override { Held_ -= std::min(bytes, Held_); }
  void ChargeLoadRendering(uint64_t bytes, int width, int height) override {
    ChargePixels(bytes, width, height);
  }
  bool RendersFramesOnLoad() const override { return false; }

 private:
  uint64_t Budget_;
  uint64_t Held_ = 0;
  std::unique_ptr<TGIFHeader> Header_ = std::make_unique<TGIFHeader>(this);
  std::unique_ptr<TGIFImageList> Frames_ = std::make_unique<TGIFImageList>(this);
};

// Owner_ can point into OwnImage_ because members are initialised in declaration order and
// OwnImage_ comes first. OwnStream_ stays empty, as the stream is the caller's.
TGIFFrameReader::TGIFFrameReader(TStream& stream, uint64_t decodeBudget)
    : OwnImage_(std::make_unique<TOwnImage>(decodeBudget)),
      Stream_(&stream),
      Owner_(OwnImage_.get()) {
  ReadOwnHeader();
}

TGIFFrameReader::TGIFFrameReader(const void* data, size_t size, uint64_t decodeBudget)
    : OwnStream_(std::make_unique<TMemoryViewStream>(data, size)),
      OwnImage_(std::make_unique<TOwnImage>(decodeBudget)),
      Stream_(OwnStream_.get()),
      Owner_(OwnImage_.get()) {
  ReadOwnHeader();
}

// Other openers may read the file but not write it while the reader lives. If the header fails to
// load, the members already built are destroyed, the file stream included.
TGIFFrameReader::TGIFFrameReader(const std::string& fileName, uint64_t decodeBudget)
    : OwnStream_(std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite)),
      OwnImage_(std::make_unique<TOwnImage>(decodeBudget)),
      Stream_(OwnStream_.get()),
      Owner_(OwnImage_.get()) {
  ReadOwnHeader();
}

TGIFFrameReader::TGIFFrameReader(TStream& stream, TGIFFrameOwner& owner)
    : Stream_(&stream), Owner_(&owner) {}

TGIFFrameReader::~TGIFFrameReader() {
  // The frame goes before the image it was read for.
  Current_.reset();
}

// Needs OwnImage_, so the constructor that takes an owner must not call it.
void TGIFFrameReader::ReadOwnHeader() { OwnImage_->GIFHeader()->LoadFromStream(*Stream_); }

const TGIFHeader& TGIFFrameReader::Header() const { return *Owner_->GIFHeader(); }

TGIFBlockKind TGIFFrameReader::NextBlock(TStream& stream) {
  uint8_t b = 0;
  do {
    if (stream.Read(&b, 1) != 1) return TGIFBlockKind::End;
  } while (b == kBlockTerminator);
  // Steps back over the one byte that was not zero: from 00 00 2C three bytes are read and the
  // stream is left at the 2C. At the end of the data there is no such byte, hence the earlier
  // return.
  stream.Seek(-1, TSeekOrigin::soCurrent);
  if (b == kTrailer) return TGIFBlockKind::Trailer;
  if (b == kExtensionIntroducer || b == kImageSeparator) return TGIFBlockKind::Frame;
  return TGIFBlockKind::Unknown;
}

std::unique_ptr<TGIFSubImage> TGIFFrameReader::ReadFrame() {
  // Stored before anything else can fail or return, so that a caller given null can ask why.
  LastBlock_ = NextBlock(*Stream_);
  if (LastBlock_ != TGIFBlockKind::Frame) return nullptr;
  auto frame = std::make_unique<TGIFSubImage>(Owner_);
  frame->LoadFromStream(*Stream_);
  return frame;
}

const TGIFSubImage* TGIFFrameReader::NextFrame() {
  // Assignment alone would keep the old frame alive until the new one was read, holding both at
  // once. If reading throws, Current_ stays empty.
  Current_.reset();
  Current_ = ReadFrame();
  return Current_.get();
}

namespace {

// The walk of TGIFFrameReader::Layout gives up here: the frames read the rest another way.
struct TIrregular {};

uint8_t ReadByte(TStream& stream) {
  uint8_t b = 0;
  if (stream.Read(&b, 1) != 1) throw TIrregular{};
  return b;
}

void SkipSubBlocks(TStream& stream) {
  // Each length byte is followed by that many data bytes, and a zero length ends the chain: 3 a b
  // c 2 d e 0 takes two seeks. Data that stops before the zero raises TIrregular through ReadByte.
  for (uint8_t n = ReadByte(stream); n != 0; n = ReadByte(stream))
    stream.Seek(n, TSeekOrigin::soCurrent);
}

// A control extension's sub-blocks, with the packed byte of the first (its flags) noted.
void ReadControlBlocks(TStream& stream, TGIFFrameLayout& frame, bool& first) {
  uint8_t n = ReadByte(stream);
  // A shorter first sub-block is skipped without being read for flags and leaves first set, so a
  // later control extension can still supply the disposal. Transparency, by contrast, gathers over
  // all of them.
  if (n >= 4) {
    const uint8_t packed = ReadByte(stream);
    frame.Transparent |= (packed & kControlTransparent) != 0;
    if (first)
      frame.Disposal = KnownDisposal(static_cast<uint8_t>((packed & kControlDisposalMask) >> 2));
    first = false;
    // The packed byte is already consumed, so one byte less remains to skip.
    stream.Seek(n - 1, TSeekOrigin::soCurrent);
    n = ReadByte(stream);
  }
  for (; n != 0; n = ReadByte(stream)) stream.Seek(n, TSeekOrigin::soCurrent);
}

void WalkBlocks(TStream& stream, TGIFLayout& layout) {
  // Copied before the screen grows: a frame without a size of its own takes the header's screen
  // size, not one enlarged by earlier frames.
  const int width = layout.ScreenWidth;
  const int height = layout.ScreenHeight;
  uint8_t b = 0;
  if (TGIFFrameReader::NextBlock(stream) != TGIFBlockKind::Frame) return;
  b = ReadByte(stream);
  for (;;) {
    TGIFFrameLayout frame;
    bool firstControl = true;
    bool atEnd = false;
    while (b == kExtensionIntroducer) {
      const uint8_t label = ReadByte(stream);
      if (label != kGraphicControlLabel && label != kCommentLabel && label != kApplicationLabel &&
          label != kPlainTextLabel)
        throw TIrregular{};
      layout.Loops |= label == kApplicationLabel;
      if (label == kGraphicControlLabel)
        ReadControlBlocks(stream, frame, firstControl);
      else
        SkipSubBlocks(stream);
      // A plain Read, because data ending between two blocks is a regular end and not a block cut
      // short. Zero bytes are not skipped here, so one following an extension ends in the throw
      // below.
      if (stream.Read(&b, 1) != 1) {
        atEnd = true;
        break;
      }
    }
    if (firstControl) frame.Disposal = disposeUnspecified;
    if (atEnd) {
      frame.Empty = true;
    } else if (b == kImageSeparator) {
      std::array<uint8_t, 9> d{};
      // A stream may hand out fewer bytes than asked for at a time (a pipe): ask for the rest.
      if (ReadFully(stream, d.data(), 9) != 9) throw TIrregular{};
      // The descriptor holds four 16-bit values, low byte first (2C 01 is 300), then the packed
      // byte in d[8].
      frame.Left = littleendian::Get16(&d[0]);
      frame.Top = littleendian::Get16(&d[2]);
      frame.Width = littleendian::Get16(&d[4]);
      frame.Height = littleendian::Get16(&d[6]);
      if (frame.Width == 0 || frame.Height == 0) {
        frame.Width = width;
        frame.Height = height;
      }
      // Three bytes an entry: a table of 256 colours skips 768 bytes.
      if (d[8] & kImageLocalTable) stream.Seek(3 * TableEntries(d[8]), TSeekOrigin::soCurrent);
      ReadByte(stream);  // the LZW code size
      SkipSubBlocks(stream);
      // An edge beyond 65535 cannot be expressed in the 16-bit screen fields: it is capped there.
      layout.ScreenWidth = std::max(layout.ScreenWidth, std::min(frame.Left + frame.Width, 0xFFFF));
      layout.ScreenHeight =
          std::max(layout.ScreenHeight, std::min(frame.Top + frame.Height, 0xFFFF));
    } else if (b == kTrailer) {
      frame.Empty = true;
      // Puts the trailer back, so that End lies before it and the NextBlock call below finds it
      // again.
      stream.Seek(-1, TSeekOrigin::soCurrent);
    } else {
      throw TIrregular{};
    }
    frame.End = stream.Position();
    // Reached only once the frame's blocks are complete, so a throw midway leaves just whole
    // frames in the list.
    layout.Frames.push_back(frame);
    const TGIFBlockKind next = TGIFFrameReader::NextBlock(stream);
    if (next != TGIFBlockKind::Frame) return;  // the trailer, the end, or an unknown block
    // Reads again the byte NextBlock stepped back from; it is an extension introducer or an image
    // separator, so each turn consumes at least one block.
    b = ReadByte(stream);
  }
}

}  // namespace

TGIFLayout TGIFFrameReader::Layout() {
  TGIFLayout layout;
  const TGIFHeader& header = Header();
  layout.ScreenWidth = header.Width();
  layout.ScreenHeight = header.Height();
  TStream& stream = *Stream_;
  // The walk covers what lies ahead: after some frames have been read, only the remaining ones are
  // listed.
  const int64_t start = stream.Position();
  try {
    WalkBlocks(stream, layout);
  } catch (const TIrregular&) {
    // The frames and screen size gathered before the throw are kept, since the walk fills layout
    // in place.
    layout.Regular = false;
  }
  stream.SetPosition(start);
  return layout;
}

}  // namespace gif2bmp
