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
// Level 5, or 4 for a picture in which most pixels differ from their left neighbour (a dithered
// photograph), chosen picture by picture. On composed GIF frames, level 5 takes about 60 % of the
// time of zlib's usual 6 for files 4 to 20 % larger; on noisy pictures the longer searches of 5
// and above find little (level 4 takes half the time of 5 for files 8 % larger). Level 1 is
// faster again, but its files are 1.4 to 2 times those of level 6.
constexpr int kPngLevelDefault = -1;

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
  // level: kPngLevelMin to kPngLevelMax (clamped), or kPngLevelDefault.
  explicit TPngWriter(int level = kPngLevelDefault);

  // The whole PNG file of picture; valid until the next call. Raises EInvalidGraphic for a
  // picture without pixels or too large for a PNG, EOutOfMemory when memory runs out.
  std::span<const uint8_t> Encode(const TRgbaPicture& picture);

 private:
  int Level_;
  std::vector<uint8_t> Buffer_;
};

}  // namespace gif2bmp
