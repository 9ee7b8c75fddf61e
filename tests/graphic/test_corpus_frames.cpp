// The corpus files whose frames are known: the first frame drawn still, and every picture the
// painter presents, converted and hashed as the frame extractor writes its 16-bit BMP files,
// against refhashes.tsv.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFPainter.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/threads/Thread.h"
#include "support/Corpus.h"
#include "support/FilledBitmap.h"
#include "support/FrameHash.h"

namespace gif2bmp {

namespace {

constexpr TColor kWindowBackground = 0xF0F0F0;  // what lies under the image: RGB(240, 240, 240)

// The expected frame hashes of every file, in frame order.
std::map<std::string, std::vector<std::string>> ReferenceHashes() {
  std::map<std::string, std::vector<std::string>> hashes;
  for (auto& row : corpus::ReadTable("refhashes.tsv"))
    hashes[row["path"]].push_back(row["sha256_bmp_pixel_data"]);
  return hashes;
}

std::unique_ptr<TBitmap> Background(int width, int height) {
  return FilledBitmap(width, height, kWindowBackground);
}

std::unique_ptr<TGIFImage> Load(const std::string& path) {
  const std::vector<uint8_t> bytes = corpus::ReadFile(path);
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream stream(bytes.data(), bytes.size());
  image->LoadFromStream(stream);
  return image;
}

// Runs body for every file the corpus expects frames of, and lists the files that fail at the
// end, so that one run shows every difference.
template <class Body>
void ForEveryFramesFile(Body body) {
  const auto hashes = ReferenceHashes();
  std::vector<std::string> failing;
  int checked = 0;
  for (const corpus::Entry& entry : corpus::Entries()) {
    if (entry.expect != "frames") continue;
    SCOPED_TRACE(entry.path);
    auto found = hashes.find(entry.path);
    ASSERT_NE(found, hashes.end()) << "no reference hashes";
    ASSERT_GE(found->second.size(), static_cast<size_t>(entry.pictures));
    const int failuresBefore =
        testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    body(entry, found->second);
    ++checked;
    if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
        failuresBefore)
      failing.push_back(entry.path);
  }
  EXPECT_GT(checked, 0);
  std::string list;
  for (const auto& path : failing) list += "\n  " + path;
  EXPECT_TRUE(failing.empty()) << failing.size() << " files differ:" << list;
}

TEST(FrameHash, Sha256MatchesTheStandardVectors) {
  EXPECT_EQ(sha256::Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256::Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: the padding does not fit behind the 56 bytes of the message.
  EXPECT_EQ(sha256::Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(FrameHash, HashesTheSixteenBitPixelRowsOfTheFrameFile) {
  // 3 × 2 white: rows of 3 pixels 0xFFFF and 2 pad bytes, 8 bytes per row.
  TBitmap screen;
  screen.SetPixelFormat(pf32bit);
  screen.SetSize(3, 2);
  screen.Canvas().Brush.Color = 0xFFFFFF;
  screen.Canvas().FillRect(TRect{0, 0, 3, 2});
  const std::string row = std::string(6, '\xFF') + std::string(2, '\0');
  EXPECT_EQ(FrameFileHash(screen), sha256::Hex(row + row));
}

TEST(CorpusFrames, FirstFrameDrawnStillHashesAsTheFirstExpectedFrame) {
  SKIP_WITHOUT_CORPUS();
  ForEveryFramesFile([](const corpus::Entry& entry, const std::vector<std::string>& expected) {
    std::unique_ptr<TGIFImage> image = Load(entry.path);
    image->SetAnimated(false);
    auto screen = Background(image->LogicalWidth(), image->LogicalHeight());
    image->RenderTo(screen->Canvas(), TRect{0, 0, image->LogicalWidth(), image->LogicalHeight()});
    EXPECT_EQ(image->PainterRegistry().Count(), 0u);
    EXPECT_EQ(FrameFileHash(*screen), expected[0]) << "frame 1";
  });
}

TEST(CorpusFrames, PainterPresentsTheExpectedFrames) {
  SKIP_WITHOUT_CORPUS();
  ForEveryFramesFile([](const corpus::Entry& entry, const std::vector<std::string>& expected) {
    std::unique_ptr<TGIFImage> image = Load(entry.path);
    if (image->Frames()->ItemCount() < 2) return;  // drawn still: no painter, no pictures
    image->PlaybackSpeed = -1;
    std::vector<std::string> seen;
    image->OnFramePainted = [&](TObject* sender) {
      auto* painter = static_cast<TGIFPainter*>(sender);
      if (static_cast<int>(seen.size()) >= entry.pictures) {
        painter->RequestStop();
        return;
      }
      seen.push_back(FrameFileHash(*image->ScreenBitmap()));
    };
    auto target = Background(image->LogicalWidth(), image->LogicalHeight());
    image->RenderTo(target->Canvas(), TRect{0, 0, image->LogicalWidth(), image->LogicalHeight()});
    // The painter ends by itself or on the stop request after the last expected picture; a
    // painter that never ends shows as the CTest timeout.
    while (image->PainterRegistry().Count() > 0) CheckSynchronize(10);
    ASSERT_EQ(seen.size(), static_cast<size_t>(entry.pictures)) << "pictures presented";
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "frame " << i + 1;
  });
  while (TGIFPainter::LiveCount() > 0) CheckSynchronize(10);
}

}  // namespace

}  // namespace gif2bmp
