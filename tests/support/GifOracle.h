#pragma once
// giflib as an independent oracle for tests and benchmarks: encode a frame of colour indices into
// a GIF held in memory, find a frame's LZW data in GIF bytes, and decode a whole GIF held in
// memory (DGifOpen + DGifSlurp) into every frame's colour indices in natural row order.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/LittleEndian.h"

namespace gif2bmp {

namespace gif_oracle {

// Rows of an interlaced frame in the order GIF stores them (GIF89a appendix E).
inline std::vector<int> InterlacedRowOrder(int height) {
  std::vector<int> rows;
  static constexpr int kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : kPasses)
    for (int row = pass[0]; row < height; row += pass[1]) rows.push_back(row);
  return rows;
}

inline int AppendToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

struct MemoryReader {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
};

inline int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), reader->Size - reader->Pos);
  std::memcpy(buffer, reader->Data + reader->Pos, n);
  reader->Pos += n;
  return static_cast<int>(n);
}

// Encodes one frame (indices: width × height in natural row order, each below 2^bitsPerPixel)
// with giflib: a whole GIF file with a global grey table of 2^bitsPerPixel entries. giflib writes
// the LZW minimum code size max(2, bitsPerPixel).
inline std::vector<uint8_t> EncodeWithGiflib(const std::vector<uint8_t>& indices, int width,
                                             int height, int bitsPerPixel, bool interlaced) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendToVector, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  const int colors = 1 << bitsPerPixel;
  std::vector<GifColorType> grey(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const auto level = static_cast<GifByteType>(i * 255 / std::max(1, colors - 1));
    grey[static_cast<size_t>(i)] = GifColorType{level, level, level};
  }
  ColorMapObject* map = GifMakeMapObject(colors, grey.data());
  bool ok = EGifPutScreenDesc(gif, width, height, bitsPerPixel, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
  std::vector<int> rows;
  if (interlaced) {
    rows = InterlacedRowOrder(height);
  } else {
    for (int row = 0; row < height; ++row) rows.push_back(row);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  for (int row : rows) {
    if (!ok) break;
    std::copy_n(indices.begin() + static_cast<ptrdiff_t>(row) * width, width, line.begin());
    ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok)
    throw std::runtime_error("giflib could not encode the frame: " +
                             std::string(GifErrorString(error)));
  return out;
}

// Where the image data of the first frame lies in GIF bytes: Begin is the LZW minimum code size
// byte, End is just past the block terminator.
struct FrameData {
  size_t Begin = 0;
  size_t End = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  bool Interlaced = false;
};

inline FrameData FindFirstFrameData(const std::vector<uint8_t>& gif) {
  const auto fail = [] { throw std::runtime_error("no frame in the GIF bytes"); };
  const auto need = [&](size_t end) {
    if (end > gif.size()) fail();
  };
  const auto skipSubBlocks = [&](size_t at) {
    for (;;) {
      need(at + 1);
      const uint8_t count = gif[at++];
      if (count == 0) return at;
      at += count;
    }
  };
  size_t at = 13;
  need(at);
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  for (;;) {
    need(at + 1);
    const uint8_t introducer = gif[at];
    if (introducer == 0x21) {
      at = skipSubBlocks(at + 2);
    } else if (introducer == 0x2C) {
      need(at + 10);
      FrameData frame;
      frame.Width = littleendian::Get16(&gif[at + 5]);
      frame.Height = littleendian::Get16(&gif[at + 7]);
      const uint8_t flags = gif[at + 9];
      frame.Interlaced = (flags & 0x40) != 0;
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      frame.Begin = at;
      frame.End = skipSubBlocks(at + 1);
      return frame;
    } else {
      fail();
    }
  }
}

// The LZW data of the first frame (minimum code size byte through the block terminator).
inline std::vector<uint8_t> FirstFrameLzwData(const std::vector<uint8_t>& gif) {
  const FrameData frame = FindFirstFrameData(gif);
  return {gif.begin() + static_cast<ptrdiff_t>(frame.Begin),
          gif.begin() + static_cast<ptrdiff_t>(frame.End)};
}

struct DecodedFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  int LocalColors = 0;           // 0 without a local colour table
  std::vector<uint32_t> Colors;  // the table the frame uses (local, else global), 0xRRGGBB
  int TransparentIndex = -1;     // from the graphic control extension; -1 without transparency
  std::vector<uint8_t> Indices;  // Width × Height, rows top to bottom (DGifSlurp de-interlaces)
};

struct DecodedGif {
  int ScreenWidth = 0, ScreenHeight = 0;
  int GlobalColors = 0;
  std::vector<DecodedFrame> Frames;
};

// Throws std::runtime_error with giflib's reason when giflib cannot read the bytes.
inline DecodedGif DecodeWithGiflib(const std::vector<uint8_t>& bytes) {
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr) throw std::runtime_error("DGifOpen: " + std::string(GifErrorString(error)));
  if (DGifSlurp(gif) != GIF_OK) {
    const std::string reason = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    throw std::runtime_error("DGifSlurp: " + reason);
  }
  DecodedGif result;
  result.ScreenWidth = gif->SWidth;
  result.ScreenHeight = gif->SHeight;
  result.GlobalColors = gif->SColorMap != nullptr ? gif->SColorMap->ColorCount : 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    DecodedFrame frame;
    frame.Left = saved.ImageDesc.Left;
    frame.Top = saved.ImageDesc.Top;
    frame.Width = saved.ImageDesc.Width;
    frame.Height = saved.ImageDesc.Height;
    frame.Interlaced = saved.ImageDesc.Interlace;
    frame.LocalColors =
        saved.ImageDesc.ColorMap != nullptr ? saved.ImageDesc.ColorMap->ColorCount : 0;
    const ColorMapObject* map =
        saved.ImageDesc.ColorMap != nullptr ? saved.ImageDesc.ColorMap : gif->SColorMap;
    if (map != nullptr)
      for (int c = 0; c < map->ColorCount; ++c)
        frame.Colors.push_back(static_cast<uint32_t>(map->Colors[c].Red) << 16 |
                               static_cast<uint32_t>(map->Colors[c].Green) << 8 |
                               map->Colors[c].Blue);
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK)
      frame.TransparentIndex = control.TransparentColor;
    const size_t size = static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height);
    if (saved.RasterBits != nullptr)
      frame.Indices.assign(saved.RasterBits, saved.RasterBits + size);
    result.Frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  return result;
}

}  // namespace gif_oracle

}  // namespace gif2bmp
