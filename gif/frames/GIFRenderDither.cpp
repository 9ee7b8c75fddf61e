// Dithered rendering of frames for palette displays: every frame's colours go through
// Floyd–Steinberg error diffusion onto the 216-colour web cube, which all frames share, so a
// display of 256 colours shows every frame at once. The mask is that of the plain renderer.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gif/color/ColorLookup.h"
#include "gif/color/DIB.h"
#include "gif/color/Dither.h"
#include "gif/frames/GIFSubImage.h"
#include "platform/core/Arithmetic.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

std::unique_ptr<TBitmap> TGIFSubImage::RenderDitheredBitmap() {
  const int width = FrameWidth();
  const int height = FrameHeight();
  auto bitmap = std::make_unique<TBitmap>();
  // Large pictures: an empty 1-bit bitmap keeps the hand-over of the rendered rows cheap.
  if (int64_t{width} * height > 500000) bitmap->SetPixelFormat(pf1bit);
  // While frames are dithered, PaletteHandle is the web palette, which the lookup's indices
  // address.
  const HPALETTE palette = PaletteHandle();
  TNetscapeColorLookup lookup(palette);
  TFloydSteinbergDitherer ditherer(width, &lookup);
  TDIBWriter writer(bitmap.get(), pf8bit, width, height, palette);

  // The colour of every index as blue, green, red. Indices at or past the table's end (or any
  // index of an empty table) are black, as they are in the plain renderer's bitmap, whose
  // colour table is the palette's entries followed by black.
  std::array<std::array<uint8_t, 3>, 256> colors{};
  if (const TGIFColorMap* table = ActiveColorTable(); table->Triples() != nullptr) {
    const int count = std::min(table->ColorCount(), 256);
    for (int i = 0; i < count; ++i) {
      const TGIFColor& c = table->Triples()[i];
      colors[static_cast<size_t>(i)] = {c.Blue, c.Green, c.Red};
    }
  }

  const bool maskWanted = MaskPending && HasTransparency;
  MaskPending = false;
  // Read only when the mask is wanted, that is with transparency.
  const auto transparent = static_cast<uint8_t>(std::max(TransparentIndexOrNone(*this), 0));
  uint8_t fillIndex = 0;
  if (maskWanted) {
    const auto& c = colors[transparent];
    uint8_t red, green, blue;
    fillIndex = lookup.MapColor(c[2], c[1], c[0], red, green, blue);
  }
  const size_t maskStride = static_cast<size_t>((width + 15) / 16) * 2;
  std::vector<uint8_t> mask(maskWanted ? maskStride * static_cast<size_t>(height) : 0);
  bool anyTransparent = false;
  std::vector<uint8_t> rowColors(static_cast<size_t>(width) * 3);

  const uint8_t* source = PixelData();
  for (int y = 0; y < height; ++y) {
    if (y % 32 == 0)
      OwnerImage()->ReportProgress(this, psRunning, MulDiv(y, 100, height), false, TRect{},
                                   GIFMessage::Rendering);
    uint8_t* row = writer.RowPointer(y);
    const uint8_t* pixels = source + static_cast<size_t>(y) * width;
    const bool rowTransparent =
        maskWanted && std::memchr(pixels, transparent, static_cast<size_t>(width)) != nullptr;
    if (!rowTransparent) {
      uint8_t* out = rowColors.data();
      for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, colors[pixels[x]].data(), 3);
      ditherer.QuantizeRow(rowColors.data(), row);
    } else {
      // Transparent pixels keep the fill index and are not quantised: the engine's column moves
      // on, its error cursors stay, and the error carried from the last opaque pixel goes to
      // the next one. The row is walked in the engine's direction, so the mask bit of each
      // pixel is set at its own column.
      anyTransparent = true;
      std::memset(row, fillIndex, static_cast<size_t>(width));
      uint8_t* maskRow = mask.data() + static_cast<size_t>(y) * maskStride;
      for (int x = ditherer.ScanColumn(); x >= 0 && x < width; x = ditherer.ScanColumn()) {
        const uint8_t index = pixels[x];
        if (index == transparent) {
          maskRow[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
          ditherer.SkipPixel();
        } else {
          const auto& c = colors[index];
          uint8_t red, green, blue;
          row[x] = ditherer.QuantizePixel(c[2], c[1], c[0], red, green, blue);
        }
      }
    }
    ditherer.TurnLine();
  }
  writer.Release();
  if (maskWanted && anyTransparent) {
    ReleaseMask();
    MaskPending = false;
    CachedMask_.reset(CheckGdiResult(CreateBitmap(width, height, 1, 1, mask.data())));
  }
  return bitmap;
}

}  // namespace gif2bmp
