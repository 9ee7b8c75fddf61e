// The optimiser's every pass on 30 frames of 640 x 360, in frames per second: a picture panning
// 5 pixels a frame (the merge never pays) and a still one where a small square moves (the merge
// always pays), with the merge decided on the whole encodings or on samples of their rows
// (optimizeMergeSampled). The image is built anew for each run (not timed).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFOptimize.h"
#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFHeader.h"

namespace gif2bmp {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 30;

// A dithered-looking picture of 255 colours, wider than a frame so that frames can pan over it.
uint8_t Backdrop(int x, int y) {
  const uint32_t noise = (static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761U) >> 30;
  return static_cast<uint8_t>((x / 3 + y / 5 + noise) % 255);
}

std::unique_ptr<TGIFImage> Frames(bool panning) {
  auto image = std::make_unique<TGIFImage>();
  image->SetLogicalWidth(kWidth);
  image->SetLogicalHeight(kHeight);
  for (int i = 0; i < 255; ++i)
    image->GIFHeader()->GlobalTable()->AppendColor(static_cast<TColor>(i * 0x010101));
  for (int f = 0; f < kFrames; ++f) {
    auto* frame = new TGIFSubImage(image.get());
    image->Frames()->Append(std::unique_ptr<TGIFItem>(frame));
    frame->SetFrameBounds(0, 0, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = frame->PixelData() + static_cast<size_t>(y) * kWidth;
      for (int x = 0; x < kWidth; ++x) {
        const bool square = !panning && x >= f * 20 && x < f * 20 + 40 && y >= 100 && y < 140;
        row[x] = square ? uint8_t{254} : Backdrop(panning ? x + 5 * f : x, y);
      }
    }
  }
  PrepareTransparentColor(*image);
  return image;
}

void BM_MergeLargeFrames(benchmark::State& state, bool panning, bool sampled) {
  const OptimizeOptions options =
      sampled ? OptimizeOptions{optimizeAll | optimizeMergeSampled} : optimizeAll;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TGIFImage> image = Frames(panning);
    state.ResumeTiming();
    OptimizeImage(*image, options, reduceNone, ditherNearest, 8);
    benchmark::DoNotOptimize(image->Frames()->ItemCount());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK_CAPTURE(BM_MergeLargeFrames, panning_whole, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeLargeFrames, panning_sampled, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeLargeFrames, still_whole, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeLargeFrames, still_sampled, false, true)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace gif2bmp
