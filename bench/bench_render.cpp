// Rendering a 1920×1080 frame to its 8-bit bitmap, drawing it transparently and opaque onto a
// 32-bit bitmap, and copying a 32-bit picture into a 5-6-5 bitmap (a frame file's capture), in
// pixels per second.

#include <benchmark/benchmark.h>

#include "bench/BenchInputs.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"

namespace gif2bmp {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A photo-like 256-colour frame with one transparent index, on an image of its size.
struct RenderInput {
  TGIFImage image;
  TGIFSubImage* frame = nullptr;
  RenderInput() {
    const bench_inputs::BenchFrame source = bench_inputs::MakePhotoFrame(kWidth, kHeight);
    for (int i = 0; i < 256; ++i)
      image.GIFHeader()->GlobalTable()->AppendColor(static_cast<TColor>(i * 0x010203));
    auto owned = std::make_unique<TGIFSubImage>(&image);
    frame = owned.get();
    image.Frames()->Append(std::move(owned));
    frame->SetFrameBounds(0, 0, kWidth, kHeight);
    std::copy(source.Indices.begin(), source.Indices.end(), frame->PixelRow(0));
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
    control->SetTransparentIndex(source.Indices[0]);
    control->SetTransparentFlag(true);
    frame->Extensions()->Append(std::move(control));
  }
};

void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_RenderedBitmap(benchmark::State& state) {
  RenderInput input;
  for (auto _ : state) {
    input.frame->ReleaseBitmap();
    input.frame->ReleaseMask();
    benchmark::DoNotOptimize(input.frame->RenderedBitmap());
  }
  SetPixels(state);
}
BENCHMARK(BM_RenderedBitmap)->Name("BM_RenderedBitmap/1920x1080")->Unit(benchmark::kMillisecond);

void BM_DrawOn(benchmark::State& state) {
  const bool transparent = state.range(0) != 0;
  RenderInput input;
  input.frame->RenderedBitmap();
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(kWidth, kHeight);
  for (auto _ : state)
    input.frame->DrawOn(target.Canvas(), TRect{0, 0, kWidth, kHeight}, transparent, false);
  SetPixels(state);
}
BENCHMARK(BM_DrawOn)
    ->Name("BM_DrawOn/1920x1080")
    ->ArgName("transparent")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The capture of a frame: the composed 32-bit picture copied into the 16-bit bitmap that is
// written as the frame file, converting each pixel to 5-6-5.
void BM_CopyTo565(benchmark::State& state) {
  const bench_inputs::BenchFrame source = bench_inputs::MakePhotoFrame(kWidth, kHeight);
  TBitmap picture;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t v = source.Indices[static_cast<size_t>(y) * kWidth + x];
      row[4 * x] = v;
      row[4 * x + 1] = static_cast<uint8_t>(v * 3);
      row[4 * x + 2] = static_cast<uint8_t>(v * 7);
      row[4 * x + 3] = 0xFF;
    }
  }
  TBitmap file;
  file.SetPixelFormat(pf16bit);
  file.SetSize(kWidth, kHeight);
  const TRect area{0, 0, kWidth, kHeight};
  for (auto _ : state) file.Canvas().CopyRect(area, picture.Canvas(), area);
  SetPixels(state);
}
BENCHMARK(BM_CopyTo565)->Name("BM_CopyTo565/1920x1080")->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace gif2bmp
