// LZW decoding of one frame: our DecodeImageData against giflib's DGifGetLine on the same
// giflib-encoded data. Items processed are pixels, bytes processed are LZW data bytes.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <vector>

#include "bench/BenchInputs.h"
#include "gif/frames/LZWDecoder.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

namespace {

using bench_inputs::EncodedFrame;
using bench_inputs::Input;
using bench_inputs::InputKind;

// Call after the timed loop, when iterations() holds the final count. Both benchmarks pass the
// same input, so their rates compare directly even though giflib also reads the rest of the file.
// For 480×270 = 129600 pixels, 16200 LZW bytes would give 1.0 bits/pixel.
void SetCounters(benchmark::State& state, const EncodedFrame& input) {
  const auto pixels = static_cast<int64_t>(input.Frame.Indices.size());
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.LzwData.size()));
  state.counters["bits/pixel"] = 8.0 * double(input.LzwData.size()) / double(pixels);
}

void BM_DecodeImageData(benchmark::State& state, InputKind kind) {
  const EncodedFrame& input = Input(kind);
  const auto& frame = input.Frame;
  TMemoryStream stream(input.LzwData.data(), input.LzwData.size());
  std::vector<uint8_t> pixels(frame.Indices.size());
  for (auto _ : state) {
    // Decoding moves the stream forward, so every pass has to rewind to the minimum code size
    // byte.
    stream.SetPosition(0);
    DecodeImageData(stream, pixels.data(), frame.Width, frame.Height, false, 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  // Compared once, outside the timing, so this checks the pixels left by the last pass.
  if (pixels != frame.Indices) state.SkipWithError("decoded pixels differ from the frame");
  SetCounters(state, input);
}

// giflib's fastest way to one frame: open from memory, find the image, one DGifGetLine for all
// pixels, close.
void BM_GiflibDecode(benchmark::State& state, InputKind kind) {
  const EncodedFrame& input = Input(kind);
  const auto& frame = input.Frame;
  std::vector<uint8_t> pixels(frame.Indices.size());
  bool ok = true;
  for (auto _ : state) {
    // Made anew each pass, because DGifOpen reads from the file header on.
    gif_oracle::MemoryReader reader{input.Gif.data(), input.Gif.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_oracle::ReadFromMemory, &error);
    GifRecordType record;
    // The chain stops at the first failure, a null gif included. The image must be the first
    // record: an extension before it would make ok false.
    ok = gif != nullptr && DGifGetRecordType(gif, &record) == GIF_OK &&
         record == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK &&
         DGifGetLine(gif, pixels.data(), static_cast<int>(pixels.size())) == GIF_OK;
    // Closing also frees gif, so this runs even when a decoding step failed.
    if (gif != nullptr) DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  if (!ok || pixels != frame.Indices) state.SkipWithError("giflib could not decode the frame");
  SetCounters(state, input);
}

// The last number in each case name is the colour count: 256 for 8-bit indices, 16 for 4-bit.
BENCHMARK_CAPTURE(BM_DecodeImageData, 1920x1080x256, InputKind::Photo1080p);
BENCHMARK_CAPTURE(BM_GiflibDecode, 1920x1080x256, InputKind::Photo1080p);
BENCHMARK_CAPTURE(BM_DecodeImageData, 480x270x16, InputKind::Cartoon270p);
BENCHMARK_CAPTURE(BM_GiflibDecode, 480x270x16, InputKind::Cartoon270p);

}  // namespace

}  // namespace gif2bmp
