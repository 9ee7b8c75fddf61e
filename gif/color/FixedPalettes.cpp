/*
 * Fills small colour tables on the stack and turns them into GDI palettes; only the halftone one
 * depends on the screen.
 */
#include "gif/color/FixedPalettes.h"

#include "gif/color/DIB.h"
#include "platform/core/ScopeExit.h"

namespace gif2bmp {

namespace {

// level must be 0 to 255: the cast keeps the low byte, so 256 would turn black.
TPaletteEntry Gray(int level, uint8_t flags) {
  const auto v = static_cast<uint8_t>(level);
  return TPaletteEntry{v, v, v, flags};
}

}  // namespace

HPALETTE BuildWebPalette() {
  TPaletteEntry entries[216];
  // Blue varies fastest: r = 1, g = 2, b = 3 fills entry 36 + 12 + 3 = 51 with (51, 102, 153).
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        entries[36 * r + 6 * g + b] =
            TPaletteEntry{static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g),
                          static_cast<uint8_t>(51 * b), 0};
  return CreatePalette(0x300, entries, 216);
}

HPALETTE BuildGrayPalette() {
  TPaletteEntry entries[256];
  for (int i = 0; i < 256; ++i) entries[i] = Gray(i, PC_NOCOLLAPSE);
  return CreatePalette(0x300, entries, 256);
}

HPALETTE BuildMonochromePalette() {
  const TPaletteEntry entries[2] = {Gray(0, PC_NOCOLLAPSE), Gray(255, PC_NOCOLLAPSE)};
  return CreatePalette(0x300, entries, 2);
}

HPALETTE BuildSystemGrayPalette() {
  const TPaletteEntry entries[4] = {Gray(0, PC_NOCOLLAPSE), Gray(128, PC_NOCOLLAPSE),
                                    Gray(192, PC_NOCOLLAPSE), Gray(255, PC_NOCOLLAPSE)};
  return CreatePalette(0x300, entries, 4);
}

HPALETTE BuildHalftonePalette() {
  HDC dc = CheckGdiResult(GetDC(nullptr));
  // Declared after the check, so a failed GetDC releases nothing; it runs once the return value is
  // computed, while dc is still valid for CreateHalftonePalette.
  const auto release = ScopeExit([dc] { ReleaseDC(nullptr, dc); });
  return CreateHalftonePalette(dc);
}

}  // namespace gif2bmp
