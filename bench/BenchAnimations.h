#pragma once
// Whole animated GIF files for the load and extraction benchmarks, generated in the program and
// written with giflib: each frame a moving window over one larger generated picture, with a
// graphic control extension (delay, disposal) in front of it and a loop extension after the
// header.

#include <gif_lib.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchInputs.h"

namespace gif2bmp {

namespace bench_inputs {

struct AnimationDesc {
  const char* Name;
  uint16_t Width;
  uint16_t Height;
  int Frames;
  bool Photo;  // 256-colour photo content, else a 16-colour cartoon
};

// The benchmark inputs: a small web animation, a full-HD clip, many tiny frames, a large still.
inline const std::vector<AnimationDesc>& AnimationDescs() {
  static const std::vector<AnimationDesc> animations = {
      {"480x270x120", 480, 270, 120, false},
      {"1920x1080x30", 1920, 1080, 30, true},
      {"100x100x1000", 100, 100, 1000, false},
      {"4000x3000x1", 4000, 3000, 1, true},
  };
  return animations;
}

inline std::vector<uint8_t> EncodeAnimation(const AnimationDesc& desc) {
  // A base picture larger than a frame; frame i shows the window shifted by i pixels.
  const int margin = std::min(desc.Frames, 64);
  const BenchFrame base = desc.Photo
                              ? MakePhotoFrame(static_cast<uint16_t>(desc.Width + margin),
                                               static_cast<uint16_t>(desc.Height + margin))
                              : MakeCartoonFrame(static_cast<uint16_t>(desc.Width + margin),
                                                 static_cast<uint16_t>(desc.Height + margin));
  const int bits = base.BitsPerPixel;
  const int colors = 1 << bits;
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_oracle::AppendToVector, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  std::vector<GifColorType> table(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i)
    table[static_cast<size_t>(i)] = GifColorType{static_cast<GifByteType>((i * 37) & 0xFF),
                                                 static_cast<GifByteType>((i * 91) & 0xFF),
                                                 static_cast<GifByteType>((i * 53) & 0xFF)};
  ColorMapObject* map = GifMakeMapObject(colors, table.data());
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, desc.Width, desc.Height, bits, 0, map) == GIF_OK;
  if (desc.Frames > 1) {
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof(app), app) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof(loop), loop) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
  }
  std::vector<GifPixelType> line(desc.Width);
  const int baseWidth = base.Width;
  for (int f = 0; f < desc.Frames && ok; ++f) {
    const GifByteType control[] = {0x04, 4, 0, 0};  // disposal 1, delay 4
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof(control), control) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, desc.Width, desc.Height, false, nullptr) == GIF_OK;
    const int shift = f % margin;
    for (int y = 0; y < desc.Height && ok; ++y) {
      const uint8_t* row = base.Indices.data() + static_cast<size_t>(y + shift) * baseWidth + shift;
      std::copy_n(row, desc.Width, line.begin());
      ok = EGifPutLine(gif, line.data(), desc.Width) == GIF_OK;
    }
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok)
    throw std::runtime_error("giflib could not write the animation");
  return out;
}

// Each animation is generated once per process.
inline const std::vector<uint8_t>& Animation(const AnimationDesc& desc) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto found = cache.find(desc.Name);
  if (found == cache.end()) found = cache.emplace(desc.Name, EncodeAnimation(desc)).first;
  return found->second;
}

}  // namespace bench_inputs

}  // namespace gif2bmp
