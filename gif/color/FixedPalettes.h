#pragma once
// Palettes fixed by rule: the 216-colour web palette, a 256-level grey ramp, black and white, the
// four system greys, and the screen's halftone palette. The caller owns each palette returned.

#include "platform/graphics/Gdi.h"

namespace gif2bmp {

// Entry 36 × R + 6 × G + B is (51 R, 51 G, 51 B) with flags 0, for R, G, B from 0 to 5.
HPALETTE BuildWebPalette();
// Entry i is (i, i, i), flags PC_NOCOLLAPSE.
HPALETTE BuildGrayPalette();
// Black and white, flags PC_NOCOLLAPSE.
HPALETTE BuildMonochromePalette();
// 0, 128, 192 and 255 grey, flags PC_NOCOLLAPSE.
HPALETTE BuildSystemGrayPalette();
// The halftone palette of the screen; EOutOfResources when there is no screen device context.
HPALETTE BuildHalftonePalette();

}  // namespace gif2bmp
