// The library's frame-by-frame route: every frame of a benchmark animation read by the frame
// reader and composed by the compositor on one canvas, in 5-6-5 rows bottom-up as gif2bmp's frame
// files hold them, and in RGBA rows top-down; and the composed RGBA frames written as PNG files
// (in memory) at the default level and at 1.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchAnimations.h"
#include "gif/frames/GIFFrameReader.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/model/GIFHeader.h"
#include "platform/graphics/PngWriter.h"

namespace gif2bmp {

namespace {

using bench_inputs::AnimationDesc;

void BM_ComposeFrames(benchmark::State& state, const AnimationDesc& desc, TCanvasFormat format) {
  const std::vector<uint8_t>& bytes = bench_inputs::Animation(desc);
  const bool bmp = format == TCanvasFormat::Rgb565;
  for (auto _ : state) {
    TGIFFrameReader reader(bytes.data(), bytes.size(), kStandardDecodeBudget);
    const TGIFLayout layout = reader.Layout();
    TGIFCompositor compositor(layout.ScreenWidth, layout.ScreenHeight, format, 0xF0F0F0,
                              reader.Header().GlobalTable());
    const size_t stride = compositor.CanvasStride(bmp ? 4 : 1);
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(compositor.Height()));
    const TGIFCanvas canvas = compositor.CanvasOver(pixels.data(), stride, bmp);
    compositor.Clear(canvas);
    while (const TGIFSubImage* frame = reader.NextFrame()) {
      compositor.Compose(*frame, canvas);
      benchmark::DoNotOptimize(pixels.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{desc.Width} * desc.Height * desc.Frames);
}

// Every frame composed in RGBA and written as a PNG file; the bytes of the files as a counter.
void BM_PngFrames(benchmark::State& state, const AnimationDesc& desc, int level) {
  const std::vector<uint8_t>& bytes = bench_inputs::Animation(desc);
  TPngWriter png(level);
  size_t fileBytes = 0;
  for (auto _ : state) {
    TGIFFrameReader reader(bytes.data(), bytes.size(), kStandardDecodeBudget);
    const TGIFLayout layout = reader.Layout();
    TGIFCompositor compositor(layout.ScreenWidth, layout.ScreenHeight, TCanvasFormat::Rgba8,
                              0xF0F0F0, reader.Header().GlobalTable());
    const size_t stride = compositor.CanvasStride();
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(compositor.Height()));
    const TGIFCanvas canvas = compositor.CanvasOver(pixels.data(), stride);
    compositor.Clear(canvas);
    fileBytes = 0;
    while (const TGIFSubImage* frame = reader.NextFrame()) {
      compositor.Compose(*frame, canvas);
      fileBytes += png.Encode({pixels.data(), canvas.Width, canvas.Height, stride, false}).size();
    }
  }
  state.counters["file_bytes"] = static_cast<double>(fileBytes);
  state.SetItemsProcessed(state.iterations() * int64_t{desc.Width} * desc.Height * desc.Frames);
}

const bool registered = [] {
  for (const AnimationDesc& desc : bench_inputs::AnimationDescs()) {
    benchmark::RegisterBenchmark((std::string("BM_ComposeFrames/") + desc.Name + "/565").c_str(),
                                 BM_ComposeFrames, desc, TCanvasFormat::Rgb565)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_ComposeFrames/") + desc.Name + "/rgba").c_str(),
                                 BM_ComposeFrames, desc, TCanvasFormat::Rgba8)
        ->Unit(benchmark::kMillisecond);
    for (const int level : {kPngLevelDefault, 1})
      benchmark::RegisterBenchmark(
          (std::string("BM_PngFrames/") + desc.Name + "/" +
           (level == kPngLevelDefault ? std::string("default") : "level" + std::to_string(level)))
              .c_str(),
          BM_PngFrames, desc, level)
          ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

}  // namespace gif2bmp
