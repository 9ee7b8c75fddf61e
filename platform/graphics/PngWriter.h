#pragma once
// TPngWriter: encodes 8-bit RGBA pictures as PNG files (colour type 6, 8 bits a channel, not
// interlaced) in memory, through libpng. One writer keeps its output buffer from one picture to
// the next; a writer belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gif2bmp {

// The zlib compression levels a PNG is written with: 0 stores, 9 packs the tightest.
constexpr int kPngLevelMin = 0;
constexpr int kPngLevelMax = 9;
// The level frame files are written at unless told otherwise. On composed GIF frames, level 5
// takes about 60 % of the time of zlib's usual 6 for files 4 to 20 % larger; level 4 saves a
// little more time, level 1 more again, but their files are 1.4 to 2 times those of level 6.
constexpr int kPngLevelDefault = 5;

// Rows of Width x 4 bytes (R, G, B, A) Stride bytes apart; BottomUp: the last row comes first in
// memory.
struct TRgbaPicture {
  const uint8_t* Pixels = nullptr;
  int Width = 0, Height = 0;
  size_t Stride = 0;
  bool BottomUp = false;
};

class TPngWriter {
 public:
  // level: kPngLevelMin to kPngLevelMax (clamped).
  explicit TPngWriter(int level = kPngLevelDefault);

  // The whole PNG file of picture; valid until the next call. Raises EInvalidGraphic for a
  // picture without pixels or too large for a PNG, EOutOfMemory when memory runs out.
  std::span<const uint8_t> Encode(const TRgbaPicture& picture);

 private:
  int Level_;
  std::vector<uint8_t> Buffer_;
};

}  // namespace gif2bmp
