// The frame reader and the compositor: the layout read without decoding, the block walk's ends,
// the decode budget's refusal by type and at its exact edge, and the composed pictures against
// the corpus's frame hashes, in every pixel format, with disposal, transparency and clipping.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gif/frames/GIFFrameReader.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "support/Corpus.h"
#include "support/FrameHash.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

// ---- the reader

TEST(FrameReader, LayoutListsTheFramesWithoutMovingTheStream) {
  // A 4 x 4 screen; a frame reaching past it, a frame without an image between two real ones,
  // a loop extension and a transparent frame of disposal 2.
  const std::vector<uint8_t> bytes = GifBuilder()
                                         .Header(4, 4, 0x80)
                                         .Loop(0)
                                         .SolidImage(0, 0, 2, 2)
                                         .GraphicControl(0x08 | 0x01, 5, 1)
                                         .SolidImage(3, 1, 3, 2)
                                         .Trailer()
                                         .Bytes();
  TGIFFrameReader reader(bytes.data(), bytes.size());
  const int64_t start = reader.Stream().Position();
  const TGIFLayout layout = reader.Layout();
  EXPECT_EQ(reader.Stream().Position(), start);
  EXPECT_TRUE(layout.Regular);
  EXPECT_TRUE(layout.Loops);
  EXPECT_EQ(layout.ScreenWidth, 6);
  EXPECT_EQ(layout.ScreenHeight, 4);
  ASSERT_EQ(layout.Frames.size(), 2u);
  EXPECT_FALSE(layout.Frames[0].Transparent);
  EXPECT_EQ(layout.Frames[0].Disposal, disposeUnspecified);
  EXPECT_TRUE(layout.Frames[1].Transparent);
  EXPECT_EQ(layout.Frames[1].Disposal, disposeBackground);
  EXPECT_EQ(layout.Frames[1].Left, 3);
  EXPECT_EQ(layout.Frames[1].Width, 3);
  // The frames as the reader hands them out end where the layout said.
  for (const TGIFFrameLayout& expected : layout.Frames) {
    const TGIFSubImage* frame = reader.NextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(reader.Stream().Position(), expected.End);
    EXPECT_EQ(frame->FrameWidth(), expected.Width);
    EXPECT_EQ(frame->HasTransparency, expected.Transparent);
  }
  EXPECT_EQ(reader.NextFrame(), nullptr);
  EXPECT_EQ(reader.LastBlock(), TGIFBlockKind::Trailer);
}

TEST(FrameReader, StopsBeforeAnUnknownBlockAndMarksAnUnknownExtensionIrregular) {
  const std::vector<uint8_t> unknownBlock =
      GifBuilder().Header(2, 2, 0x80).SolidImage(0, 0, 2, 2).Byte(0x99).Bytes();
  TGIFFrameReader reader(unknownBlock.data(), unknownBlock.size());
  EXPECT_EQ(reader.Layout().Frames.size(), 1u);
  ASSERT_NE(reader.NextFrame(), nullptr);
  EXPECT_EQ(reader.NextFrame(), nullptr);
  EXPECT_EQ(reader.LastBlock(), TGIFBlockKind::Unknown);
  EXPECT_EQ(reader.Stream().Position(), static_cast<int64_t>(unknownBlock.size()) - 1);

  const std::vector<uint8_t> unknownLabel = GifBuilder()
                                                .Header(2, 2, 0x80)
                                                .SolidImage(0, 0, 2, 2)
                                                .Raw({0x21, 0x42, 1, 0, 0})
                                                .SolidImage(0, 0, 2, 2)
                                                .Trailer()
                                                .Bytes();
  TGIFFrameReader irregular(unknownLabel.data(), unknownLabel.size());
  const TGIFLayout layout = irregular.Layout();
  EXPECT_FALSE(layout.Regular);
  EXPECT_EQ(layout.Frames.size(), 1u);
}

TEST(FrameReader, RefusesAFrameOverItsBudgetByType) {
  const std::vector<uint8_t> bytes =
      GifBuilder().Header(8, 8, 0x80).SolidImage(0, 0, 8, 8).Trailer().Bytes();
  TGIFFrameReader reader(bytes.data(), bytes.size(), /*decodeBudget=*/63);
  try {
    reader.NextFrame();
    FAIL() << "no refusal";
  } catch (const EGIFDecodeBudget& e) {
    EXPECT_STREQ(e.what(), "Image too large: 8 x 8 frames exceed the 63 bytes decode limit");
  }
  TGIFFrameReader enough(bytes.data(), bytes.size(), /*decodeBudget=*/64);
  EXPECT_NE(enough.NextFrame(), nullptr);
}

// ---- the window's refusal, predicted from the layout

class LayoutBudget : public testing::TestWithParam<const char*> {};

// At the byte count the layout predicts, the whole-file load and the window's draw check pass;
// one byte less, one of them refuses by type.
TEST_P(LayoutBudget, PredictsTheWholeFileRefusalExactly) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<uint8_t> bytes = corpus::ReadFile(GetParam());
  TGIFFrameReader reader(bytes.data(), bytes.size());
  const TGIFLayout layout = reader.Layout();
  ASSERT_TRUE(layout.Regular);
  TGIFImage probe;
  const uint64_t predicted = probe.LayoutDrawBytes(layout, 1);
  const auto loadsAndDraws = [&](uint64_t budget) {
    TGIFImage image;
    image.SetDecodeBudget(budget);
    TMemoryViewStream stream(bytes.data(), bytes.size());
    try {
      image.LoadFromStream(stream);
      image.CheckDrawBudget(1);
    } catch (const EGIFDecodeBudget&) {
      return false;
    }
    return true;
  };
  EXPECT_TRUE(loadsAndDraws(predicted));
  EXPECT_FALSE(loadsAndDraws(predicted - 1));
  // One frame at a time asks no more than the whole file.
  EXPECT_LE(probe.LayoutDrawBytes(layout, 1, TGIFImage::TLayoutHold::OneFrameAtATime), predicted);
}

INSTANTIATE_TEST_SUITE_P(Corpus, LayoutBudget,
                         testing::Values("files/wuffs/muybridge.gif",
                                         "files/pillow/dispose_bgnd.gif",
                                         "files/pillow/dispose_prev.gif",
                                         "files/pillow/dispose_bgnd_transparency.gif",
                                         "files/pillow/animated_hopper.gif"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(name.rfind('/') + 1);
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// ---- composition

struct Composed {
  std::vector<uint8_t> Pixels;
  TGIFCanvas Canvas;
};

// Composes every frame of bytes (up to the first empty one, where a pass ends) in format, rows
// as a BMP file holds them when bmp; after each frame, picture(n, canvas).
template <class Picture>
int ComposeAll(const std::vector<uint8_t>& bytes, TCanvasFormat format, bool bmp, TColor backdrop,
               Picture picture, int width = 0, int height = 0) {
  TGIFFrameReader reader(bytes.data(), bytes.size());
  const TGIFLayout layout = reader.Layout();
  TGIFCompositor compositor(width > 0 ? width : layout.ScreenWidth,
                            height > 0 ? height : layout.ScreenHeight, format, backdrop,
                            reader.Header().GlobalTable());
  const size_t stride = compositor.CanvasStride(bmp ? 4 : 1);
  std::vector<uint8_t> pixels(stride * static_cast<size_t>(compositor.Height()));
  const TGIFCanvas canvas = compositor.CanvasOver(pixels.data(), stride, bmp);
  compositor.Clear(canvas);
  while (const TGIFSubImage* frame = reader.NextFrame()) {
    if (frame->IsEmpty()) break;
    compositor.Compose(*frame, canvas);
    picture(compositor.Composed(), canvas);
  }
  return compositor.Composed();
}

uint32_t PixelAt(const TGIFCanvas& canvas, int x, int y) {
  const uint8_t* p = canvas.Pixels + canvas.Stride * static_cast<size_t>(y) + 4 * x;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t Pack565(uint32_t rgb) {
  return static_cast<uint16_t>(((rgb & 0xFF) >> 3) << 11 | (((rgb >> 8) & 0xFF) >> 2) << 5 |
                               ((rgb >> 16) & 0xFF) >> 3);
}

TEST(Compositor, CorpusFramesHashAsTheFrameFilesInEveryFormat) {
  SKIP_WITHOUT_CORPUS();
  // What lies under the picture in the window: the frame files' backdrop.
  const TColor backdrop = 0xF0F0F0;
  std::map<std::string, std::vector<std::string>> hashes;
  for (auto& row : corpus::ReadTable("refhashes.tsv"))
    hashes[row["path"]].push_back(row["sha256_bmp_pixel_data"]);
  int files = 0;
  for (const corpus::Entry& entry : corpus::Entries()) {
    if (entry.expect != "frames") continue;
    SCOPED_TRACE(entry.path);
    const std::vector<uint8_t> bytes = corpus::ReadFile(entry.path);
    const std::vector<std::string>& expected = hashes[entry.path];
    std::vector<std::string> seen565;
    std::vector<std::vector<uint8_t>> rgba, bgra;
    try {
      ComposeAll(bytes, TCanvasFormat::Rgb565, true, backdrop, [&](int, const TGIFCanvas& c) {
        seen565.push_back(sha256::Hex(c.Pixels, c.Stride * static_cast<size_t>(c.Height)));
      });
      ComposeAll(bytes, TCanvasFormat::Rgba8, false, backdrop, [&](int, const TGIFCanvas& c) {
        rgba.emplace_back(c.Pixels, c.Pixels + c.Stride * static_cast<size_t>(c.Height));
      });
      ComposeAll(bytes, TCanvasFormat::Bgra8, false, backdrop, [&](int, const TGIFCanvas& c) {
        bgra.emplace_back(c.Pixels, c.Pixels + c.Stride * static_cast<size_t>(c.Height));
      });
    } catch (const GIFException&) {
      continue;  // a file the window plays only after it dropped damaged frames
    }
    ++files;
    // The pictures of the first pass, as far as the expected pictures go.
    const size_t n =
        std::min(seen565.size(), std::min(expected.size(), static_cast<size_t>(entry.pictures)));
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen565[i], expected[i]) << "frame " << i + 1;
    ASSERT_EQ(rgba.size(), bgra.size());
    for (size_t i = 0; i < rgba.size(); ++i)
      for (size_t at = 0; at < rgba[i].size(); at += 4) {
        ASSERT_EQ(rgba[i][at], bgra[i][at + 2]);
        ASSERT_EQ(rgba[i][at + 1], bgra[i][at + 1]);
        ASSERT_EQ(rgba[i][at + 3], bgra[i][at + 3]);
        ASSERT_TRUE(rgba[i][at + 3] == 0 || rgba[i][at + 3] == 255);
      }
  }
  EXPECT_GT(files, 0);
}

// Frames of one colour each over a 4 x 4 screen whose global table is (i, i, i).
struct Scene {
  const char* Name;
  std::vector<uint8_t> Bytes;
  // After the last frame: pixel (x, y) in RGBA, alpha 0 where the backdrop (0x112233) shows.
  std::vector<std::tuple<int, int, uint32_t>> Expect;
};

std::vector<uint8_t> Solid(GifBuilder&& gif) { return gif.Trailer().Bytes(); }

// A frame of index 0 (black) at (left, top): with a control extension of disposal, transparent
// index 0 when transparent.
GifBuilder& Frame(GifBuilder& gif, int left, int top, int width, int height, uint8_t disposal,
                  bool transparent = false) {
  return gif.GraphicControl(static_cast<uint8_t>(disposal << 2 | (transparent ? 1 : 0)), 1, 0)
      .SolidImage(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                  static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kBackdrop = 0x00332211;  // RGB 0x112233 as RGBA bytes, alpha 0

std::vector<Scene> Scenes() {
  std::vector<Scene> scenes;
  {
    GifBuilder g;
    g.Header(4, 4, 0x80);
    Frame(g, 0, 0, 2, 2, disposeBackground);
    Frame(g, 3, 3, 1, 1, disposeKeep);
    scenes.push_back({"DisposalTwoGivesBackTheBackdrop",
                      Solid(std::move(g)),
                      {{0, 0, kBackdrop}, {3, 3, kBlack}, {2, 2, kBackdrop}}});
  }
  {
    GifBuilder g;
    g.Header(4, 4, 0x80);
    Frame(g, 0, 0, 1, 1, disposeKeep);
    Frame(g, 0, 0, 4, 4, disposePrevious);
    Frame(g, 3, 3, 1, 1, disposeKeep);
    scenes.push_back({"DisposalThreeRestoresWhatLayUnder",
                      Solid(std::move(g)),
                      {{0, 0, kBlack}, {1, 1, kBackdrop}, {3, 3, kBlack}}});
  }
  {
    GifBuilder g;
    g.Header(4, 4, 0x80);
    Frame(g, 0, 0, 2, 2, disposeKeep);
    Frame(g, 0, 0, 4, 4, disposeKeep, /*transparent=*/true);
    scenes.push_back({"TransparentPixelsLeaveTheCanvas",
                      Solid(std::move(g)),
                      {{0, 0, kBlack}, {3, 3, kBackdrop}}});
  }
  {
    GifBuilder g;
    g.Header(4, 4, 0x80);
    Frame(g, 0, 0, 1, 1, 5);  // a reserved disposal keeps the frame, as 0 and 1 do
    Frame(g, 3, 3, 1, 1, disposeKeep);
    scenes.push_back(
        {"ReservedDisposalKeepsTheFrame", Solid(std::move(g)), {{0, 0, kBlack}, {3, 3, kBlack}}});
  }
  return scenes;
}

class CompositorScene : public testing::TestWithParam<Scene> {};

TEST_P(CompositorScene, GivesThePictureThePainterShows) {
  const Scene& scene = GetParam();
  std::vector<uint8_t> last;
  TGIFCanvas canvas;
  const int frames =
      ComposeAll(scene.Bytes, TCanvasFormat::Rgba8, false, 0x332211, [&](int, const TGIFCanvas& c) {
        last.assign(c.Pixels, c.Pixels + c.Stride * static_cast<size_t>(c.Height));
        canvas = c;
      });
  canvas.Pixels = last.data();
  for (const auto& [x, y, rgba] : scene.Expect)
    EXPECT_EQ(PixelAt(canvas, x, y), rgba) << "at " << x << ", " << y;
  // The window's 5-6-5 picture of the same frames: each drawn pixel packed, the backdrop's
  // colour under alpha 0.
  ComposeAll(scene.Bytes, TCanvasFormat::Rgb565, false, 0x332211, [&](int n, const TGIFCanvas& c) {
    if (n != frames) return;
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        uint16_t value;
        std::memcpy(&value, c.Pixels + c.Stride * static_cast<size_t>(y) + 2 * x, 2);
        const uint32_t rgba = PixelAt(canvas, x, y);
        EXPECT_EQ(value, Pack565(rgba >> 24 == 0 ? 0x332211 : rgba & 0xFFFFFF));
      }
  });
}

INSTANTIATE_TEST_SUITE_P(Scenes, CompositorScene, testing::ValuesIn(Scenes()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Compositor, ClipsFramesToItsScreenAndCatchesUpACanvasThatHoldsAnOlderFrame) {
  // 3 frames over a 4 x 4 screen composed onto a 3 x 3 canvas pair: nothing is written past the
  // canvases (ASan), and the second canvas, brought up to date from the first, ends alike.
  GifBuilder g;
  g.Header(4, 4, 0x80);
  Frame(g, 2, 2, 2, 2, disposeKeep);
  Frame(g, 0, 0, 4, 4, disposeBackground, /*transparent=*/true);
  Frame(g, 1, 1, 1, 1, disposeKeep);
  const std::vector<uint8_t> bytes = Solid(std::move(g));
  std::vector<uint8_t> single;
  ComposeAll(
      bytes, TCanvasFormat::Rgba8, false, 0,
      [&](int, const TGIFCanvas& c) { single.assign(c.Pixels, c.Pixels + c.Stride * c.Height); }, 3,
      3);
  TGIFFrameReader reader(bytes.data(), bytes.size());
  TGIFCompositor compositor(3, 3, TCanvasFormat::Rgba8, 0, reader.Header().GlobalTable(), 2);
  std::vector<uint8_t> a(compositor.CanvasStride() * 3), b(a.size());
  const TGIFCanvas canvases[2] = {compositor.CanvasOver(a.data(), compositor.CanvasStride()),
                                  compositor.CanvasOver(b.data(), compositor.CanvasStride())};
  int held[2] = {0, 0};
  for (int n = 1; const TGIFSubImage* frame = reader.NextFrame(); ++n) {
    const int slot = (n - 1) % 2;
    if (held[slot] == 0) compositor.Clear(canvases[slot]);
    compositor.Compose(*frame, canvases[slot], held[slot], canvases[n > 1 ? (n - 2) % 2 : slot]);
    held[slot] = n;
  }
  EXPECT_EQ(a, single);  // frame 3 went onto the first canvas
  // Frame 2 covered the screen and gave it all back to the backdrop.
  EXPECT_EQ(PixelAt(canvases[0], 2, 2) >> 24, 0u);
  EXPECT_EQ(PixelAt(canvases[0], 1, 1), kBlack);
  EXPECT_EQ(PixelAt(canvases[0], 0, 0) >> 24, 0u);
}

// Two readers with their compositors on two threads at once, the extension registries made on
// their first use there: the pictures of each thread are those of one thread alone (TSan).
TEST(FrameReaderThreads, TwoReadersOnTwoThreadsComposeAsOne) {
  GifBuilder g;
  g.Header(6, 6, 0x80).Loop(0).Comment({"two threads"});
  for (int i = 0; i < 20; ++i)
    Frame(g, i % 5, i % 4, 2, 3, static_cast<uint8_t>(i % 4), i % 3 == 0);
  const std::vector<uint8_t> bytes = Solid(std::move(g));
  const auto compose = [&bytes] {
    std::vector<uint8_t> pictures;
    ComposeAll(bytes, TCanvasFormat::Bgra8, true, 0x445566, [&](int, const TGIFCanvas& c) {
      pictures.insert(pictures.end(), c.Pixels, c.Pixels + c.Stride * c.Height);
    });
    return pictures;
  };
  const std::vector<uint8_t> alone = compose();
  FreeExtensionRegistries();
  std::vector<uint8_t> first, second;
  std::thread other([&] { first = compose(); });
  second = compose();
  other.join();
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

}  // namespace

}  // namespace gif2bmp
