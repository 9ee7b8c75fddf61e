// Importing a 1920×1080 picture as a frame and saving the GIF: a 24-bit picture of at most 256
// colours taken unreduced (its colours in order of appearance), and an 8-bit one (indices copied),
// in pixels per second.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/BenchInputs.h"
#include "gif/graphic/GIFImage.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The photo-like frame's indices shown through a 3-3-2 palette: 24 bits, or 8 bits with the
// palette as the bitmap's colour table.
std::unique_ptr<TBitmap> MakePicture(TPixelFormat format) {
  const bench_inputs::BenchFrame source = bench_inputs::MakePhotoFrame(kWidth, kHeight);
  auto picture = std::make_unique<TBitmap>();
  TBitmap& bitmap = *picture;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const int i = source.Indices[static_cast<size_t>(y) * kWidth + x];
      row[3 * x] = static_cast<uint8_t>((i & 3) * 85);
      row[3 * x + 1] = static_cast<uint8_t>((i >> 2 & 7) * 255 / 7);
      row[3 * x + 2] = static_cast<uint8_t>((i >> 5) * 255 / 7);
    }
  }
  if (format != pf24bit) bitmap.SetPixelFormat(format);
  return picture;
}

void BM_ImportAndSave(benchmark::State& state) {
  const TPixelFormat format = state.range(0) == 24 ? pf24bit : pf8bit;
  const std::unique_ptr<TBitmap> picture = MakePicture(format);
  for (auto _ : state) {
    TGIFImage image;
    image.ReductionMethod = reduceNone;
    image.AddFrame(picture.get());
    TMemoryStream out;
    image.SaveToStream(out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_ImportAndSave)
    ->Name("BM_ImportAndSave/1920x1080")
    ->ArgName("bits")
    ->Arg(24)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace gif2bmp
