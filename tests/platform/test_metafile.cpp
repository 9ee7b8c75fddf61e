// TMetafile: commands recorded through TMetafileCanvas replayed at size and scaled, pixels no
// command touches left alone (the white/black rendering that finds a metafile's mask), copies,
// and the missing file format.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

namespace {

// 6 × 4: a red fill of (1, 1)-(3, 3), a blue pixel at (5, 0), a 2 × 1 lime bitmap at (4, 3), and
// a fill partly outside the metafile, which is clipped to it.
std::unique_ptr<TMetafile> Sample() {
  auto metafile = std::make_unique<TMetafile>();
  metafile->SetSize(6, 4);
  TMetafileCanvas canvas(*metafile);
  canvas.Brush.Color = clRed;
  canvas.FillRect(Rect(1, 1, 3, 3));
  canvas.SetPixels(5, 0, clBlue);
  auto bitmap = MakeBitmap(pf24bit, 2, 1, [](int, int) { return clLime; });
  canvas.Draw(4, 3, *bitmap);
  bitmap->Canvas().Brush.Color = clBlack;  // the metafile drew a copy
  bitmap->Canvas().FillRect(Rect(0, 0, 2, 1));
  canvas.Brush.Color = clFuchsia;
  canvas.FillRect(Rect(-5, -5, 1, 1));
  return metafile;
}

// The colour of the sample at (x, y), or background where it draws nothing.
TColor SampleAt(int x, int y, TColor background) {
  if (x == 0 && y == 0) return clFuchsia;
  if (x >= 1 && x < 3 && y >= 1 && y < 3) return clRed;
  if (x == 5 && y == 0) return clBlue;
  if (x >= 4 && y == 3) return clLime;
  return background;
}

TEST(MetafileDraw, ReplaysAtSizeAndLeavesUntouchedPixels) {
  auto metafile = Sample();
  EXPECT_EQ(metafile->ClassName(), "TMetafile");
  EXPECT_EQ(metafile->CommandCount(), 4);
  auto target = MakeBitmap(pf24bit, 8, 6, [](int, int) { return clGray; });
  target->Canvas().Brush.Color = clYellow;
  target->Canvas().Draw(1, 1, *metafile);
  EXPECT_EQ(target->Canvas().Brush.Color, clYellow);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 1 && x < 7 && y >= 1 && y < 5;
      EXPECT_EQ(PixelAt(*target, x, y), inside ? SampleAt(x - 1, y - 1, clGray) : clGray)
          << x << "," << y;
    }
}

TEST(MetafileDraw, ScalesEveryCommandToTheRectangle) {
  auto metafile = Sample();
  auto target = MakeBitmap(pf24bit, 12, 8, [](int, int) { return clGray; });
  target->Canvas().StretchDraw(Rect(0, 0, 12, 8), *metafile);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(PixelAt(*target, x, y), SampleAt(x / 2, y / 2, clGray)) << x << "," << y;

  // Shrunk to half, a single pixel still shows.
  auto small = MakeBitmap(pf24bit, 3, 2, [](int, int) { return clGray; });
  small->Canvas().StretchDraw(Rect(0, 0, 3, 2), *metafile);
  EXPECT_EQ(PixelAt(*small, 2, 0), clBlue);
  EXPECT_EQ(PixelAt(*small, 0, 0), clRed);
}

// What the import does to find the pixels a metafile paints: over white and over black, XOR.
TEST(MetafileDraw, WhiteAndBlackRenderingsDifferExactlyWhereNothingIsDrawn) {
  auto metafile = Sample();
  TBitmap overWhite, overBlack;
  for (auto [bitmap, color] : {std::pair{&overWhite, clWhite}, std::pair{&overBlack, clBlack}}) {
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(6, 4);
    bitmap->Canvas().Brush.Color = color;
    bitmap->Canvas().FillRect(bitmap->Canvas().ClipRect());
    bitmap->Canvas().Draw(0, 0, *metafile);
  }
  overWhite.Canvas().CopyMode = SRCINVERT;
  overWhite.Canvas().Draw(0, 0, overBlack);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(PixelAt(overWhite, x, y), SampleAt(x, y, clNone) == clNone ? clWhite : clBlack)
          << x << "," << y;
}

TEST(Metafile, CopiesKeepTheCommandsAndThereIsNoFileFormat) {
  auto metafile = Sample();
  TPicture picture;
  picture.SetGraphic(metafile.get());
  auto* copy = dynamic_cast<TMetafile*>(picture.Graphic());
  ASSERT_NE(copy, nullptr);
  metafile->Clear();
  EXPECT_EQ(copy->CommandCount(), 4);
  EXPECT_EQ(copy->Width(), 6);
  auto target = MakeBitmap(pf24bit, 6, 4, [](int, int) { return clGray; });
  target->Canvas().Draw(0, 0, *copy);
  EXPECT_EQ(PixelAt(*target, 1, 1), clRed);

  TMetafile empty;
  EXPECT_TRUE(empty.Empty());
  empty.SetWidth(3);
  EXPECT_TRUE(empty.Empty());
  empty.SetHeight(1);
  EXPECT_FALSE(empty.Empty());
  EXPECT_THROW(empty.SetWidth(-1), EInvalidGraphic);

  TMemoryStream stream;
  for (bool save : {true, false}) {
    try {
      save ? copy->SaveToStream(stream) : copy->LoadFromStream(stream);
      ADD_FAILURE() << save;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Metafiles cannot be read or written as files");
    }
  }
}

}  // namespace

}  // namespace gif2bmp
