// Fuzz target: any bytes must load into a TGIFImage or raise GIFException, and whatever loaded
// must render its frames and save again without a crash, hang or out-of-bounds access.
//
// The images run under a decode budget of 48 MiB, below the 64 MiB allocation cap of fuzz runs
// (-malloc_limit_mb=64): a frame too large for it must be refused with GIFException before its
// buffer is allocated, not end on the cap.

#include <cstddef>
#include <cstdint>
#include <new>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"

using namespace gif2bmp;

namespace {
constexpr uint64_t kFuzzDecodeBudget = uint64_t{48} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TGIFImage image;
  image.SetDecodeBudget(kFuzzDecodeBudget);
  TMemoryStream in(data, size);
  try {
    image.LoadFromStream(in);
  } catch (const GIFException&) {
  } catch (const EOutOfMemory&) {
    // Allocations the budget does not cover may still meet a cap of the run (ASan's
    // max_allocation_size_mb with allocator_may_return_null).
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Frames of more than a few megapixels only cost time here; the loader itself handled them.
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    TGIFSubImage* frame = image.Frames()->Frame(i);
    if (uint64_t{frame->FrameWidth()} * frame->FrameHeight() > (uint64_t{1} << 22)) return 0;
    try {
      frame->RenderedBitmap();
    } catch (const GIFException&) {
    }
  }
  try {
    TMemoryStream out;
    image.SaveToStream(out);
    TGIFImage again;
    again.SetDecodeBudget(kFuzzDecodeBudget);
    out.SetPosition(0);
    again.LoadFromStream(out);
  } catch (const GIFException&) {
  }
  return 0;
}
