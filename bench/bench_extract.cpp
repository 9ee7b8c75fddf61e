// The command line's fast route without its files: every frame of a benchmark animation read,
// composed on the 5-6-5 canvas and handed to a sink that only counts the bytes; and the writing
// of one 5-6-5 frame file (a 1920×1080 bitmap saved as BMP into memory).

#include <benchmark/benchmark.h>

#include "app/StreamRoute.h"
#include "bench/BenchAnimations.h"
#include "gif/graphic/GIFImage.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

using bench_inputs::AnimationDesc;

void BM_StreamFrames(benchmark::State& state, const AnimationDesc& desc) {
  const std::vector<uint8_t>& bytes = bench_inputs::Animation(desc);
  TStreamOptions options;
  options.DecodeBudget = kStandardDecodeBudget;
  for (auto _ : state) {
    TMemoryStream stream(bytes.data(), bytes.size());
    bench_inputs::TCountingSink sink;
    if (!StreamFrames(stream, options, sink)) state.SkipWithError("the route did not take it");
    benchmark::DoNotOptimize(sink.Bytes);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{desc.Width} * desc.Height * desc.Frames);
}

void BM_SaveBmp565(benchmark::State& state) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf16bit);
  bitmap.SetSize(1920, 1080);
  TMemoryStream stream;
  bitmap.SaveToStream(stream);  // the stream keeps its size: the runs below only write
  for (auto _ : state) {
    stream.SetPosition(0);
    bitmap.SaveToStream(stream);
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{1920} * 1080);
}
BENCHMARK(BM_SaveBmp565)->Name("BM_SaveBmp565/1920x1080")->Unit(benchmark::kMillisecond);

const bool registered = [] {
  for (const AnimationDesc& desc : bench_inputs::AnimationDescs())
    benchmark::RegisterBenchmark((std::string("BM_StreamFrames/") + desc.Name).c_str(),
                                 BM_StreamFrames, desc)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

}  // namespace gif2bmp
