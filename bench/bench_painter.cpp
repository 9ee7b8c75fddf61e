// The animation painter: a whole threaded run at a negative speed (no frame waits), frames
// rendered during the run (cold) or already cached (warm), and one main-thread hand-off.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/BenchAnimations.h"
#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFPainter.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/threads/Thread.h"

namespace gif2bmp {

namespace {

using bench_inputs::AnimationDesc;

std::unique_ptr<TGIFImage> LoadAnimation(const AnimationDesc& desc) {
  const std::vector<uint8_t>& bytes = bench_inputs::Animation(desc);
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream stream(bytes.data(), bytes.size());
  image->LoadFromStream(stream);
  image->PlaybackSpeed = -1;
  // The animations loop for ever; one pass over the frames is one run.
  image->SetDrawFlags(image->DrawFlags() & ~drawLoop);
  return image;
}

// One run from the first RenderTo until the painter has retired, the main thread serving its
// hand-offs meanwhile, as the window's event loop does.
void PlayOnce(TGIFImage& image, TBitmap& target) {
  image.RenderTo(target.Canvas(), TRect{0, 0, target.Width(), target.Height()});
  while (image.PainterRegistry().Count() > 0) CheckSynchronize(10);
  image.ReleaseBitmap();
}

void BM_PainterRun(benchmark::State& state, const AnimationDesc& desc, bool warm) {
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(desc.Width, desc.Height);
  std::unique_ptr<TGIFImage> image = LoadAnimation(desc);
  if (warm) PlayOnce(*image, target);  // renders and keeps every frame's bitmap
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      image = LoadAnimation(desc);
      state.ResumeTiming();
    }
    PlayOnce(*image, target);
  }
  state.SetItemsProcessed(state.iterations() * desc.Frames);  // items/s: frames per second
  state.SetBytesProcessed(state.iterations() * int64_t{desc.Width} * desc.Height * desc.Frames);
}

// A thread hands an empty step to the main thread and waits for it; the main thread waits for
// the step and runs it. One iteration is one such round trip.
void BM_SynchronizeRoundTrip(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!stop.load()) TThread::Synchronize(nullptr, [] {});
    done.store(true);
  });
  for (auto _ : state) CheckSynchronize(1000);
  stop.store(true);
  while (!done.load()) CheckSynchronize(1);
  worker.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SynchronizeRoundTrip)->UseRealTime();

const bool registered = [] {
  for (const AnimationDesc& desc : bench_inputs::AnimationDescs()) {
    if (std::string(desc.Name) != "480x270x120") continue;
    for (bool warm : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("BM_PainterRun/") + desc.Name + (warm ? "/warm" : "/cold")).c_str(),
          BM_PainterRun, desc, warm)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  return true;
}();

}  // namespace

}  // namespace gif2bmp
