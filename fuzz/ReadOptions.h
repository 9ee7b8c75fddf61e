#pragma once
// What the GIF reading fuzz targets (fuzz_load, fuzz_stream) take from their input besides the
// GIF: how the reader gets its bytes, the decode budget, how frames are rendered and which encoder
// saves them again.
//
// The options are the LAST byte of the input XOR 0x3B, the GIF trailer: a file that ends with its
// trailer (as a well-formed file does) runs the defaults, whole reads under the 48 MiB budget with
// plain rendering and the LZW encoder. The whole input, that last byte included, is the GIF; the
// readers stop at the trailer, so the fuzzer may append any byte to choose other options.
//
//   bits 0-2  bytes per Read: as many as asked, 1, 2, 3, 7, 64, 255, 4099
//   bits 3-4  decode budget: 48 MiB, 1 MiB, 64 KiB, 4 KiB
//   bits 5-6  rendering (fuzz_load): plain; dithered by the drawDither option; dithered because
//             the screen has 8 bits per pixel (drawAutoDither); plain on that 8-bit screen
//             (drawDither clear). For fuzz_stream, the canvas format: 5-6-5, RGBA, BGRA, RGBA.
//   bit 7     fuzz_load saves again with the RLE encoder instead of LZW
//
// Every budget stays below the 64 MiB allocation cap of fuzz runs (-malloc_limit_mb=64): a frame
// too large for it must be refused before its buffer is allocated, not end on the cap.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/core/Streams.h"

namespace gif2bmp {

namespace fuzz {

enum class TRendering : uint8_t { Plain, DitherOption, PaletteScreen, PlainOnPaletteScreen };

struct TReadOptions {
  int64_t Chunk = 0;  // the most bytes one Read hands out; 0 for as many as asked
  uint64_t DecodeBudget = uint64_t{48} << 20;
  TRendering Rendering = TRendering::Plain;
  bool Rle = false;
};

inline TReadOptions ReadOptionsOf(const uint8_t* data, size_t size) {
  static constexpr int64_t kChunks[8] = {0, 1, 2, 3, 7, 64, 255, 4099};
  static constexpr uint64_t kBudgets[4] = {uint64_t{48} << 20, uint64_t{1} << 20,
                                           uint64_t{64} << 10, uint64_t{4} << 10};
  const uint8_t bits = size > 0 ? static_cast<uint8_t>(data[size - 1] ^ 0x3B) : 0;
  TReadOptions options;
  options.Chunk = kChunks[bits & 7];
  options.DecodeBudget = kBudgets[(bits >> 3) & 3];
  options.Rendering = static_cast<TRendering>((bits >> 5) & 3);
  options.Rle = (bits & 0x80) != 0;
  return options;
}

// A memory stream that hands out at most Chunk bytes per Read (a pipe or a slow source), so that
// every reader must ask again for the rest; 0 hands out as many as asked.
class TChunkedStream : public TMemoryStream {
 public:
  TChunkedStream(const void* data, size_t size, int64_t chunk)
      : TMemoryStream(data, size), Chunk_(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    return TMemoryStream::Read(buffer, Chunk_ > 0 ? std::min(count, Chunk_) : count);
  }

 private:
  int64_t Chunk_;
};

}  // namespace fuzz

}  // namespace gif2bmp
