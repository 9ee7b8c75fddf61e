// Rendering a 1920×1080 frame dithered to the web palette (what a palette display gets), opaque
// and with a transparent index, in pixels per second.

#include <benchmark/benchmark.h>

#include "bench/BenchInputs.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"

namespace gif2bmp {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The photo-like frame with its 3-3-2 palette on an image of its size that always dithers; the
// transparent index, when asked for, is that of the frame's first pixel (part of the sky).
struct DitherInput {
  TGIFImage image;
  TGIFSubImage* frame = nullptr;
  explicit DitherInput(bool transparent) {
    image.SetDrawFlags(
        static_cast<DrawFlagSet>((kDefaultDrawFlags | drawDither) & ~drawAutoDither));
    const bench_inputs::BenchFrame source = bench_inputs::MakePhotoFrame(kWidth, kHeight);
    for (int i = 0; i < 256; ++i) {
      const TColor red = (i >> 5) * 255 / 7, green = (i >> 2 & 7) * 255 / 7, blue = (i & 3) * 85;
      image.GIFHeader()->GlobalTable()->AppendColor(red | green << 8 | blue << 16);
    }
    auto owned = std::make_unique<TGIFSubImage>(&image);
    frame = owned.get();
    image.Frames()->Append(std::move(owned));
    frame->SetFrameBounds(0, 0, kWidth, kHeight);
    std::copy(source.Indices.begin(), source.Indices.end(), frame->PixelRow(0));
    if (transparent) {
      auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
      control->SetTransparentIndex(source.Indices[0]);
      control->SetTransparentFlag(true);
      frame->Extensions()->Append(std::move(control));
    }
  }
};

void BM_RenderedBitmapDithered(benchmark::State& state) {
  DitherInput input(state.range(0) != 0);
  if (!input.image.WantsDither()) state.SkipWithError("the image does not dither");
  for (auto _ : state) {
    input.frame->ReleaseBitmap();
    input.frame->ReleaseMask();
    benchmark::DoNotOptimize(input.frame->RenderedBitmap());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_RenderedBitmapDithered)
    ->Name("BM_RenderedBitmapDithered/1920x1080")
    ->ArgName("transparent")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace gif2bmp
