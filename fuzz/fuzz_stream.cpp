// Fuzz target of the frame reader and the compositor, the library's frame-by-frame route (the
// command line's fast route is built on them): any bytes must either be refused with the
// library's exception or give composed frames of the screen's size, without a crash, hang or
// out-of-bounds access. Cross-checks:
// - a stream that hands out a few bytes per Read gives the same frames as the bytes read at once;
// - composing on three canvases in turn (each brought up to date from the latest) gives the same
//   pictures as composing every frame on one;
// - a file read to its end gives as many frames as the whole-file model loads (when that fits its
//   budget).
//
// The last byte of the input also chooses the bytes per Read and the decode budget (48 MiB down
// to 4 KiB, all below the 64 MiB allocation cap of fuzz runs), as for fuzz_load
// (fuzz/ReadOptions.h), and with its rendering bits the canvas format; a file ending with its
// trailer runs the defaults: whole reads, 48 MiB, 5-6-5.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "fuzz/Digest.h"
#include "fuzz/ReadOptions.h"
#include "gif/frames/GIFFrameReader.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Exceptions.h"

using namespace gif2bmp;
using namespace gif2bmp::fuzz;

namespace {

constexpr TColor kBackdrop = 0x00C0C0C0;

// What reading and composing gave: whether the file was read to its end without an error, the
// layout's account, and the composed pictures.
struct TRun {
  bool Complete = false;
  bool Regular = false;
  size_t Listed = 0;
  int Frames = 0;
  uint64_t Digest = 0;
  bool operator==(const TRun& other) const {
    return Complete == other.Complete && Regular == other.Regular && Listed == other.Listed &&
           Frames == other.Frames && Digest == other.Digest;
  }
};

TRun Run(TStream& in, uint64_t budget, TCanvasFormat format, int canvases) {
  TRun run;
  TDigest digest;
  try {
    TGIFFrameReader reader(in, budget);
    const TGIFLayout layout = reader.Layout();
    run.Regular = layout.Regular;
    run.Listed = layout.Frames.size();
    TGIFCompositor compositor(layout.ScreenWidth, layout.ScreenHeight, format, kBackdrop,
                              reader.Header().GlobalTable(), canvases, &reader.Owner());
    const size_t stride = compositor.CanvasStride(4);
    const size_t bytes = stride * static_cast<size_t>(compositor.Height());
    std::vector<std::vector<uint8_t>> memory(static_cast<size_t>(canvases));
    std::vector<TGIFCanvas> canvas;
    std::vector<int> held(static_cast<size_t>(canvases), 0);
    for (int i = 0; i < canvases; ++i) {
      memory[static_cast<size_t>(i)].resize(bytes);
      canvas.push_back(
          compositor.CanvasOver(memory[static_cast<size_t>(i)].data(), stride, (i & 1) != 0));
      compositor.Clear(canvas.back());
    }
    // Row by row from the top, whatever the canvas's row order: after each frame the rows of its
    // area, and now and then and after the last frame every row (a file of many small frames on
    // a large screen costs time in proportion to its frames, not frames x screen). A canvas
    // shorter than claimed shows under ASan.
    const size_t pixel = static_cast<size_t>(BytesPerPixel(format));
    const auto addRows = [&](const TGIFCanvas& c, int top, int bottom, int left, int right) {
      for (int y = top; y < bottom; ++y) {
        const int row = c.BottomUp ? compositor.Height() - 1 - y : y;
        digest.Add(c.Pixels + stride * static_cast<size_t>(row) + pixel * static_cast<size_t>(left),
                   pixel * static_cast<size_t>(right - left));
      }
    };
    const TGIFCanvas* last = nullptr;
    while (const TGIFSubImage* frame = reader.NextFrame()) {
      const int number = compositor.Composed() + 1;
      const auto slot = static_cast<size_t>(number - 1) % canvas.size();
      const auto latest = static_cast<size_t>(number + canvases - 2) % canvas.size();
      compositor.Compose(*frame, canvas[slot], held[slot],
                         number > 1 ? canvas[latest] : canvas[slot]);
      held[slot] = number;
      const int right = std::min(frame->FrameLeft() + frame->FrameWidth(), compositor.Width());
      const int bottom = std::min(frame->FrameTop() + frame->FrameHeight(), compositor.Height());
      if (frame->FrameLeft() < right)
        addRows(canvas[slot], frame->FrameTop(), bottom, frame->FrameLeft(), right);
      if (number % 256 == 0) addRows(canvas[slot], 0, compositor.Height(), 0, compositor.Width());
      last = &canvas[slot];
      ++run.Frames;
    }
    run.Complete = true;
    if (last != nullptr) addRows(*last, 0, compositor.Height(), 0, compositor.Width());
  } catch (const Exception&) {
    // Refused, or damaged: what was composed before counts all the same.
  }
  run.Digest = digest.Value;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TReadOptions options = ReadOptionsOf(data, size);
  static constexpr TCanvasFormat kFormats[4] = {TCanvasFormat::Rgb565, TCanvasFormat::Rgba8,
                                                TCanvasFormat::Bgra8, TCanvasFormat::Rgba8};
  const TCanvasFormat format = kFormats[static_cast<int>(options.Rendering)];
  try {
    TChunkedStream in(data, size, options.Chunk);
    const TRun run = Run(in, options.DecodeBudget, format, 1);
    if (options.Chunk > 0) {
      TMemoryViewStream whole(data, size);
      const TRun wholeRun = Run(whole, options.DecodeBudget, format, 1);
      if (!(wholeRun == run)) {
        std::fprintf(stderr, "fuzz_stream: reads of %lld bytes give %d frames; whole reads %d\n",
                     static_cast<long long>(options.Chunk), run.Frames, wholeRun.Frames);
        std::abort();
      }
    }
    if (run.Frames > 1) {
      // Three canvases in turn, with room for them under the budget as for one: the same
      // pictures, unless the canvases themselves are refused.
      TMemoryViewStream again(data, size);
      const TRun turns = Run(again, options.DecodeBudget, format, 3);
      if (turns.Complete && run.Complete && !(turns == run)) {
        std::fprintf(stderr, "fuzz_stream: three canvases give other pictures than one\n");
        std::abort();
      }
    }
    // The layout is what the blocks' lengths say; the frames are what their image data gives
    // (which may end elsewhere in a damaged file): only the frames must agree with the whole-file
    // model.
    if (!run.Complete) return 0;
    TGIFImage image;
    image.SetDecodeBudget(options.DecodeBudget);
    TMemoryViewStream again(data, size);
    try {
      image.LoadFromStream(again);
    } catch (const GIFException&) {
      // Only the budget may differ: the whole-file model holds every frame at once.
      return 0;
    }
    if (image.Frames()->ItemCount() != run.Frames) std::abort();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 0;
}
