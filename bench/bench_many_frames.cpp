// Work per frame on animations of many tiny frames (bench_inputs::TinyFramesGif): load, save,
// rendering every frame, a painter run, the optimiser and the command line's fast route. The
// frame_time counter (seconds per frame) must stay flat from 1 000 to 100 000 frames: nothing
// done for one frame may visit every frame.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/StreamRoute.h"
#include "bench/BenchInputs.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFOptimize.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/threads/Thread.h"

namespace gif2bmp {

namespace {

const std::vector<uint8_t>& TinyFrames(int frames, bool transparent = true) {
  static std::map<std::pair<int, bool>, std::vector<uint8_t>> cache;
  const std::pair<int, bool> key{frames, transparent};
  auto found = cache.find(key);
  if (found == cache.end())
    found = cache.emplace(key, bench_inputs::TinyFramesGif(frames, transparent)).first;
  return found->second;
}

std::unique_ptr<TGIFImage> LoadTinyFrames(int frames, bool transparent = true) {
  const std::vector<uint8_t>& bytes = TinyFrames(frames, transparent);
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream stream(bytes.data(), bytes.size());
  image->LoadFromStream(stream);
  return image;
}

void SetPerFrame(benchmark::State& state) {
  const auto frames = static_cast<int64_t>(state.range(0));
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["frame_time"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Load and destruction of the image.
void BM_ManyFramesLoad(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  TinyFrames(frames);
  for (auto _ : state) {
    std::unique_ptr<TGIFImage> image = LoadTinyFrames(frames);
    benchmark::DoNotOptimize(image->Frames()->ItemCount());
  }
  SetPerFrame(state);
}

void BM_ManyFramesSave(benchmark::State& state) {
  std::unique_ptr<TGIFImage> image = LoadTinyFrames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TMemoryStream out;
    image->SaveToStream(out);
    benchmark::DoNotOptimize(out.Memory());
  }
  SetPerFrame(state);
}

// Every frame's bitmap rendered, then dropped again.
void BM_ManyFramesRender(benchmark::State& state) {
  std::unique_ptr<TGIFImage> image = LoadTinyFrames(static_cast<int>(state.range(0)));
  TGIFImageList& frames = *image->Frames();
  for (auto _ : state) {
    for (int i = 0; i < frames.ItemCount(); ++i)
      benchmark::DoNotOptimize(frames.Frame(i)->RenderedBitmap());
    for (int i = 0; i < frames.ItemCount(); ++i) {
      frames.Frame(i)->ReleaseBitmap();
      frames.Frame(i)->ReleaseMask();
    }
  }
  SetPerFrame(state);
}

// One threaded painter run over every frame without waits, the main thread serving its
// hand-offs, as bench_painter's BM_PainterRun does; each frame is rendered during the run (its
// bitmap is dropped again after it).
void BM_ManyFramesPlay(benchmark::State& state) {
  std::unique_ptr<TGIFImage> image = LoadTinyFrames(static_cast<int>(state.range(0)));
  image->PlaybackSpeed = -1;
  image->SetDrawFlags(image->DrawFlags() & ~drawLoop);
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(image->LogicalWidth(), image->LogicalHeight());
  TGIFImageList& frames = *image->Frames();
  for (auto _ : state) {
    image->RenderTo(target.Canvas(), TRect{0, 0, target.Width(), target.Height()});
    while (image->PainterRegistry().Count() > 0) CheckSynchronize(10);
    image->ReleaseBitmap();
    for (int i = 0; i < frames.ItemCount(); ++i) {
      frames.Frame(i)->ReleaseBitmap();
      frames.Frame(i)->ReleaseMask();
    }
  }
  SetPerFrame(state);
}

// Every pass of the optimiser on a freshly loaded image (the load is not timed): frames with a
// transparent colour, a quarter of them folded into the frame before; or opaque frames, half of
// which repeat the frame before, so that merging looks for a transparent index to share.
void BM_ManyFramesOptimize(benchmark::State& state, bool transparent) {
  const int frames = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TGIFImage> image = LoadTinyFrames(frames, transparent);
    state.ResumeTiming();
    OptimizeImage(*image, optimizeAll, reduceNone, ditherNearest, 8);
    benchmark::DoNotOptimize(image->Frames()->ItemCount());
    state.PauseTiming();
    image.reset();
    state.ResumeTiming();
  }
  SetPerFrame(state);
}

// The command line's fast route, the frame files handed to a sink that only counts them.
void BM_ManyFramesStream(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = TinyFrames(static_cast<int>(state.range(0)));
  TStreamOptions options;
  options.DecodeBudget = kStandardDecodeBudget;
  for (auto _ : state) {
    TMemoryStream stream(bytes.data(), bytes.size());
    bench_inputs::TCountingSink sink;
    if (!StreamFrames(stream, options, sink)) state.SkipWithError("the route did not take it");
    benchmark::DoNotOptimize(sink.Bytes);
  }
  SetPerFrame(state);
}

void FrameCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ManyFramesLoad)->Name("BM_ManyFrames/load")->Apply(FrameCounts);
BENCHMARK(BM_ManyFramesSave)->Name("BM_ManyFrames/save")->Apply(FrameCounts);
BENCHMARK(BM_ManyFramesRender)->Name("BM_ManyFrames/render")->Apply(FrameCounts);
BENCHMARK(BM_ManyFramesPlay)->Name("BM_ManyFrames/play")->Apply(FrameCounts)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyFramesOptimize, transparent, true)
    ->Name("BM_ManyFrames/optimize")
    ->Apply(FrameCounts);
BENCHMARK_CAPTURE(BM_ManyFramesOptimize, opaque, false)
    ->Name("BM_ManyFrames/optimize-opaque")
    ->Apply(FrameCounts);
BENCHMARK(BM_ManyFramesStream)->Name("BM_ManyFrames/stream")->Apply(FrameCounts);

}  // namespace

}  // namespace gif2bmp
