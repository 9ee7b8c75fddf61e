#pragma once
// The command line's fast route: reads a GIF frame by frame with the library's readers, composes
// every frame on one 5-6-5 canvas by the painter's rules and writes each frame file with one
// write. It takes a file only where it gives exactly what the window logic gives; for any other
// file it leaves no frame file behind and answers nothing, and the caller plays the file through
// the window logic instead (which also gives the error message of a file that fails to load).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Streams.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/PngWriter.h"

namespace gif2bmp {

// The frame files written: 16-bit 5-6-5 BMP (000001.BMP, ...), as the window saves them, or 8-bit
// RGBA PNG (000001.png, ...) with alpha 0 where the backdrop shows.
enum class TFrameFormat : uint8_t { Bmp, Png };

// The name of frame file number (1 for the first) in format.
std::string FrameFileName(int number, TFrameFormat format);

struct TStreamOptions {
  // What lies under the picture as the window shows it (the form's colour), as RGB.
  TColor Backdrop = 0;
  // Bytes of decoded pixels held at once: the frame being read and the canvases.
  uint64_t DecodeBudget = 0;
  // After each frame file: how many were written, of how many frames.
  std::function<void(int saved, int total)> OnFrameWritten;
  // Frame files of at least this many bytes are written on a second thread too, while the next
  // frames are composed, when the sink takes writes from two threads. Smaller ones are written
  // faster than handed over, and files created at once in one folder wait for each other.
  size_t HandOverFrom = size_t{64} << 10;
  TFrameFormat Format = TFrameFormat::Bmp;
  // The zlib level of PNG frame files (kPngLevelMin to kPngLevelMax).
  int PngLevel = kPngLevelDefault;
  // As HandOverFrom, for PNG files: their compression takes longer than a hand-over from
  // frames of a few thousand bytes on.
  size_t HandOverPngFrom = size_t{4} << 10;
};

struct TStreamResult {
  int Saved = 0;  // frame files written
  int Total = 0;  // frames of the file
};

// Where the frame files go: number is 1 for the first; header and pixels together are the file
// (a PNG file comes whole, as pixels).
// Answers false when the file could not be written. The route may read the next frame before it
// hands over a finished one; it stops at the first write that fails.
class TFrameSink {
 public:
  virtual ~TFrameSink() = default;
  virtual bool Write(int number, const uint8_t* header, size_t headerSize, const uint8_t* pixels,
                     size_t pixelSize) = 0;
  // True when Write may be called from two threads at once (for different frames, not always in
  // their order): the route then writes large frames on a second thread while it composes the
  // next ones. Otherwise Write is called on the route's thread, frame after frame.
  virtual bool ConcurrentWrites() const { return false; }
};

// Reads the GIF at the stream's position and hands every frame file to sink. Nothing when the
// route does not take the file (what the sink got then is not a valid extraction).
std::optional<TStreamResult> StreamFrames(TStream& stream, const TStreamOptions& options,
                                          TFrameSink& sink);

// Writes the frame files of fileName (000001.BMP, ...) into the current folder. Nothing when the
// route does not take the file; then no frame file of it is left.
std::optional<TStreamResult> StreamFrames(const std::string& fileName,
                                          const TStreamOptions& options);

}  // namespace gif2bmp
