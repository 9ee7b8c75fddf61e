// Merging a frame with the one drawn before it, and cropping its transparent borders: a small
// compositor plays the two frames (with their disposal) over a screen before and after, and the
// pictures must not change.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/frames/GIFFrameOwner.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "support/FrameHost.h"

namespace gif2bmp {

namespace {

void SetControl(TGIFSubImage* frame, int disposal, int transparent) {
  auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
  control->SetDisposalMode(static_cast<uint8_t>(disposal));
  if (transparent >= 0) {
    control->SetTransparentFlag(true);
    control->Body[4] = static_cast<uint8_t>(transparent);  // any index, past the table too
  }
  frame->Extensions()->Append(std::move(control));
}

// ---- the compositor

constexpr uint32_t kBackground = 0xFF000000;  // what disposal 2 leaves; no frame colour
using Screen = std::vector<uint32_t>;

struct Player {
  int Width, Height;

  // Draws the frame and answers the picture shown; screen becomes what the frame's disposal
  // leaves for the next one.
  Screen Play(const TGIFSubImage* frame, Screen& screen) const {
    const Screen before = screen;
    const TGIFColorMap* table = frame->ActiveColorTable();
    const int transparent = TransparentIndexOrNone(*frame);
    const TRect rect = frame->FrameRect();
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < Width && y < Height; };
    for (int y = rect.Top; y < rect.Bottom; ++y)
      for (int x = rect.Left; x < rect.Right; ++x) {
        const uint8_t index =
            frame->PixelData()[static_cast<size_t>(y - rect.Top) * frame->FrameWidth() +
                               (x - rect.Left)];
        if (!inside(x, y) || index == transparent) continue;
        uint32_t color = 0;  // black past the table
        if (index < table->ColorCount()) {
          const TGIFColor c = table->Triples()[index];
          color = TGIFColorMap::TripleToColor(c.Red, c.Green, c.Blue);
        }
        screen[static_cast<size_t>(y) * Width + x] = color;
      }
    const Screen shown = screen;
    const uint8_t disposal = ControlDisposal(*frame);
    if (disposal == disposeBackground) {
      for (int y = rect.Top; y < rect.Bottom; ++y)
        for (int x = rect.Left; x < rect.Right; ++x)
          if (inside(x, y)) screen[static_cast<size_t>(y) * Width + x] = kBackground;
    } else if (disposal == disposePrevious) {
      screen = before;
    }
    return shown;
  }

  // The pictures of previous then frame over start, and what is left after the frame.
  std::vector<Screen> Pictures(const TGIFSubImage* previous, const TGIFSubImage* frame,
                               Screen start) const {
    std::vector<Screen> pictures;
    pictures.push_back(Play(previous, start));
    pictures.push_back(Play(frame, start));
    pictures.push_back(start);
    return pictures;
  }
};

// ---- random images

constexpr int kScreenWidth = 12, kScreenHeight = 10;

// Few shades, so that different indices often show the same colour.
void FillTable(TGIFColorMap& table, std::mt19937& random, int count) {
  for (int i = 0; i < count; ++i) table.AppendColor(static_cast<TColor>(random() % 4) * 0x3F1F0Fu);
}

// With indexSpan > 0, the pixels and the transparent index are below indexSpan.
TGIFSubImage* RandomFrame(FrameHost& host, std::mt19937& random, const TGIFSubImage* copyFrom,
                          int indexSpan = 0) {
  const int width = 1 + static_cast<int>(random() % kScreenWidth);
  const int height = 1 + static_cast<int>(random() % kScreenHeight);
  const int left = static_cast<int>(random() % static_cast<uint32_t>(kScreenWidth - width + 1));
  const int top = static_cast<int>(random() % static_cast<uint32_t>(kScreenHeight - height + 1));
  TGIFSubImage* frame = host.AddFrame(left, top, width, height);
  const int tableKind = static_cast<int>(random() % 4);
  if (tableKind == 0)
    FillTable(*frame->LocalColorTable(), random, 1 + static_cast<int>(random() % 6));
  if (tableKind == 1) FillTable(*frame->LocalColorTable(), random, 256);  // no room left
  const int count =
      indexSpan > 0 ? indexSpan : std::max(1, frame->ActiveColorTable()->ColorCount());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t& pixel = frame->PixelRow(y)[x];
      const int sx = left + x - (copyFrom ? copyFrom->FrameLeft() : 0);
      const int sy = top + y - (copyFrom ? copyFrom->FrameTop() : 0);
      if (copyFrom != nullptr && random() % 2 == 0 && sx >= 0 && sy >= 0 &&
          sx < copyFrom->FrameWidth() && sy < copyFrom->FrameHeight())
        pixel = copyFrom->PixelData()[static_cast<size_t>(sy) * copyFrom->FrameWidth() + sx];
      else
        pixel = static_cast<uint8_t>(random() % 12 == 0 ? count + random() % 2
                                                        : random() % static_cast<uint32_t>(count));
    }
  switch (random() % 3) {
    case 0:
      break;  // no control extension
    case 1:
      SetControl(frame, static_cast<int>(random() % 4), -1);
      break;
    default:
      SetControl(frame, static_cast<int>(random() % 4),
                 static_cast<int>(random() % static_cast<uint32_t>(count + 1)));
  }
  return frame;
}

TEST(MergeCrop, RandomFramesPlayTheSameAfterMergeAndCrop) {
  int merged = 0, cropped = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    std::mt19937 random(seed);
    FrameHost host(kScreenWidth, kScreenHeight);
    if (seed % 3 == 0) {
      // 256 different colours: frames drawing with this table compare by index.
      for (int i = 0; i < 256; ++i)
        host.GIFHeader()->GlobalTable()->AppendColor(static_cast<TColor>(i) * 0x010203u);
    } else {
      FillTable(*host.GIFHeader()->GlobalTable(), random, static_cast<int>(random() % 20));
    }
    if (host.GIFHeader()->GlobalTable()->ColorCount() == 0)
      host.GIFHeader()->GlobalTable()->AppendColor(0x123456);
    // Frames that may lend their transparent index.
    for (int i = static_cast<int>(random() % 3); i > 0; --i) {
      TGIFSubImage* lender = host.AddFrame(0, 0, 1, 1);
      SetControl(lender, 0, static_cast<int>(random() % 6));
    }
    // With the table of different colours, few indices: pixels often repeat the previous
    // frame's transparent index.
    const int indexSpan = seed % 3 == 0 ? 6 : 0;
    TGIFSubImage* previous = RandomFrame(host, random, nullptr, indexSpan);
    TGIFSubImage* frame = RandomFrame(host, random, previous, indexSpan);

    Screen start(kScreenWidth * kScreenHeight);
    for (uint32_t& pixel : start)
      pixel = random() % 3 == 0 ? kBackground : (random() % 4) * 0x3F1F0Fu;
    const Player player{kScreenWidth, kScreenHeight};
    const std::vector<Screen> before = player.Pictures(previous, frame, start);
    const std::vector<uint8_t> pixelsBefore(frame->PixelData(),
                                            frame->PixelData() + frame->PixelDataSize());

    frame->MakeUnchangedTransparent(previous);
    const bool changed = !std::equal(pixelsBefore.begin(), pixelsBefore.end(), frame->PixelData());
    ASSERT_EQ(player.Pictures(previous, frame, start), before) << "seed " << seed << " merge";
    const TRect rect = frame->FrameRect();
    frame->TrimTransparentEdges();
    ASSERT_EQ(player.Pictures(previous, frame, start), before) << "seed " << seed << " crop";
    EXPECT_TRUE(host.Warnings.empty()) << "seed " << seed << ": " << host.Warnings.front();
    merged += changed;
    const TRect now = frame->FrameRect();
    cropped += now.Left != rect.Left || now.Top != rect.Top || now.Right != rect.Right ||
               now.Bottom != rect.Bottom;
  }
  // The random frames must reach both operations often enough to mean something.
  EXPECT_GT(merged, 200);
  EXPECT_GT(cropped, 50);
}

// The index another frame makes transparent is a real colour of this frame: borrowing it would
// hide this frame's pixels of that colour, so a colour is appended instead.
TEST(MergeCrop, DoesNotBorrowAnIndexTheFrameUses) {
  FrameHost host(4, 1);
  for (TColor c : {0x0000FFu, 0x00FF00u, 0xFF0000u})
    host.GIFHeader()->GlobalTable()->AppendColor(c);
  TGIFSubImage* lender = host.AddFrame(0, 0, 1, 1);
  SetControl(lender, 0, 2);
  TGIFSubImage* previous = host.AddFrame(0, 0, 4, 1);
  TGIFSubImage* frame = host.AddFrame(0, 0, 4, 1);
  const uint8_t before[4] = {0, 1, 1, 0}, after[4] = {0, 2, 1, 2};
  std::copy_n(before, 4, previous->PixelRow(0));
  std::copy_n(after, 4, frame->PixelRow(0));

  frame->MakeUnchangedTransparent(previous);
  EXPECT_EQ(host.GIFHeader()->GlobalTable()->ColorCount(), 4);
  ASSERT_TRUE(frame->HasTransparency);
  EXPECT_EQ(frame->ControlExtension->TransparentIndex(), 3);
  EXPECT_EQ(std::vector<uint8_t>(frame->PixelData(), frame->PixelData() + 4),
            (std::vector<uint8_t>{3, 2, 3, 2}));
}

// A full table has no room for a new entry, but an entry the frame does not use serves.
TEST(MergeCrop, AFullGlobalTableLendsAnEntryTheFrameDoesNotUse) {
  FrameHost host(4, 1);
  for (int i = 0; i < 256; ++i)
    host.GIFHeader()->GlobalTable()->AppendColor(static_cast<TColor>(i * 0x010101u));
  TGIFSubImage* previous = host.AddFrame(0, 0, 4, 1);
  TGIFSubImage* frame = host.AddFrame(0, 0, 4, 1);
  const uint8_t before[4] = {7, 8, 9, 7}, after[4] = {7, 8, 5, 5};
  std::copy_n(before, 4, previous->PixelRow(0));
  std::copy_n(after, 4, frame->PixelRow(0));

  frame->MakeUnchangedTransparent(previous);
  EXPECT_EQ(host.GIFHeader()->GlobalTable()->ColorCount(), 256);
  ASSERT_TRUE(frame->HasTransparency);
  const uint8_t t = frame->ControlExtension->TransparentIndex();
  EXPECT_TRUE(t != 7 && t != 8 && t != 5);
  EXPECT_EQ(std::vector<uint8_t>(frame->PixelData(), frame->PixelData() + 4),
            (std::vector<uint8_t>{t, t, 5, 5}));
}

}  // namespace

}  // namespace gif2bmp
