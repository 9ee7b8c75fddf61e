// Whole-file loads: TGIFImage from a memory stream against giflib's DGifSlurp on the same bytes.

#include <benchmark/benchmark.h>

#include "bench/BenchAnimations.h"
#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"

namespace gif2bmp {

namespace {

using bench_inputs::AnimationDesc;

// Both loaders report through here, so their rates share one basis. Pixels count the whole canvas
// once per frame, whatever area a frame really covers: 480 x 270 with 120 frames gives 15,552,000
// per iteration. Bytes are the size of the encoded file.
void SetCounters(benchmark::State& state, const AnimationDesc& desc, size_t bytes) {
  // The 64-bit first factor keeps the whole product from overflowing int.
  const int64_t pixels = int64_t{desc.Width} * desc.Height * desc.Frames;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_LoadGIFImage(benchmark::State& state, const AnimationDesc& desc) {
  const std::vector<uint8_t>& bytes = bench_inputs::Animation(desc);
  for (auto _ : state) {
    // Stream and image are built inside the loop, so each iteration reads from the start and the
    // image's destruction is timed too.
    TMemoryStream stream(bytes.data(), bytes.size());
    TGIFImage image;
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.Frames()->ItemCount());
  }
  SetCounters(state, desc, bytes.size());
}

void BM_LoadGiflibSlurp(benchmark::State& state, const AnimationDesc& desc) {
  const std::vector<uint8_t>& bytes = bench_inputs::Animation(desc);
  for (auto _ : state) {
    gif_oracle::MemoryReader reader{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_oracle::ReadFromMemory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib failed");
    benchmark::DoNotOptimize(gif->ImageCount);
    // Closing also frees the frames that DGifSlurp allocated, matching the image destruction timed
    // in BM_LoadGIFImage.
    DGifCloseFile(gif, &error);
  }
  SetCounters(state, desc, bytes.size());
}

// Initialising this constant runs the lambda before main, so the benchmarks are registered by the
// time the library runs them.
const bool registered = [] {
  for (const AnimationDesc& desc : bench_inputs::AnimationDescs()) {
    benchmark::RegisterBenchmark((std::string("BM_LoadGIFImage/") + desc.Name).c_str(),
                                 BM_LoadGIFImage, desc)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_LoadGiflibSlurp/") + desc.Name).c_str(),
                                 BM_LoadGiflibSlurp, desc)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

}  // namespace gif2bmp
