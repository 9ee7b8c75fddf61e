// Fuzz target: any bytes must load into a TGIFImage or raise GIFException, and whatever loaded
// must render its frames and save again without a crash, hang or out-of-bounds access. Two
// properties are checked besides (abort with a message when one fails):
// - a stream that hands out a few bytes per Read gives the same frames, or the same error, as the
//   bytes read at once;
// - what was saved loads again, with the same pixels in every frame that has any (SavesAsRead).
//
// The last byte of the input also chooses the options (fuzz/ReadOptions.h): bytes per Read,
// decode budget (48 MiB down to 4 KiB, all below the 64 MiB allocation cap of fuzz runs), plain or
// dithered rendering (by the drawDither option, or by an 8-bit screen) and the encoder of the
// second save. A file ending with its trailer runs the defaults: whole reads, 48 MiB, plain, LZW.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "fuzz/Digest.h"
#include "fuzz/ReadOptions.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Gdi.h"

using namespace gif2bmp;
using namespace gif2bmp::fuzz;

namespace {

// Frames larger than this only cost time in rendering (dithering takes about ten times as long
// per pixel); the loader handled them.
constexpr uint64_t kMaxRenderedPixels = uint64_t{1} << 22;
constexpr uint64_t kMaxDitheredPixels = uint64_t{1} << 18;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_load: %s\n", what);
  std::abort();
}

// The frames a load left, as the readers made them: the screen, and each frame's rectangle and
// pixels; with everyFrame clear, frames without pixels are left out (saving writes no image for
// them).
uint64_t FramesDigest(const TGIFImage& image, bool everyFrame) {
  TDigest digest;
  if (everyFrame) {
    digest.Add(uint64_t{static_cast<uint32_t>(image.LogicalWidth())});
    digest.Add(uint64_t{static_cast<uint32_t>(image.LogicalHeight())});
  }
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFSubImage* frame = image.Frames()->Frame(i);
    if (!everyFrame && frame->IsEmpty()) continue;
    digest.Add(frame->Descriptor.Bytes.data() + 1, 8);  // position and size
    digest.Add(uint64_t{frame->PixelDataSize()});
    if (frame->PixelData() != nullptr) digest.Add(frame->PixelData(), frame->PixelDataSize());
  }
  return digest.Value;
}

// An application block that no class of its own could read (one cut off by the end of the file)
// is kept as a plain application extension, which has no data to write: saved, it is a block
// without its sub-blocks, and what follows it is misread. Such images are not loaded again.
bool SavesAsRead(const TGIFImage& image) {
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFExtensionList* extensions = image.Frames()->Frame(i)->Extensions();
    for (int k = 0; k < extensions->ItemCount(); ++k)
      if (&extensions->Extension(k)->Class() == &TGIFApplicationExtension::StaticClass())
        return false;
  }
  return true;
}

enum class TLoad { Loaded, Failed, OutOfMemory };

// Loads with GIFException caught (its text in error); OutOfMemory for an allocation refused by a
// cap of the run that the budget does not cover (ASan's max_allocation_size_mb with
// allocator_may_return_null).
TLoad Load(TGIFImage& image, TStream& stream, std::string& error) {
  try {
    image.LoadFromStream(stream);
  } catch (const GIFException& e) {
    error = e.Message;
    return TLoad::Failed;
  } catch (const EOutOfMemory&) {
    return TLoad::OutOfMemory;
  } catch (const std::bad_alloc&) {
    return TLoad::OutOfMemory;
  }
  return TLoad::Loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TReadOptions options = ReadOptionsOf(data, size);
  const bool paletteScreen = options.Rendering == TRendering::PaletteScreen ||
                             options.Rendering == TRendering::PlainOnPaletteScreen;
  if (paletteScreen) {
    // An 8-bit screen, measured as the program does at start.
    SetScreenBitsPerPixel(8);
    GIFImageStartup();
  }
  const auto restoreScreen = ScopeExit([paletteScreen] {
    if (!paletteScreen) return;
    GIFImageShutdown();
    SetScreenBitsPerPixel(32);
    DisplayNeedsDither = false;
  });

  TGIFImage image;
  image.SetDecodeBudget(options.DecodeBudget);
  if (options.Rendering == TRendering::DitherOption)
    image.SetDrawFlags(
        static_cast<DrawFlagSet>((kDefaultDrawFlags | drawDither) & ~drawAutoDither));
  else if (options.Rendering == TRendering::PlainOnPaletteScreen)
    image.SetDrawFlags(static_cast<DrawFlagSet>(kDefaultDrawFlags & ~drawDither));
  TChunkedStream in(data, size, options.Chunk);
  std::string error;
  const TLoad loaded = Load(image, in, error);
  if (loaded == TLoad::OutOfMemory) return 0;

  if (options.Chunk > 0) {
    TGIFImage whole;
    whole.SetDecodeBudget(options.DecodeBudget);
    TMemoryStream bytes(data, size);
    std::string wholeError;
    const TLoad wholeLoaded = Load(whole, bytes, wholeError);
    if (wholeLoaded == TLoad::OutOfMemory) return 0;
    if (wholeLoaded != loaded || wholeError != error)
      Fail(("reads of a few bytes end otherwise than a whole read: \"" + error + "\" against \"" +
            wholeError + "\"")
               .c_str());
    if (FramesDigest(whole, true) != FramesDigest(image, true))
      Fail("reads of a few bytes give other frames than a whole read");
  }

  const uint64_t renderedPixels = image.WantsDither() ? kMaxDitheredPixels : kMaxRenderedPixels;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    TGIFSubImage* frame = image.Frames()->Frame(i);
    if (uint64_t{frame->FrameWidth()} * frame->FrameHeight() > renderedPixels) return 0;
    try {
      frame->RenderedBitmap();
    } catch (const GIFException&) {
    }
  }

  image.SaveEncoder = options.Rle ? compressRLE : compressLZW;
  TMemoryStream out;
  try {
    image.SaveToStream(out);
  } catch (const GIFException&) {
    return 0;  // no frames, or pixels past their colour table
  }
  if (!SavesAsRead(image)) return 0;
  TGIFImage again;
  again.SetDecodeBudget(options.DecodeBudget);
  out.SetPosition(0);
  std::string againError;
  const TLoad reloaded = Load(again, out, againError);
  if (reloaded == TLoad::OutOfMemory) return 0;
  if (reloaded != TLoad::Loaded) Fail(("what was saved does not load: " + againError).c_str());
  if (FramesDigest(again, false) != FramesDigest(image, false))
    Fail("what was saved loads with other pixels");
  return 0;
}
