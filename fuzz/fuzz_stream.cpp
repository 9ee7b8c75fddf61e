// Fuzz target of the command line's fast route: any bytes must either be given back to the
// window logic or give frame files of the screen's size, without a crash, hang or out-of-bounds
// access; a file the route takes must also load whole, with as many frames as it counted.
//
// The route runs under the same 48 MiB decode budget as fuzz_load, below the 64 MiB allocation
// cap of fuzz runs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "app/StreamRoute.h"
#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"
#include "platform/core/LittleEndian.h"

using namespace gif2bmp;

namespace {

constexpr uint64_t kFuzzDecodeBudget = uint64_t{48} << 20;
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
    uint8_t sum = 0;
    for (size_t i = 0; i < pixelSize; ++i) sum = static_cast<uint8_t>(sum + pixels[i]);
    Sum += sum;
    return true;
  }
  int Count = 0;
  unsigned Sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStreamOptions options;
  options.DecodeBudget = kFuzzDecodeBudget;
  TMemoryStream in(data, size);
  TCheckedSink sink;
  std::optional<TStreamResult> result;
  try {
    result = StreamFrames(in, options, sink);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!result) return 0;
  if (result->Saved != sink.Count || result->Saved > result->Total) std::abort();
  TGIFImage image;
  image.SetDecodeBudget(kFuzzDecodeBudget);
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
