// The document model inside a real image and real frames: the image's warning handler, class names
// in assignment errors, frame palettes made from the local table, colour sorting over frame pixels,
// and the header flags and version the image works out from its frames. The same model behaviour
// against a stand-in owner is tested in tests/model.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// ---- items

TEST(Persistent, UnrelatedAssignmentRaisesTheAssignError) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFCommentExtension comment(&frame);
  try {
    comment.AssignFrom(&frame);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TGIFSubImage to a TGIFCommentExtension");
  }
}

TEST(ItemWarnings, ReachTheImageHandlerWithTheItemAsSender) {
  TGIFImage image;
  WarningLog log(image);
  TGIFSubImage frame(&image);
  frame.ReportWarning(severityWarning, "something");
  ASSERT_EQ(log.Messages, TStrings{"something"});
  EXPECT_EQ(log.Senders[0], &frame);
  image.OnWarningMessage = nullptr;
  frame.ReportWarning(severityWarning, "dropped");
}

// ---- colour tables of a real frame

// A frame whose local table counts its change notifications through the frame's palette drop.
struct TableFixture : ::testing::Test {
  TGIFImage image;
  TGIFSubImage frame{&image};
  TGIFLocalColorMap& table = *frame.LocalColorTable();
};

TEST_F(TableFixture, FindOrAppendOfAPresentColourSendsNoNotification) {
  table.AppendColor(kRed);
  HPALETTE palette = table.MakePalette();
  frame.SetPaletteHandle(palette);
  EXPECT_EQ(table.FindOrAppendColor(kRed), 0);
  EXPECT_EQ(frame.PaletteHandle(), palette);  // not dropped
  EXPECT_EQ(table.FindOrAppendColor(kGreen), 1);
  // Dropped and made anew from the two entries.
  EXPECT_EQ(GetPaletteEntries(frame.PaletteHandle(), 0, 0, nullptr), 2u);
}

TEST_F(TableFixture, AssignCopiesEntriesAndSortMark) {
  table.AppendColor(kRed);
  table.SetSortedByUse(true);
  TGIFLocalColorMap copy(&frame);
  copy.AssignFrom(&table);
  EXPECT_EQ(copy.ColorCount(), 1);
  EXPECT_TRUE(copy.SortedByUse());
  EXPECT_EQ(ErrorOf([&] { copy.AssignFrom(&frame); }),
            "Cannot assign a TGIFSubImage to a TGIFLocalColorMap");
}

struct SortRow {
  std::vector<int> uses;
  std::vector<int> order;  // old indices in their new order
  int newCount;
};

TEST(ColorMapSort, WorkedResults) {
  const SortRow rows[] = {{{10, 5, 1}, {0, 1, 2}, 3},
                          {{10, 5, 0}, {0, 1, 2}, 3},
                          {{10, 5, 0, 0}, {0, 1, 3, 2}, 2},
                          {{0, 5, 10, 0}, {2, 1, 3, 0}, 2},
                          {{3, 4}, {1, 0}, 2},
                          {{0, 0}, {1, 0}, 0},
                          {{7, 0, 7, 0, 7}, {2, 4, 0, 3, 1}, 3}};
  for (const SortRow& row : rows) {
    TGIFImage image;
    auto owned = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage* frame = owned.get();
    image.Frames()->Append(std::move(owned));
    int pixels = 0;
    for (int u : row.uses) pixels += u;
    frame->SetFrameBounds(0, 0, std::max(pixels, 1), 1);
    int at = 0;
    for (size_t i = 0; i < row.uses.size(); ++i) {
      frame->LocalColorTable()->AppendColor(static_cast<TColor>(i + 1));
      for (int k = 0; k < row.uses[i]; ++k) frame->PixelRow(0)[at++] = static_cast<uint8_t>(i);
    }
    if (pixels == 0) frame->SetFrameBounds(0, 0, 0, 0);
    TGIFLocalColorMap& table = *frame->LocalColorTable();
    EXPECT_TRUE(table.SortByUse());
    EXPECT_TRUE(table.SortedByUse());
    EXPECT_EQ(table.ColorCount(), row.newCount);
    for (int k = 0; k < row.newCount; ++k)
      EXPECT_EQ(table.Triples()[k].Red, row.order[static_cast<size_t>(k)] + 1) << k;
    // Every pixel still shows its old colour.
    for (int x = 0, i = 0; i < static_cast<int>(row.uses.size()); ++i)
      for (int k = 0; k < row.uses[static_cast<size_t>(i)]; ++k, ++x)
        EXPECT_EQ(table.Triples()[frame->PixelAt(x, 0)].Red, i + 1);
  }
}

// ---- the header of a real image

struct HeaderFixture : ::testing::Test {
  TGIFImage image;
  TGIFHeader& header = *image.GIFHeader();
  std::string Load(const std::vector<uint8_t>& bytes) {
    TMemoryStream in(bytes.data(), bytes.size());
    return ErrorOf([&] { header.LoadFromStream(in); });
  }
};

// Appends a frame with an n-entry local table to the image.
TGIFSubImage* AddFrame(TGIFImage& image, int localColors) {
  auto frame = std::make_unique<TGIFSubImage>(&image);
  for (int i = 0; i < localColors; ++i)
    frame->LocalColorTable()->AppendColor(static_cast<TColor>(i));
  TGIFSubImage* raw = frame.get();
  image.Frames()->Append(std::move(frame));
  return raw;
}

TEST_F(HeaderFixture, RefreshFlagsFromTheTables) {
  struct Row {
    int global;
    int local;
    uint8_t flags;
  };
  for (const Row& row :
       {Row{256, 0, 0xF7}, Row{0, 16, 0x33}, Row{3, 0, 0x91}, Row{0, 0, 0x77}, Row{4, 256, 0xF1}}) {
    image.Reset();
    for (int i = 0; i < row.global; ++i) header.GlobalTable()->AppendColor(static_cast<TColor>(i));
    AddFrame(image, row.local);
    header.RefreshFlags();
    EXPECT_EQ(header.Screen.ScreenFlags(), row.flags) << row.global << "/" << row.local;
  }
}

TEST_F(HeaderFixture, SaveWritesTheImageVersionAndClearsTheLoadedSortFlag) {
  EXPECT_EQ(ErrorOf([&] {
              TMemoryStream out;
              header.SaveToStream(out);
              EXPECT_EQ(out.Size(), 0);
            }),
            "Unsupported GIF version");
  ASSERT_EQ(Load(GifBuilder().Header(2, 2, 0x88, 0, 49).Bytes()), "");
  EXPECT_EQ(header.RequiredVersion(), version89a);  // aspect byte set
  AddFrame(image, 0);
  TMemoryStream out;
  header.SaveToStream(out);
  const std::vector<uint8_t>& bytes = out.Bytes();
  ASSERT_EQ(bytes.size(), 13u + 6);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");  // the frames' version
  EXPECT_EQ(bytes[10], 0x80);  // sort flag cleared, one table bit, resolution 0
  EXPECT_EQ(bytes[12], 49);
}

// The image's index bits are its global table's and its frames' largest local table's; the frame
// list keeps count of the local tables, and must follow every way a table or the list changes.
TEST(ImageIndexBits, FollowEveryChangeOfTheFramesAndTheirTables) {
  TGIFImage image;
  const auto walked = [&image] {
    int bits = image.GIFHeader()->IndexBits();
    for (int i = 0; i < image.Frames()->ItemCount(); ++i)
      bits = std::max(bits, image.Frames()->Frame(i)->LocalBitsPerPixel());
    return bits;
  };
  const auto table = [&image](int i) { return image.Frames()->Frame(i)->LocalColorTable(); };
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"global table", [&] { image.GIFHeader()->GlobalTable()->AppendColor(kRed); }},
      {"frames",
       [&] {
         for (int colors : {3, 0, 16}) AddFrame(image, colors);
       }},
      {"append", [&] { table(1)->AppendColor(kGreen); }},
      {"grow past the others",
       [&] {
         for (int i = 0; i < 40; ++i) table(0)->AppendColor(static_cast<TColor>(i));
       }},
      {"delete", [&] { table(0)->DeleteColor(0); }},
      {"reset", [&] { table(0)->Reset(); }},
      {"assign", [&] { table(1)->AssignFrom(table(2)); }},
      {"a table of the frame's that it does not use",
       [&] {
         TGIFLocalColorMap other(image.Frames()->Frame(0));
         for (int i = 0; i < 200; ++i) other.AppendColor(static_cast<TColor>(i));
       }},
      {"read",
       [&] {
         const std::vector<uint8_t> entries(3 * 64, 7);
         TMemoryStream in(entries.data(), entries.size());
         table(1)->LoadFromStream(in, 64);
       }},
      {"sort and pack",
       [&] {
         TGIFSubImage* frame = image.Frames()->Frame(1);
         frame->SetFrameBounds(0, 0, 1, 1);
         frame->PixelRow(0)[0] = 5;
         frame->LocalColorTable()->SortByUse();
       }},
      {"delete a frame", [&] { image.Frames()->DeleteAt(2); }},
      {"take a frame", [&] { image.Frames()->Take(image.Frames()->Frame(0)).reset(); }},
      {"a frame destroyed while in the list", [&] { delete image.Frames()->Frame(0); }},
      {"delete where",
       [&] {
         for (int colors : {100, 2}) AddFrame(image, colors);
         image.Frames()->DeleteWhere([](int i) { return i == 0; });
       }},
      {"reset the image", [&] { image.Reset(); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    EXPECT_EQ(image.IndexBits(), walked()) << name;
  }
}

// Each frame's first control extension decides which buffers a painter keeps; the first frame
// that carries a loop extension is where later passes start.
TEST(FrameListQueries, RestoringDisposalsAndTheFirstLoopFrame) {
  TGIFImage image;
  const auto control = [](TGIFSubImage* frame, uint8_t disposal) {
    auto made = std::make_unique<TGIFGraphicControlExtension>(frame);
    made->SetDisposalMode(disposal);
    frame->Extensions()->Append(std::move(made));
  };
  const auto loop = [](TGIFSubImage* frame) {
    frame->Extensions()->Append(std::make_unique<TGIFAppExtNSLoop>(frame));
  };
  const TGIFImageList& frames = *image.Frames();
  EXPECT_EQ(FirstLoopFrame(frames), -1);

  TGIFSubImage* first = AddFrame(image, 2);
  TGIFSubImage* second = AddFrame(image, 2);
  TGIFSubImage* third = AddFrame(image, 2);
  control(first, disposeKeep);
  control(first, disposeBackground);  // composed with, but the painter sizes by the first
  control(second, 7);
  EXPECT_EQ(FirstLoopFrame(frames), -1);
  EXPECT_FALSE(RestoringDisposals(frames).Background);
  EXPECT_FALSE(RestoringDisposals(frames).Previous);

  control(third, disposePrevious);
  loop(third);
  loop(second);
  EXPECT_EQ(FirstLoopFrame(frames), 1);
  EXPECT_FALSE(RestoringDisposals(frames).Background);
  EXPECT_TRUE(RestoringDisposals(frames).Previous);
  control(second, disposeBackground);  // a second control of the second frame: not counted
  EXPECT_FALSE(RestoringDisposals(frames).Background);
}

}  // namespace

}  // namespace gif2bmp
