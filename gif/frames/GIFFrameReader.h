#pragma once
// TGIFFrameReader: reads a GIF block by block, from a stream, a file or a buffer in memory, and
// hands out one frame at a time (its descriptor, extensions, colour table and indices), holding
// no more than that frame under its decode budget. Before the first frame it can also tell,
// without decoding any pixels, what a player knows before it draws (TGIFLayout): the frames and
// where they lie, the logical screen grown to hold them all, the empty frames and whether a loop
// extension may occur. The image's frame list reads its frames through the same walk.
//
// Threads: a reader and the frames it hands out belong to one thread; two readers on two files
// may run on two threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/frames/GIFFrameOwner.h"
#include "gif/model/GIFExtension.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

class TGIFHeader;
class TGIFSubImage;

// Where a frame of the file lies, and what drawing it takes, read without decoding it.
struct TGIFFrameLayout {
  int Left = 0, Top = 0;
  int Width = 0, Height = 0;  // a frame that gives 0 for either takes the screen's size
  int64_t End = 0;            // the stream position after the frame's blocks
  bool Empty = false;         // extensions with no image after them
  bool Transparent = false;   // a control extension sets the transparent flag
  // The disposal of the first control extension (ControlDisposal: disposeKeep without one).
  uint8_t Disposal = disposeKeep;
};

struct TGIFLayout {
  std::vector<TGIFFrameLayout> Frames;
  int ScreenWidth = 0, ScreenHeight = 0;  // grown to the frames, as a loaded image's screen is
  bool Loops = false;  // an application extension occurs (a loop extension is one)
  // False when the blocks hold something the frames are read another way than in a plain walk
  // (an extension of a kind the frames do not know, a block cut short by the end of the data):
  // Frames then stops before it.
  bool Regular = true;
};

// What starts at the stream's position once the zero bytes between blocks are skipped.
enum class TGIFBlockKind { Frame, Trailer, Unknown, End };

class TGIFFrameReader {
 public:
  // A reader with an image of its own: reads the header at once (raising GIFException for one
  // that is not a GIF). The stream, or the buffer, must outlive the reader.
  explicit TGIFFrameReader(TStream& stream, uint64_t decodeBudget = DefaultDecodeBudget);
  TGIFFrameReader(const void* data, size_t size, uint64_t decodeBudget = DefaultDecodeBudget);
  // Opens the file (EFOpenError when it cannot) and reads its header.
  explicit TGIFFrameReader(const std::string& fileName,
                           uint64_t decodeBudget = DefaultDecodeBudget);
  // A reader of frames for owner, whose header the caller has read: the stream is at the first
  // block after it. The frames are owner's (its budget, warnings and screen).
  TGIFFrameReader(TStream& stream, TGIFFrameOwner& owner);
  ~TGIFFrameReader();
  TGIFFrameReader(const TGIFFrameReader&) = delete;
  TGIFFrameReader& operator=(const TGIFFrameReader&) = delete;

  TGIFFrameOwner& Owner() const { return *Owner_; }
  const TGIFHeader& Header() const;
  TStream& Stream() const { return *Stream_; }

  // Walks the blocks from the stream's position to the trailer, the end of the data or a block
  // the frames do not know, without decoding; the stream is then back where it was.
  TGIFLayout Layout();

  // The next frame, read whole (its indices decoded) and owned by the caller; nothing at the
  // trailer (left in the stream), at the end of the data, or before a block of an unknown kind
  // (then LastBlock() is TGIFBlockKind::Unknown, and the stream is at that block). Raises what
  // reading the frame raises; the frame is then gone and the frames read before stay valid.
  std::unique_ptr<TGIFSubImage> ReadFrame();
  // The same, kept by the reader until the next call (the one frame it holds).
  const TGIFSubImage* NextFrame();
  TGIFBlockKind LastBlock() const { return LastBlock_; }

  // Skips the zero bytes between blocks and tells what starts there; the stream is left at that
  // block's first byte.
  static TGIFBlockKind NextBlock(TStream& stream);

 private:
  class TOwnImage;
  void ReadOwnHeader();

  std::unique_ptr<TStream> OwnStream_;
  std::unique_ptr<TOwnImage> OwnImage_;
  TStream* Stream_;
  TGIFFrameOwner* Owner_;
  std::unique_ptr<TGIFSubImage> Current_;
  TGIFBlockKind LastBlock_ = TGIFBlockKind::Frame;
};

}  // namespace gif2bmp
