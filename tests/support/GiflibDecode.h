#pragma once
// giflib as the independent decoder of what our encoders write: a whole GIF held in memory read
// with DGifOpen + DGifSlurp, every frame's colour indices in natural row order.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace giflib_decode {

struct Frame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  int LocalColors = 0;           // 0 without a local colour table
  std::vector<uint8_t> Indices;  // Width × Height, rows top to bottom (DGifSlurp de-interlaces)
};

struct Gif {
  int ScreenWidth = 0, ScreenHeight = 0;
  int GlobalColors = 0;
  std::vector<Frame> Frames;
};

namespace detail {

struct Source {
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
};

inline int Read(GifFileType* gif, GifByteType* buffer, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), source->Size - source->Pos);
  std::memcpy(buffer, source->Data + source->Pos, n);
  source->Pos += n;
  return static_cast<int>(n);
}

}  // namespace detail

// Throws std::runtime_error with giflib's reason when giflib cannot read the bytes.
inline Gif Decode(const std::vector<uint8_t>& bytes) {
  detail::Source source{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, detail::Read, &error);
  if (gif == nullptr) throw std::runtime_error("DGifOpen: " + std::string(GifErrorString(error)));
  if (DGifSlurp(gif) != GIF_OK) {
    const std::string reason = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    throw std::runtime_error("DGifSlurp: " + reason);
  }
  Gif result;
  result.ScreenWidth = gif->SWidth;
  result.ScreenHeight = gif->SHeight;
  result.GlobalColors = gif->SColorMap != nullptr ? gif->SColorMap->ColorCount : 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    Frame frame;
    frame.Left = saved.ImageDesc.Left;
    frame.Top = saved.ImageDesc.Top;
    frame.Width = saved.ImageDesc.Width;
    frame.Height = saved.ImageDesc.Height;
    frame.Interlaced = saved.ImageDesc.Interlace;
    frame.LocalColors =
        saved.ImageDesc.ColorMap != nullptr ? saved.ImageDesc.ColorMap->ColorCount : 0;
    const size_t size = static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height);
    if (saved.RasterBits != nullptr)
      frame.Indices.assign(saved.RasterBits, saved.RasterBits + size);
    result.Frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  return result;
}

}  // namespace giflib_decode
