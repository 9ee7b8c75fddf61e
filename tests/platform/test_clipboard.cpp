// Clipboard: registered format names, global memory blocks and who owns them, the raw clipboard
// calls, and graphics put on the clipboard and read back into a picture.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GraphicsTestSupport.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clipboard().Clear();
    TPicture::RegisterClipboardFormat(TTextGraphic::Format(), TTextGraphic::StaticClass());
  }
  void TearDown() override {
    Clipboard().Clear();
    TPicture::UnregisterGraphicClass(TTextGraphic::StaticClass());
  }
};

TEST(ClipboardFormats, SameNameSameIdFromC000) {
  const uint32_t a = RegisterClipboardFormat("Format Names A");
  const uint32_t b = RegisterClipboardFormat("Format Names B");
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterClipboardFormat("format names a"), a);
  EXPECT_EQ(GetClipboardFormatName(a), "Format Names A");
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);
  EXPECT_EQ(GetClipboardFormatName(CF_BITMAP), "");
}

TEST(GlobalBlocks, AllocateZeroedLockCountAndFree) {
  THandle block = GlobalAlloc(GHND, 5);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 5u);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), std::string(5, '\0'));
  EXPECT_EQ(GlobalLock(block), bytes);
  EXPECT_TRUE(GlobalUnlock(block));   // still locked once
  EXPECT_FALSE(GlobalUnlock(block));  // now unlocked
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);  // a freed handle is a bad handle
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block);

  THandle empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  EXPECT_NE(GlobalLock(empty), nullptr);
  GlobalUnlock(empty);
  GlobalFree(empty);
  EXPECT_EQ(GlobalAlloc(GHND, size_t{1} << 31), nullptr);
}

TEST_F(ClipboardTest, RawCallsNeedTheClipboardOpenAndTakeOwnership) {
  THandle block = GlobalAlloc(GHND, 3);
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);  // not open: the block stays ours
  ASSERT_TRUE(OpenClipboard());
  EXPECT_FALSE(OpenClipboard());  // one opener at a time
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
  EXPECT_EQ(GlobalFree(block), block);  // the clipboard's now
  EXPECT_EQ(GetClipboardData(CF_TEXT), block);

  THandle replacement = GlobalAlloc(GHND, 7);
  SetClipboardData(CF_TEXT, replacement);
  EXPECT_EQ(GetClipboardData(CF_TEXT), replacement);
  EXPECT_EQ(GlobalSize(block), 0u);  // the replaced block was freed
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(EmptyClipboard());  // closed again
}

TEST_F(ClipboardTest, ABitmapRoundTripsWithItsPalette) {
  auto bitmap = MakeBitmap(pf8bit, 3, 2, [](int x, int y) { return x == y ? clRed : clTeal; });
  Clipboard().Assign(*bitmap);
  EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));
  EXPECT_TRUE(Clipboard().HasFormat(CF_PALETTE));
  EXPECT_EQ(GlobalSize(Clipboard().GetAsHandle(CF_PALETTE)),
            4 * GetPaletteEntries(bitmap->Palette(), 0, 0, nullptr));

  TPicture picture;
  Clipboard().AssignTo(picture);
  auto* pasted = dynamic_cast<TBitmap*>(picture.Graphic());
  ASSERT_NE(pasted, nullptr);
  EXPECT_NE(pasted, bitmap.get());
  EXPECT_EQ(pasted->PixelFormat(), pf8bit);
  EXPECT_TRUE(pasted->SameGraphic(*bitmap));
  EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));  // reading leaves the clipboard as it was

  // A true-colour bitmap carries no palette.
  Clipboard().Assign(*MakeBitmap(pf24bit, 1, 1, [](int, int) { return clRed; }));
  EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));
  EXPECT_FALSE(Clipboard().HasFormat(CF_PALETTE));  // the earlier content is gone
}

TEST_F(ClipboardTest, ARegisteredFormatRoundTripsIntoItsOwnClass) {
  TTextGraphic text;
  text.Text = "on the clipboard";
  Clipboard().Assign(text);
  ASSERT_EQ(Clipboard().FormatCount(), 1);
  EXPECT_EQ(Clipboard().Formats(0), TTextGraphic::Format());

  TPicture picture;
  Clipboard().AssignTo(picture);
  auto* pasted = dynamic_cast<TTextGraphic*>(picture.Graphic());
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->Text, "on the clipboard");

  // The picture reads the format it is handed; a format without a class is refused.
  TPicture direct;
  direct.LoadFromClipboardFormat(TTextGraphic::Format(),
                                 Clipboard().GetAsHandle(TTextGraphic::Format()), nullptr);
  EXPECT_EQ(dynamic_cast<TTextGraphic*>(direct.Graphic())->Text, "on the clipboard");
  try {
    direct.LoadFromClipboardFormat(RegisterClipboardFormat("Nobody's Format"),
                                   Clipboard().GetAsHandle(TTextGraphic::Format()), nullptr);
    FAIL() << "loaded an unregistered format";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Unsupported clipboard format");
  }
  EXPECT_NE(direct.Graphic(), nullptr);
}

TEST_F(ClipboardTest, PastingTakesTheFirstFormatAPictureKnows) {
  // A block of an unknown format first, then a text graphic added within the same opening.
  const uint32_t unknown = RegisterClipboardFormat("Pasting Unknown");
  Clipboard().Open();
  Clipboard().SetAsHandle(unknown, GlobalAlloc(GHND, 1));
  TTextGraphic text;
  text.Text = "second";
  Clipboard().Assign(text);
  auto bitmap = MakeBitmap(pf24bit, 1, 1, [](int, int) { return clRed; });
  Clipboard().Assign(*bitmap);
  Clipboard().Close();
  ASSERT_EQ(Clipboard().FormatCount(), 3);  // nested opens do not empty it again

  TPicture picture;
  Clipboard().AssignTo(picture);
  EXPECT_NE(dynamic_cast<TTextGraphic*>(picture.Graphic()), nullptr);

  Clipboard().Clear();
  Clipboard().SetAsHandle(unknown, GlobalAlloc(GHND, 1));
  try {
    Clipboard().AssignTo(picture);
    FAIL() << "pasted an unknown format";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Unsupported clipboard format");
  }
}

TEST_F(ClipboardTest, AGraphicWithoutClipboardFormOrAnOpenerBlockingIsAnError) {
  struct TPlain : TTextGraphic {
    void SaveToClipboardFormat(uint32_t& f, THandle& d, HPALETTE& p) override {
      TGraphic::SaveToClipboardFormat(f, d, p);
    }
  } plain;
  EXPECT_THROW(Clipboard().Assign(plain), EInvalidGraphic);
  EXPECT_EQ(Clipboard().FormatCount(), 0);

  ASSERT_TRUE(OpenClipboard());  // someone else holds it
  TTextGraphic text;
  text.Text = "x";
  try {
    Clipboard().Assign(text);
    ADD_FAILURE() << "assigned while another opener held the clipboard";
  } catch (const EClipboardException& e) {
    EXPECT_STREQ(e.what(), "Cannot open clipboard");
  }
  CloseClipboard();
  Clipboard().Assign(text);  // and the clipboard object is usable afterwards
  EXPECT_TRUE(Clipboard().HasFormat(TTextGraphic::Format()));
}

}  // namespace

}  // namespace gif2bmp
