// Sorting colour tables by use on random images: what every pixel shows must not change.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "support/FakeOwner.h"

namespace gif2bmp {

namespace {

// What a pixel shows: nothing when transparent, else its entry's colour, black past the table.
std::optional<TGIFColor> Shown(const FakeFrame& frame, uint8_t pixel) {
  if (TransparentIndexOrNone(frame) == pixel) return {};
  const TGIFColorMap* table = frame.ActiveColorTable();
  if (pixel >= table->ColorCount()) return TGIFColor{};
  return table->Triples()[pixel];
}

std::vector<std::optional<TGIFColor>> Picture(const FakeFrame& frame) {
  std::vector<std::optional<TGIFColor>> shown;
  for (uint8_t pixel : frame.Pixels) shown.push_back(Shown(frame, pixel));
  return shown;
}

// The colour the header's background shows: its entry, or entry 0 when the index is past the
// table; none when the table is empty.
std::optional<TGIFColor> Background(TGIFHeader& header) {
  const TGIFColorMap* table = header.GlobalTable();
  if (table->ColorCount() == 0) return {};
  const int index = header.BackgroundIndex() < table->ColorCount() ? header.BackgroundIndex() : 0;
  return table->Triples()[index];
}

void FillRandomTable(TGIFColorMap& table, std::mt19937& random, int count) {
  for (int i = 0; i < count; ++i) {
    // Few distinct colours, so that equal entries occur.
    const auto shade = static_cast<TColor>(random() % 6);
    table.AppendColor(shade * 0x2A0F07u);
  }
}

struct RandomImage {
  explicit RandomImage(uint32_t seed) : random(seed) {
    const int globalCount = 2 + static_cast<int>(random() % 40);
    FillRandomTable(*owner.GIFHeader()->GlobalTable(), random, globalCount);
    owner.GIFHeader()->Screen.SetBackgroundIndex(static_cast<uint8_t>(random() % 48));
    const int frameCount = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < frameCount; ++f) {
      auto frame = std::make_unique<FakeFrame>(&owner);
      if (random() % 3 == 0)
        FillRandomTable(*frame->LocalColorTable(), random, 2 + static_cast<int>(random() % 30));
      const int count = frame->ActiveColorTable()->ColorCount();
      // Mostly a few indices, some unused entries, now and then an index past the table.
      const int palette = 1 + static_cast<int>(random() % static_cast<uint32_t>(count));
      // Past the table: up to the end of the index range the table is written with.
      const int room = (1 << frame->ActiveColorTable()->IndexBits()) - count;
      const bool pastTable = room > 0 && random() % 4 == 0;
      frame->Pixels.resize(50 + random() % 200);
      for (uint8_t& pixel : frame->Pixels)
        pixel = static_cast<uint8_t>(pastTable && random() % 20 == 0
                                         ? count + random() % static_cast<uint32_t>(room)
                                         : random() % static_cast<uint32_t>(palette));
      if (random() % 2 == 0) {
        auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
        control->SetTransparentFlag(true);
        // Any index: used, unused, or past the table.
        control->Body[4] = static_cast<uint8_t>(random() % static_cast<uint32_t>(count + 3));
        frame->Extensions()->Append(std::move(control));
      }
      owner.Frames.push_back(frame.get());
      frames.push_back(std::move(frame));
    }
  }

  std::mt19937 random;
  FakeOwner owner;
  std::vector<std::unique_ptr<FakeFrame>> frames;
};

// Uses of each entry of the table, over the frames that draw with it.
std::vector<uint64_t> Uses(const RandomImage& image, const TGIFColorMap* table) {
  std::vector<uint64_t> uses(static_cast<size_t>(table->ColorCount()));
  for (const auto& frame : image.frames)
    if (frame->ActiveColorTable() == table)
      for (uint8_t pixel : frame->Pixels)
        if (pixel < table->ColorCount()) ++uses[pixel];
  return uses;
}

TEST(SortByUseRandom, EveryPixelShowsWhatItShowedBefore) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomImage image(seed);
    TGIFHeader& header = *image.owner.GIFHeader();
    std::vector<std::vector<std::optional<TGIFColor>>> before;
    for (const auto& frame : image.frames) before.push_back(Picture(*frame));
    const std::optional<TGIFColor> backgroundBefore = Background(header);

    header.GlobalTable()->SortByUse();
    for (const auto& frame : image.frames) frame->LocalColorTable()->SortByUse();

    for (size_t f = 0; f < image.frames.size(); ++f) {
      const FakeFrame& frame = *image.frames[f];
      ASSERT_EQ(Picture(frame), before[f]) << "seed " << seed << " frame " << f;
      // Every pixel still fits the index bits the table is written with.
      const int bits = frame.ActiveColorTable()->IndexBits();
      for (uint8_t pixel : frame.Pixels)
        ASSERT_LT(pixel, 1 << bits) << "seed " << seed << " frame " << f;
    }
    EXPECT_EQ(Background(header), backgroundBefore) << "seed " << seed;
    EXPECT_TRUE(image.owner.Warnings.empty()) << "seed " << seed;

    // Uses never increase along a table; the background entry counts as used, so that it stays.
    std::vector<const TGIFColorMap*> tables{header.GlobalTable()};
    for (const auto& frame : image.frames) tables.push_back(frame->LocalColorTable());
    for (const TGIFColorMap* table : tables) {
      if (!table->SortedByUse()) continue;
      std::vector<uint64_t> uses = Uses(image, table);
      if (table == header.GlobalTable()) {
        const int index =
            header.BackgroundIndex() < table->ColorCount() ? header.BackgroundIndex() : 0;
        uint64_t& background = uses[static_cast<size_t>(index)];
        background = std::max<uint64_t>(background, 1);
      }
      for (size_t k = 1; k < uses.size(); ++k)
        EXPECT_LE(uses[k], uses[k - 1]) << "seed " << seed << " entry " << k;
    }
  }
}

// A frame too large to hold in a test: its histogram is reported, not counted.
class HugeFrame : public FakeFrame {
 public:
  using FakeFrame::FakeFrame;
  void CountPixelUsage(TColorUsage& histogram) const override {
    histogram[0] += 2;
    histogram[1] += (uint64_t{1} << 32) + 1;  // a 46341 x 46341 frame holds more pixels than that
  }
};

TEST(SortByUseRandom, UseCountsDoNotWrapAt32Bits) {
  FakeOwner owner;
  HugeFrame frame(&owner);
  owner.Frames.push_back(&frame);
  frame.LocalColorTable()->AppendColor(0x000001);
  frame.LocalColorTable()->AppendColor(0x000002);
  frame.Pixels = {0, 1};
  EXPECT_TRUE(frame.LocalColorTable()->SortByUse());
  EXPECT_EQ(frame.LocalColorTable()->Triples()[0].Red, 2);
  EXPECT_EQ(frame.Pixels, (std::vector<uint8_t>{1, 0}));
}

// The most used colour must not turn transparent when the transparent index names no entry.
TEST(SortByUseRandom, TransparentIndexPastTheTableStays) {
  FakeOwner owner;
  FakeFrame frame(&owner);
  owner.Frames.push_back(&frame);
  for (TColor c : {1u, 2u, 3u}) frame.LocalColorTable()->AppendColor(c);
  frame.Pixels = {2, 2, 2, 1, 7};
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetTransparentFlag(true);
  control->Body[4] = 7;
  frame.Extensions()->Append(std::move(control));
  EXPECT_TRUE(frame.LocalColorTable()->SortByUse());
  EXPECT_EQ(frame.Pixels, (std::vector<uint8_t>{0, 0, 0, 1, 7}));
  EXPECT_EQ(frame.ControlExtension->TransparentIndex(), 7);
  EXPECT_TRUE(owner.Warnings.empty());
}

}  // namespace

}  // namespace gif2bmp
