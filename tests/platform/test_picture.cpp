// TPicture: its own copy of a graphic, the bitmap view, change and progress forwarding, loading
// by file extension (and what a failed load leaves), registration and unregistration.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

namespace {

// Registers TTextGraphic for one test and withdraws it afterwards.
class PictureTest : public ::testing::Test {
 protected:
  // The registries belong to the class, not to a picture, so what is added here is seen by every
  // TPicture until it is withdrawn.
  void SetUp() override {
    TPicture::RegisterFileFormat("txg", "Text graphics", TTextGraphic::StaticClass());
    TPicture::RegisterClipboardFormat(TTextGraphic::Format(), TTextGraphic::StaticClass());
  }
  // One call takes the class out of both the file and the clipboard registry. It must also cope
  // with a class that is already gone, since the registry test withdraws it itself.
  void TearDown() override { TPicture::UnregisterGraphicClass(TTextGraphic::StaticClass()); }

  // Returns the full path for the caller to load and later remove. The extension in name matters,
  // because it decides which class a picture loads.
  static std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    TMemoryStream stream(bytes.data(), bytes.size());
    stream.SaveToFile(path);
    return path;
  }
};

TEST_F(PictureTest, KeepsItsOwnCopyOfTheGraphicGiven) {
  TTextGraphic original;
  original.Text = "abc";
  original.Color = clRed;
  TPicture picture;
  picture.SetGraphic(&original);

  auto* held = dynamic_cast<TTextGraphic*>(picture.Graphic());
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &original);
  EXPECT_EQ(held->Text, "abc");
  EXPECT_EQ(held->Color, clRed);
  // Changing the original after it was handed over shows that the text was copied and not shared.
  // The picture's width of 3 is the length of "abc", taken from the held graphic.
  original.SetText("changed");
  EXPECT_EQ(held->Text, "abc");
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.Height(), 1);

  // Copied out again into a graphic of the same class; another class is refused.
  TTextGraphic out;
  out.AssignFrom(&picture);
  EXPECT_EQ(out.Text, "abc");
  TBitmap bitmap;
  EXPECT_THROW(bitmap.AssignFrom(&picture), EConvertError);

  // A copy of a picture, then none.
  TPicture second;
  second.AssignFrom(&picture);
  EXPECT_EQ(dynamic_cast<TTextGraphic*>(second.Graphic())->Text, "abc");
  second.SetGraphic(nullptr);
  EXPECT_EQ(second.Graphic(), nullptr);
  EXPECT_EQ(second.Width(), 0);

  // A canvas is neither a picture nor a graphic. The message names both the source's class and the
  // target's.
  TCanvas notAGraphic;
  try {
    second.AssignFrom(&notAGraphic);
    FAIL() << "assigned a canvas";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TCanvas to a TPicture");
  }
}

TEST_F(PictureTest, BitmapReplacesAnotherClassByAnEmptyBitmap) {
  TPicture picture;
  TTextGraphic text;
  text.Text = "abc";
  picture.SetGraphic(&text);
  // The pointer returned is the picture's own graphic, not a copy, so resizing it below changes
  // the picture's width. The text graphic held before is gone after this call.
  TBitmap* bitmap = picture.Bitmap();
  ASSERT_EQ(picture.Graphic(), bitmap);
  EXPECT_TRUE(bitmap->Empty());
  bitmap->SetSize(3, 2);
  EXPECT_EQ(picture.Bitmap(), bitmap);  // already a bitmap: kept
  EXPECT_EQ(picture.Width(), 3);
}

TEST_F(PictureTest, PassesChangesAndProgressOfItsGraphicOn) {
  TPicture picture;
  std::vector<TObject*> senders;
  picture.OnChange = [&](TObject* sender) { senders.push_back(sender); };
  std::vector<int> percents;
  picture.OnProgress = [&](TObject*, TProgressStage, int percent, bool, const TRect&,
                           const std::string&) { percents.push_back(percent); };

  TBitmap* bitmap = picture.Bitmap();  // a new graphic: one change
  bitmap->SetSize(2, 2);
  bitmap->Canvas().FillRect(Rect(0, 0, 1, 1));
  // Three changes are expected: the new bitmap, its resizing and the fill on its canvas. The
  // sender each time is the picture, not the bitmap that changed.
  EXPECT_EQ(senders, std::vector<TObject*>(3, &picture));

  bitmap->Progress(bitmap, psRunning, 40, false, TRect{}, "Working...");
  EXPECT_EQ(percents, std::vector<int>{40});
}

TEST_F(PictureTest, LoadsByExtensionWhateverItsCase) {
  TPicture picture;
  // The extension was registered as "txg" in lower case, and the file has it in upper case.
  const std::string text = WriteFile("picture_case.TXG", "hello");
  picture.LoadFromFile(text);
  auto* graphic = dynamic_cast<TTextGraphic*>(picture.Graphic());
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->Text, "hello");

  const std::string bmp = ::testing::TempDir() + "picture.bmp";
  MakeBitmap(pf24bit, 2, 1, [](int x, int) { return x ? clBlue : clRed; })->SaveToFile(bmp);
  // Loading into the same picture replaces the text graphic with one of another class, so the
  // earlier pointer must not be used from here on.
  picture.LoadFromFile(bmp);
  auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(*bitmap, 1, 0), clBlue);

  // And back out under another name.
  const std::string copy = ::testing::TempDir() + "picture_copy.bmp";
  picture.SaveToFile(copy);
  TBitmap reloaded;
  reloaded.LoadFromFile(copy);
  EXPECT_TRUE(reloaded.SameGraphic(*bitmap));
  for (const std::string& path : {text, bmp, copy}) std::remove(path.c_str());
}

TEST_F(PictureTest, AFailedLoadKeepsWhatThePictureHeld) {
  TPicture picture;
  TTextGraphic text;
  text.Text = "kept";
  picture.SetGraphic(&text);
  // The address is compared later, not just the contents: a failed load has to leave the very same
  // object in place, so a new graphic may replace it only after it was read.
  TGraphic* before = picture.Graphic();

  // The first two names fail at the lookup of the class; without an extension the message has a
  // lone dot. The .bmp name finds its class and fails on the contents. The missing file after the
  // loop fails at opening, with another exception class.
  struct {
    const char* File;
    const char* Message;  // null: the loader's own error
  } rows[] = {
      {"picture.xyz", "Unknown picture file extension (.xyz)"},
      {"picture_no_extension", "Unknown picture file extension (.)"},
      {"picture_bad.bmp", nullptr},
  };
  for (const auto& r : rows) {
    const std::string path = WriteFile(r.File, "not a bitmap, only some words");
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << r.File << " loaded";
    } catch (const EInvalidGraphic& e) {
      if (r.Message != nullptr) {
        EXPECT_STREQ(e.what(), r.Message) << r.File;
      }
    }
    std::remove(path.c_str());
    EXPECT_EQ(picture.Graphic(), before) << r.File;
  }
  EXPECT_THROW(picture.LoadFromFile(::testing::TempDir() + "missing.bmp"), EFOpenError);
  EXPECT_EQ(picture.Graphic(), before);
}

TEST_F(PictureTest, RegistriesListAddAndWithdrawClasses) {
  // Looks for the pair of extension and class, as one extension can be registered for several
  // classes at once.
  auto hasFormat = [](const std::string& extension, TGraphicClass graphicClass) {
    for (const TFileFormat& f : TPicture::FileFormats())
      if (f.Extension == extension && f.GraphicClass == graphicClass) return true;
    return false;
  };
  EXPECT_TRUE(hasFormat("bmp", TBitmap::StaticClass()));
  EXPECT_TRUE(hasFormat("txg", TTextGraphic::StaticClass()));
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_BITMAP));
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(TTextGraphic::Format()));
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(CF_PALETTE));

  // The class registered last for an extension wins, until it is withdrawn.
  TPicture::RegisterFileFormat("BMP", "Text as bitmaps", TTextGraphic::StaticClass());
  EXPECT_EQ(TPicture::FileFormatClass("bmp"), TTextGraphic::StaticClass());
  TPicture::UnregisterGraphicClass(TTextGraphic::StaticClass());
  // TBitmap answers again, so registering "BMP" added an entry on top of the old one and did not
  // overwrite it. Lookup by "bmp" finds it in either case.
  EXPECT_EQ(TPicture::FileFormatClass("bmp"), TBitmap::StaticClass());
  EXPECT_EQ(TPicture::FileFormatClass("txg"), nullptr);
  EXPECT_FALSE(hasFormat("txg", TTextGraphic::StaticClass()));
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(TTextGraphic::Format()));
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_BITMAP));
}

}  // namespace

}  // namespace gif2bmp
