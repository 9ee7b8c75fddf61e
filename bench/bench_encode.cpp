// Encoding one frame: our TLZWEncoder and TRLEEncoder against giflib's encoder (EGifPutLine) on
// the same indices, in one run. Items processed are pixels; "bytes" is the size of the image
// data written (LZW minimum code size byte through the block terminator).

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "bench/BenchInputs.h"
#include "gif/encode/LZWEncoder.h"
#include "gif/encode/RLEEncoder.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

namespace {

using bench_inputs::BenchFrame;
using bench_inputs::InputKind;

// An append-only sink over a vector whose capacity survives between iterations, so that
// neither side pays for growing its output buffer in the timed loop.
class VectorSink : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Bytes.insert(Bytes.end(), bytes, bytes + count);
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(Bytes.size()); }
  std::vector<uint8_t> Bytes;
};

void SetCounters(benchmark::State& state, const BenchFrame& frame, size_t outputBytes) {
  const auto pixels = static_cast<int64_t>(frame.Indices.size());
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["bytes"] = static_cast<double>(outputBytes);
  state.counters["bits/pixel"] =
      8.0 * static_cast<double>(outputBytes) / static_cast<double>(pixels);
}

template <typename Encoder>
void BM_EncodeOurs(benchmark::State& state, InputKind kind) {
  const BenchFrame& frame = bench_inputs::Input(kind).Frame;
  VectorSink sink;
  sink.Bytes.reserve(frame.Indices.size() * 2);
  for (auto _ : state) {
    sink.Bytes.clear();
    Encoder encoder;
    encoder.EncodeFrame(sink, frame.BitsPerPixel, frame.Width, frame.Height, false,
                        frame.Indices.data(), 1 << frame.BitsPerPixel);
    benchmark::DoNotOptimize(sink.Bytes.data());
  }
  SetCounters(state, frame, sink.Bytes.size());
}

int AppendToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// giflib writes a whole GIF (header, grey global table, descriptor, image data, trailer); the
// counters count its image data alone.
void BM_EncodeGiflib(benchmark::State& state, InputKind kind) {
  const BenchFrame& frame = bench_inputs::Input(kind).Frame;
  const int colors = 1 << frame.BitsPerPixel;
  std::vector<GifColorType> grey(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const auto level = static_cast<GifByteType>(i * 255 / (colors - 1));
    grey[static_cast<size_t>(i)] = GifColorType{level, level, level};
  }
  ColorMapObject* map = GifMakeMapObject(colors, grey.data());
  std::vector<uint8_t> out;
  out.reserve(frame.Indices.size() * 2);
  std::vector<GifPixelType> line(frame.Width);
  for (auto _ : state) {
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendToVector, &error);
    bool ok =
        gif != nullptr &&
        EGifPutScreenDesc(gif, frame.Width, frame.Height, frame.BitsPerPixel, 0, map) == GIF_OK &&
        EGifPutImageDesc(gif, 0, 0, frame.Width, frame.Height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < frame.Height; ++y) {
      // EGifPutLine takes a non-const line: copy the row, as a caller with const pixels must.
      std::copy_n(frame.Indices.begin() + ptrdiff_t(y) * frame.Width, frame.Width, line.begin());
      ok = EGifPutLine(gif, line.data(), frame.Width) == GIF_OK;
    }
    if (gif == nullptr || EGifCloseFile(gif, &error) != GIF_OK || !ok) {
      state.SkipWithError("giflib could not encode the frame");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  GifFreeMapObject(map);
  SetCounters(state, frame, gif_oracle::FirstFrameLzwData(out).size());
}

void BM_EncodeLzw(benchmark::State& state, InputKind kind) {
  BM_EncodeOurs<TLZWEncoder>(state, kind);
}
void BM_EncodeRle(benchmark::State& state, InputKind kind) {
  BM_EncodeOurs<TRLEEncoder>(state, kind);
}

BENCHMARK_CAPTURE(BM_EncodeLzw, 1920x1080x256, InputKind::Photo1080p)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeRle, 1920x1080x256, InputKind::Photo1080p)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeGiflib, 1920x1080x256, InputKind::Photo1080p)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeLzw, 480x270x16, InputKind::Cartoon270p)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeRle, 480x270x16, InputKind::Cartoon270p)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeGiflib, 480x270x16, InputKind::Cartoon270p)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gif2bmp
