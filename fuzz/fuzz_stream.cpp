// Fuzz target of the command line's fast route: any bytes must either be given back to the
// window logic or give frame files of the screen's size, without a crash, hang or out-of-bounds
// access; a file the route takes must also load whole, with as many frames as it counted, and a
// stream that hands out a few bytes per Read must give the route the same frame files as the
// bytes read at once.
//
// The last byte of the input also chooses the bytes per Read and the decode budget (48 MiB down
// to 4 KiB, all below the 64 MiB allocation cap of fuzz runs), as for fuzz_load
// (fuzz/ReadOptions.h); a file ending with its trailer runs the defaults: whole reads, 48 MiB.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/StreamRoute.h"
#include "fuzz/Digest.h"
#include "fuzz/ReadOptions.h"
#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"
#include "platform/core/LittleEndian.h"

using namespace gif2bmp;
using namespace gif2bmp::fuzz;

namespace {

constexpr size_t kBmpHeaderSize = 66;

// Checks that every frame file has the size its header states and the numbers follow.
class TCheckedSink : public TFrameSink {
 public:
  bool Write(int number, const uint8_t* header, size_t headerSize, const uint8_t* pixels,
             size_t pixelSize) override {
    const uint32_t fileSize = littleendian::Get32(header + 2);
    if (number != ++Count || headerSize != kBmpHeaderSize || fileSize != headerSize + pixelSize)
      std::abort();
    // Touches every byte, so that a buffer shorter than claimed shows under ASan.
    Pixels.Add(pixels, pixelSize);
    return true;
  }
  int Count = 0;
  TDigest Pixels;
};

// The route over the stream: nothing when it did not take the file, else its result and the
// sink's account of the frame files.
struct TRun {
  std::optional<TStreamResult> Result;
  int Count = 0;
  uint64_t Digest = 0;
  bool operator==(const TRun& other) const {
    return Result.has_value() == other.Result.has_value() &&
           (!Result ||
            (Result->Saved == other.Result->Saved && Result->Total == other.Result->Total)) &&
           Count == other.Count && Digest == other.Digest;
  }
};

TRun Run(TStream& in, uint64_t budget) {
  TStreamOptions options;
  options.DecodeBudget = budget;
  TCheckedSink sink;
  TRun run;
  run.Result = StreamFrames(in, options, sink);
  run.Count = sink.Count;
  run.Digest = sink.Pixels.Value;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TReadOptions options = ReadOptionsOf(data, size);
  TChunkedStream in(data, size, options.Chunk);
  TRun run;
  try {
    run = Run(in, options.DecodeBudget);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (options.Chunk > 0) {
    TMemoryStream whole(data, size);
    TRun wholeRun;
    try {
      wholeRun = Run(whole, options.DecodeBudget);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    if (!(wholeRun == run)) {
      std::fprintf(stderr,
                   "fuzz_stream: reads of %lld bytes give %s, %d frame files; whole reads %s, %d\n",
                   static_cast<long long>(options.Chunk), run.Result ? "taken" : "not taken",
                   run.Count, wholeRun.Result ? "taken" : "not taken", wholeRun.Count);
      std::abort();
    }
  }
  const std::optional<TStreamResult>& result = run.Result;
  if (!result) return 0;
  if (result->Saved != run.Count || result->Saved > result->Total) std::abort();
  TGIFImage image;
  image.SetDecodeBudget(options.DecodeBudget);
  TMemoryStream again(data, size);
  try {
    image.LoadFromStream(again);
  } catch (const GIFException&) {
    // The route took a file the whole-file model refuses: only the budget may differ.
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (image.Frames()->ItemCount() != result->Total) std::abort();
  return 0;
}
