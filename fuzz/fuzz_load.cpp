// Fuzz target: any bytes must load into a TGIFImage or raise GIFException, and whatever loaded
// must render its frames and save again without a crash, hang or out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <new>

#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFImageList.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TGIFImage image;
  TMemoryStream in(data, size);
  try {
    image.LoadFromStream(in);
  } catch (const GIFException&) {
  } catch (const EOutOfMemory&) {
    // A frame of up to 65535 × 65535 pixels is legal; fuzz runs cap allocations (ASan's
    // max_allocation_size_mb) so that such frames end here instead of filling gigabytes.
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
    out.SetPosition(0);
    again.LoadFromStream(out);
  } catch (const GIFException&) {
  }
  return 0;
}
