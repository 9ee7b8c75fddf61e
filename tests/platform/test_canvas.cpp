// Canvases: solid fills, rectangle copies with copy modes, graphics drawn and stretched (opaque,
// transparent, monochrome), pixels, the surface rectangle, change notification and the lock.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"

namespace gif2bmp {

namespace {

// Gives MakeBitmap a painter that ignores the position.
TPaint Solid(TColor color) {
  return [color](int, int) { return color; };
}

// Every pixel of the bitmap as a colour, rows top-down.
std::vector<TColor> Pixels(const TBitmap& bitmap) {
  std::vector<TColor> pixels;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(PixelAt(bitmap, x, y));
  return pixels;
}

// A 2 × 2 picture with four distinct colours.
TColor Quad(int x, int y) {
  // Valid for coordinates 0 and 1 only, so callers reduce larger ones first, as in Quad(x / 2, y /
  // 2).
  static const TColor colors[2][2] = {{clRed, clLime}, {clBlue, clYellow}};
  return colors[y][x];
}

TEST(CanvasFill, PaintsTheClippedRectangleInEveryFormat) {
  struct {
    const char* Name;
    TPixelFormat Format;
    // Want differs from Brush where the canvas must translate the colour: to the nearest palette
    // entry, or from a system colour to its RGB value.
    TColor Brush, Want;
  } rows[] = {
      {"1 bit", pf1bit, clWhite, clWhite},
      {"4 bit nearest", pf4bit, RGB(250, 5, 5), clRed},
      {"8 bit", pf8bit, clRed, clRed},
      {"15 bit", pf15bit, clFuchsia, clFuchsia},
      {"16 bit", pf16bit, clAqua, clAqua},
      {"24 bit system colour", pf24bit, clBtnFace, RGB(240, 240, 240)},
      {"32 bit", pf32bit, RGB(1, 2, 3), RGB(1, 2, 3)},
      {"device", pfDevice, clWindow, clWhite},
  };
  for (const auto& r : rows) {
    auto bitmap = MakeBitmap(r.Format, 12, 4, Solid(clBlack));
    bitmap->Canvas().Brush.Color = r.Brush;
    // Clipped, this covers x 9 to 11 and y 0 to 1. The left edge falls inside a byte at 1 bit and
    // at 4 bits a pixel, so the neighbour at x = 8 or the other nibble must survive the fill.
    bitmap->Canvas().FillRect(Rect(9, -3, 40, 2));  // reaches beyond the top and right edges
    bitmap->Canvas().FillRect(Rect(3, 3, 3, 9));    // empty
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 12; ++x)
        EXPECT_EQ(PixelAt(*bitmap, x, y), x >= 9 && y < 2 ? r.Want : clBlack)
            << r.Name << " at " << x << "," << y;
  }
}

TEST(CanvasClipRect, IsTheWholeSurface) {
  TBitmap bitmap;
  bitmap.SetSize(7, 3);
  EXPECT_EQ(bitmap.Canvas().ClipRect(), Rect(0, 0, 7, 3));

  auto surface = MakeBitmap(pfDevice, 5, 6, Solid(clBlack));
  // A display context over the bitmap's handle stands in for a control's: the canvas borrows it
  // through SetHandle, and the test releases it.
  HDC display = CreateDisplayDC(surface->Handle());
  TCanvas control;
  control.SetHandle(display);
  EXPECT_EQ(control.ClipRect(), Rect(0, 0, 5, 6));
  ReleaseDC(nullptr, display);

  // This context has no surface behind it, so the clip rectangle is empty, yet the canvas has a
  // handle and filling must not raise.
  HDC screen = GetDC(nullptr);
  TCanvas bare;
  bare.SetHandle(screen);
  EXPECT_EQ(bare.ClipRect(), Rect(0, 0, 0, 0));
  bare.Brush.Color = clRed;
  bare.FillRect(Rect(0, 0, 10, 10));  // nothing to paint on, nothing happens
  ReleaseDC(nullptr, screen);
}

TEST(CanvasHandle, ACanvasWithoutContextRefusesToDraw) {
  TCanvas canvas;
  EXPECT_FALSE(canvas.HandleAllocated());
  try {
    // Without a handle the first drawing call raises, in contrast to a context that merely has no
    // surface.
    canvas.FillRect(Rect(0, 0, 1, 1));
    FAIL() << "drew without a context";
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_STREQ(e.what(), "Canvas does not allow drawing");
  }
}

TEST(CanvasCopyRect, CopiesStretchesAndCombinesWithTheCopyMode) {
  auto source = MakeBitmap(pf24bit, 2, 2, Quad);

  // Same size, into the middle of a display surface (a control's canvas).
  auto surface = MakeBitmap(pfDevice, 4, 4, Solid(clBlack));
  HDC display = CreateDisplayDC(surface->Handle());
  TCanvas control;
  control.SetHandle(display);
  control.CopyRect(Rect(1, 1, 3, 3), source->Canvas(), Rect(0, 0, 2, 2));
  ReleaseDC(nullptr, display);
  EXPECT_EQ(Pixels(*surface), (std::vector<TColor>{clBlack, clBlack, clBlack, clBlack,  //
                                                   clBlack, clRed, clLime, clBlack,     //
                                                   clBlack, clBlue, clYellow, clBlack,  //
                                                   clBlack, clBlack, clBlack, clBlack}));

  // Stretched to twice the size: every source pixel becomes a 2 × 2 block.
  auto big = MakeBitmap(pf32bit, 4, 4, Solid(clBlack));
  // The destination size sets the scale: 4 over 2 maps target pixel x to source pixel x / 2, so
  // columns 0 and 1 both show source column 0.
  big->Canvas().CopyRect(Rect(0, 0, 4, 4), source->Canvas(), Rect(0, 0, 2, 2));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*big, x, y), Quad(x / 2, y / 2)) << x << "," << y;

  // Exclusive or: copying the same picture twice leaves black.
  big->Canvas().CopyMode = SRCINVERT;
  // Depends on the copy before it: the target already holds the same stretched picture, so each
  // pixel is combined with its own value.
  big->Canvas().CopyRect(Rect(0, 0, 4, 4), source->Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(Pixels(*big), std::vector<TColor>(16, clBlack));
}

TEST(CanvasDraw, PlacesAGraphicAtItsSizeOrStretchesIt) {
  auto picture = MakeBitmap(pf8bit, 2, 2, Quad);  // indexed, drawn through its palette
  auto target = MakeBitmap(pf24bit, 5, 4, Solid(clWhite));
  // At (3, 2) the 2 × 2 picture just fits the 5 × 4 target, filling its bottom right corner.
  target->Canvas().Draw(3, 2, *picture);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(PixelAt(*target, x, y), x >= 3 && y >= 2 ? Quad(x - 3, y - 2) : clWhite)
          << x << "," << y;

  target->Canvas().StretchDraw(Rect(0, 0, 4, 2), *picture);  // 2× wide, 1× high
  for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*target, x, 0), Quad(x / 2, 0)) << x;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*target, x, 1), Quad(x / 2, 1)) << x;

  TBitmap empty;
  int changes = 0;
  // Attached only now, so the count leaves out the drawing above and shows whether an empty
  // graphic sends a change.
  target->OnChange = [&](TObject*) { ++changes; };
  target->Canvas().Draw(0, 0, empty);
  EXPECT_EQ(changes, 0);
}

TEST(CanvasDraw, ATransparentBitmapLeavesItsTransparentColourOut) {
  // Magenta is transparent; it sits in the bottom left corner, so tmAuto finds it too.
  auto sprite = MakeBitmap(pf24bit, 3, 2, [](int x, int y) {
    // The top row becomes blue, magenta, blue and the bottom row magenta, blue, magenta.
    return (x + y) % 2 == 1 || (x == 0 && y == 1) ? clFuchsia : clBlue;
  });
  sprite->SetTransparent(true);
  EXPECT_EQ(sprite->TransparentColor(), clFuchsia);

  for (int scale : {1, 2}) {
    auto target = MakeBitmap(pf32bit, 7, 5, Solid(clGray));
    // At scale 1 the sprite covers 3 × 2 pixels from (1, 1); at scale 2 it covers 6 × 4 and
    // reaches the right and bottom edges exactly.
    target->Canvas().StretchDraw(Rect(1, 1, 1 + 3 * scale, 1 + 2 * scale), *sprite);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const int sx = (x - 1) / scale, sy = (y - 1) / scale;
        // The tests on x and y are needed besides those on sx and sy: division rounds towards
        // zero, so at scale 2 x = 0 gives -1 / 2 = 0, which looks like a sprite column. They also
        // keep PixelAt below within the sprite.
        const bool inside = x >= 1 && y >= 1 && sx < 3 && sy < 2;
        const TColor want = inside && PixelAt(*sprite, sx, sy) == clBlue ? clBlue : clGray;
        EXPECT_EQ(PixelAt(*target, x, y), want) << "scale " << scale << " at " << x << "," << y;
      }
  }

  // Opaque again: the transparent colour is drawn.
  sprite->SetTransparent(false);
  auto target = MakeBitmap(pf32bit, 3, 2, Solid(clGray));
  target->Canvas().Draw(0, 0, *sprite);
  EXPECT_EQ(Pixels(*target), Pixels(*sprite));
}

TEST(CanvasDraw, AMonochromeBitmapDrawsBlackOnWhiteWhateverTheTargetColours) {
  auto mono = MakeBitmap(pf24bit, 2, 1, [](int x, int) { return x == 0 ? clWhite : clBlack; });
  mono->SetMonochrome(true);
  auto target = MakeBitmap(pf24bit, 2, 1, Solid(clGray));
  HDC dc = target->Canvas().Handle();
  // In GDI a monochrome source takes its colours from the target's text and background colours.
  // Red and lime would therefore show up in the result if drawing didn't set black and white for
  // its duration.
  SetTextColor(dc, clRed);
  SetBkColor(dc, clLime);
  target->Canvas().Draw(0, 0, *mono);
  EXPECT_EQ(PixelAt(*target, 0, 0), clWhite);
  EXPECT_EQ(PixelAt(*target, 1, 0), clBlack);
  EXPECT_EQ(GetTextColor(target->Canvas().Handle()), clRed);  // restored afterwards
  EXPECT_EQ(GetBkColor(target->Canvas().Handle()), clLime);
}

TEST(CanvasNotification, EveryDrawingOperationSendsOneChange) {
  auto source = MakeBitmap(pf24bit, 2, 2, Quad);
  TBitmap target;
  target.SetSize(4, 4);
  TCanvas& canvas = target.Canvas();
  std::vector<TObject*> senders;
  // Copied before the hook is replaced. The new handler has to call it, or the bitmap would no
  // longer hear of changes on its canvas and its own count would stay at zero.
  TNotifyEvent previous = canvas.OnChange;  // the bitmap's own hook, kept working
  canvas.OnChange = [&](TObject* sender) {
    senders.push_back(sender);
    previous(sender);
  };
  int bitmapChanges = 0;
  target.OnChange = [&](TObject*) { ++bitmapChanges; };

  canvas.FillRect(Rect(0, 0, 1, 1));
  canvas.SetPixels(2, 2, clRed);
  canvas.CopyRect(Rect(0, 0, 2, 2), source->Canvas(), Rect(0, 0, 2, 2));
  canvas.Draw(0, 0, *source);
  canvas.StretchDraw(Rect(0, 0, 4, 4), *source);
  // The last StretchDraw put the red quarter of the picture at the origin. This read comes before
  // the counts are checked, so a notification sent by reading would make six.
  EXPECT_EQ(canvas.Pixels(0, 0), clRed);  // reading is no change
  EXPECT_EQ(senders, std::vector<TObject*>(5, &canvas));
  EXPECT_EQ(bitmapChanges, 5);
  // Reading outside the 4 × 4 surface returns this value instead of raising.
  EXPECT_EQ(canvas.Pixels(9, 9), 0xFFFFFFFFu);
}

TEST(CanvasLock, IsRecursiveAndKeepsOtherThreadsOut) {
  TCanvas canvas;
  canvas.Lock();
  canvas.Lock();
  EXPECT_EQ(canvas.LockCount(), 2);
  // Has to run on another thread: the lock is recursive, so the owner itself would succeed. The
  // call to get() waits for the answer while both locks are still held.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return canvas.TryLock(); }).get());
  canvas.Unlock();
  canvas.Unlock();
  EXPECT_EQ(canvas.LockCount(), 0);
  auto other = std::async(std::launch::async, [&] {
    // The guard releases the lock on leaving the lambda, after the return value has been read: the
    // count is 1 inside and 0 once get() has returned.
    TCanvasLock lock(canvas);
    return canvas.LockCount();
  });
  EXPECT_EQ(other.get(), 1);
  EXPECT_EQ(canvas.LockCount(), 0);
}

}  // namespace

}  // namespace gif2bmp
