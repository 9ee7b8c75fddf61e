// The GIF maker: pictures added from memory, from files and as GIFs play as they were added
// (composed with disposal "keep", for their times) wherever the reduction keeps their colours;
// the same inputs from files and from memory give the same bytes; progress, cancelling, the
// failures an input causes, and the caller's own way to replace the file.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gif/frames/GIFFrameOwner.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFMaker.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFormat.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp {

namespace {

namespace fs = std::filesystem;

// ---- pictures and what they play

// A picture of RGBA pixels, rows top down; alpha 0 is transparent.
struct TGivenPicture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
  uint16_t Delay = 0;
};

struct TRgb {
  uint8_t R, G, B;
};
constexpr TRgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

template <class ColorAt>
TGivenPicture Picture(int width, int height, uint16_t delay, ColorAt colorAt) {
  TGivenPicture picture{width, height, {}, delay};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto [rgb, alpha] = colorAt(x, y);
      picture.Rgba.insert(picture.Rgba.end(), {rgb.R, rgb.G, rgb.B, alpha});
    }
  return picture;
}

// The scene every case makes: halves of red and blue (with a transparent 2 x 2 hole when holes
// is set); the same with a green square; that picture again (the optimiser folds it into the one
// before); a smaller white picture with a black dot, which leaves the rest showing. Colours of
// the web palette. Delays 10, 0 (shown as 10), 7 and 2 (shown as 3).
std::vector<TGivenPicture> Scene(bool holes) {
  const auto halves = [holes](int x, int y) {
    const bool hole = holes && x >= 1 && x < 3 && y >= 1 && y < 3;
    return std::pair{x < 6 ? kRed : kBlue, static_cast<uint8_t>(hole ? 0 : 255)};
  };
  const auto square = [&](int x, int y) {
    return x >= 5 && x < 8 && y >= 2 && y < 5 ? std::pair{kGreen, uint8_t{255}} : halves(x, y);
  };
  return {Picture(12, 8, 10, halves), Picture(12, 8, 0, square), Picture(12, 8, 7, square),
          Picture(6, 4, 2, [](int x, int y) {
            return std::pair{x == 2 && y == 1 ? kBlack : kWhite, uint8_t{255}};
          })};
}

// (picture on the screen in RGBA, when it starts in hundredths), equal neighbours as one.
using TPlayed = std::vector<std::pair<std::vector<uint8_t>, int>>;

void Append(TPlayed& played, const std::vector<uint8_t>& screen, int time) {
  if (played.empty() || played.back().first != screen) played.emplace_back(screen, time);
}

int Shown(int delay) {
  return delay == 0 ? kDefaultFrameDelay : std::max(delay, kMinimumFrameDelay);
}

// The pictures drawn one over the other at the top left of a screen that holds them all.
TPlayed Expected(const std::vector<TGivenPicture>& pictures) {
  int width = 0, height = 0;
  for (const TGivenPicture& p : pictures) width = std::max(width, p.Width);
  for (const TGivenPicture& p : pictures) height = std::max(height, p.Height);
  std::vector<uint8_t> screen(static_cast<size_t>(width) * height * 4, 0);
  TPlayed played;
  int time = 0;
  for (const TGivenPicture& p : pictures) {
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const uint8_t* pixel = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
        if (pixel[3] != 0)
          std::copy(pixel, pixel + 4, &screen[(static_cast<size_t>(y) * width + x) * 4]);
      }
    Append(played, screen, time);
    time += Shown(p.Delay);
  }
  return played;
}

std::unique_ptr<TGIFImage> Load(const std::vector<uint8_t>& bytes) {
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream in(bytes.data(), bytes.size());
  image->LoadFromStream(in);
  return image;
}

// What the GIF plays, by the compositor (the painter's rules).
TPlayed Played(const TGIFImage& image) {
  TGIFCompositor compositor(image.LogicalWidth(), image.LogicalHeight(), TCanvasFormat::Rgba8, 0,
                            image.GIFHeader()->GlobalTable());
  std::vector<uint8_t> screen(compositor.CanvasStride() * compositor.Height());
  const TGIFCanvas canvas = compositor.CanvasOver(screen.data(), compositor.CanvasStride());
  compositor.Clear(canvas);
  TPlayed played;
  int time = 0;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFSubImage& frame = *image.Frames()->Frame(i);
    compositor.Compose(frame, canvas);
    Append(played, screen, time);
    time += ShownDelay(frame);
  }
  return played;
}

std::vector<uint8_t> Bytes(TGIFMaker& maker) {
  TMemoryStream out;
  maker.SaveToStream(out);
  return out.Bytes();
}

// ---- the ways a picture is added

enum class TSource { RgbaPixels, BgraPixels, Bitmap24, Indexed8 };

// Adds the picture to the maker as source says. The bitmaps carry no transparency.
void Add(TGIFMaker& maker, const TGivenPicture& p, TSource source) {
  if (source == TSource::RgbaPixels || source == TSource::BgraPixels) {
    // Rows 8 bytes longer than the pixels, to see that the stride is followed.
    const ptrdiff_t stride = p.Width * 4 + 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * p.Height, 0xEE);
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const uint8_t* from = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
        uint8_t* to = &pixels[static_cast<size_t>(y) * stride + x * 4];
        const bool bgra = source == TSource::BgraPixels;
        to[0] = from[bgra ? 2 : 0];
        to[1] = from[1];
        to[2] = from[bgra ? 0 : 2];
        to[3] = from[3];
      }
    maker.AddPixels(pixels.data(), p.Width, p.Height, stride,
                    source == TSource::BgraPixels ? TPixelOrder::Bgra : TPixelOrder::Rgba, p.Delay);
    return;
  }
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(p.Width, p.Height);
  std::vector<TPaletteEntry> entries;
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      const uint8_t* from = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
      uint8_t* to = bitmap.ScanLine(y) + x * 3;
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      const TPaletteEntry entry{from[0], from[1], from[2], 0};
      if (std::none_of(entries.begin(), entries.end(), [&](const TPaletteEntry& e) {
            return e.peRed == entry.peRed && e.peGreen == entry.peGreen && e.peBlue == entry.peBlue;
          }))
        entries.push_back(entry);
    }
  if (source == TSource::Indexed8) {
    // The picture's own colours as the palette: the conversion finds each exactly.
    TPaletteOwner palette(CreatePalette(0x300, entries.data(), static_cast<int>(entries.size())));
    bitmap.SetPalette(palette.get());
    bitmap.SetPixelFormat(pf8bit);
  }
  maker.AddPicture(bitmap, p.Delay);
}

struct PlayCase {
  const char* Name;
  TSource Source;
  std::function<void(TGIFMakeOptions&)> Options;
};

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.Name; }

class GIFMakerPlays : public testing::TestWithParam<PlayCase> {};

TEST_P(GIFMakerPlays, ThePicturesAsAdded) {
  TGIFMakeOptions options;
  GetParam().Options(options);
  const bool holes =
      GetParam().Source == TSource::RgbaPixels || GetParam().Source == TSource::BgraPixels;
  const std::vector<TGivenPicture> scene = Scene(holes);
  TGIFMaker maker(options);
  for (const TGivenPicture& picture : scene) Add(maker, picture, GetParam().Source);
  const std::vector<uint8_t> bytes = Bytes(maker);
  const std::unique_ptr<TGIFImage> image = Load(bytes);
  EXPECT_EQ(image->LogicalWidth(), 12);
  EXPECT_EQ(image->LogicalHeight(), 8);
  EXPECT_LE(image->Frames()->ItemCount(), 4);
  if (options.Optimize == 0) {
    EXPECT_EQ(image->Frames()->ItemCount(), 4);
  }
  EXPECT_TRUE(Played(*image) == Expected(scene));
  // The loop extension as asked, on the first frame.
  const TGIFAppExtNSLoop* loop = LoopExtensionOf(*image->Frames()->Frame(0));
  ASSERT_EQ(loop != nullptr, options.Loop.has_value());
  if (loop != nullptr) {
    EXPECT_EQ(loop->LoopCount, *options.Loop);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GIFMakerPlays,
    testing::Values(PlayCase{"Defaults", TSource::RgbaPixels, [](TGIFMakeOptions&) {}},
                    PlayCase{"OctreeFloydSteinberg", TSource::RgbaPixels,
                             [](TGIFMakeOptions& o) {
                               o.Reduction = reduceQuantize;
                               o.Dither = ditherFloydSteinberg;
                             }},
                    PlayCase{"QualityPerFrameLowest", TSource::Bitmap24,
                             [](TGIFMakeOptions& o) {
                               o.Palette = TPaletteScope::PerFrame;
                               o.Quality = 1;
                             }},
                    PlayCase{"UnreducedBgraPixels", TSource::BgraPixels,
                             [](TGIFMakeOptions& o) { o.Reduction = reduceNone; }},
                    PlayCase{"UnoptimisedRleLoopingThrice", TSource::RgbaPixels,
                             [](TGIFMakeOptions& o) {
                               o.Optimize = 0;
                               o.Encoder = compressRLE;
                               o.Loop = 3;
                             }},
                    PlayCase{"PerFramePalettesWithoutLoop", TSource::Bitmap24,
                             [](TGIFMakeOptions& o) {
                               o.Palette = TPaletteScope::PerFrame;
                               o.Loop.reset();
                             }},
                    PlayCase{"WebPaletteNearest", TSource::Bitmap24,
                             [](TGIFMakeOptions& o) {
                               o.Reduction = reduceNetscape;
                               o.Dither = ditherNearest;
                             }},
                    PlayCase{"IndexedBitmapsKeepTheirColours", TSource::Indexed8,
                             [](TGIFMakeOptions& o) { o.Colors = 4; }}),
    [](const testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.Name); });

// Pictures of many colours with boxes changing over them, at the maker's defaults: the palette
// leaves an entry free for the merge's transparent colour (the still ground between the boxes
// becomes transparent), and between two frames no pixel changes where the pictures did not.
TEST(GIFMakerQuality, KeepsStillPixelsAndAnEntryForTheMerge) {
  constexpr int kWidth = 64, kHeight = 48;
  std::vector<TGivenPicture> pictures;
  for (int k = 0; k < 4; ++k)
    pictures.push_back(Picture(kWidth, kHeight, 10, [k](int x, int y) {
      // Two boxes that change colour from frame to frame, the still ground between them.
      const bool box = (x >= 4 + k && x < 12 + k && y >= 10 && y < 30) ||
                       (x >= 50 && x < 58 && y >= 20 && y < 40);
      const TRgb ground{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5),
                        static_cast<uint8_t>((x * 7 + y * 3) & 0xFF)};
      return std::pair{box ? TRgb{250, static_cast<uint8_t>(200 - 20 * k), 30} : ground,
                       uint8_t{255}};
    }));
  TGIFMaker maker;
  for (const TGivenPicture& p : pictures)
    maker.AddPixels(p.Rgba.data(), p.Width, p.Height, p.Width * 4, TPixelOrder::Rgba, p.Delay);
  const std::unique_ptr<TGIFImage> image = Load(Bytes(maker));
  ASSERT_EQ(image->Frames()->ItemCount(), 4);
  for (int i = 1; i < 4; ++i) {
    const TGIFSubImage& frame = *image->Frames()->Frame(i);
    ASSERT_NE(frame.ControlExtension, nullptr);
    EXPECT_TRUE(frame.ControlExtension->TransparentFlag()) << i;
  }
  const TPlayed played = Played(*image);
  ASSERT_EQ(played.size(), 4u);
  for (size_t i = 1; i < played.size(); ++i)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
        if (std::equal(&pictures[i].Rgba[at], &pictures[i].Rgba[at] + 3,
                       &pictures[i - 1].Rgba[at])) {
          ASSERT_TRUE(
              std::equal(&played[i].first[at], &played[i].first[at] + 4, &played[i - 1].first[at]))
              << "frame " << i << " at " << x << "," << y;
        }
      }
}

// ---- files

class GIFMakerFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gif2bmp-maker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(Dir_); }
  std::string PathOf(const std::string& name) const { return (Dir_ / name).string(); }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path Dir_;
};

// A GIF input in between pictures: its frames keep their times, and its loop count wins.
TEST_F(GIFMakerFiles, GiveTheBytesOfTheSameInputsFromMemory) {
  const std::vector<TGivenPicture> scene = Scene(false);
  TGIFMakeOptions looping;
  looping.Loop = 7;
  TGIFMaker first(looping);
  Add(first, scene[0], TSource::Bitmap24);
  Add(first, scene[1], TSource::Bitmap24);
  first.SaveToFile(PathOf("in.gif"));
  const std::string files[2] = {PathOf("p2.bmp"), PathOf("p3.bmp")};
  TBitmap bitmaps[2];
  for (size_t i = 0; i < 2; ++i) {
    const TGivenPicture& p = scene[i + 2];
    bitmaps[i].SetPixelFormat(pf24bit);
    bitmaps[i].SetSize(p.Width, p.Height);
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const uint8_t* from = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
        uint8_t* to = bitmaps[i].ScanLine(y) + x * 3;
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    bitmaps[i].SaveToFile(files[i]);
  }

  TGIFMaker fromFiles;
  fromFiles.AddFile(files[0], scene[2].Delay);
  fromFiles.AddFile(PathOf("in.gif"), 99);  // a GIF's frames keep their own delays
  fromFiles.AddFile(files[1], scene[3].Delay);
  const std::vector<uint8_t> bytes = Bytes(fromFiles);

  TGIFImage gif;
  gif.KeepLoadedCode = true;  // as the maker reads a GIF file
  gif.LoadFromFile(PathOf("in.gif"));
  TGIFMaker fromMemory;
  fromMemory.AddPicture(bitmaps[0], scene[2].Delay);
  fromMemory.AddGIF(gif);
  fromMemory.AddPicture(bitmaps[1], scene[3].Delay);
  EXPECT_TRUE(Bytes(fromMemory) == bytes);

  const std::unique_ptr<TGIFImage> image = Load(bytes);
  EXPECT_TRUE(Played(*image) == Expected({scene[2], scene[0], scene[1], scene[3]}));
  ASSERT_NE(LoopExtensionOf(*image->Frames()->Frame(0)), nullptr);
  EXPECT_EQ(LoopExtensionOf(*image->Frames()->Frame(0))->LoopCount, 7);
}

TEST_F(GIFMakerFiles, ReportEachStepAndCancelWithTheTargetAsItWas) {
  const std::vector<TGivenPicture> scene = Scene(true);
  std::vector<std::tuple<TGIFMakeStage, int, int>> steps;
  TGIFMaker maker;
  maker.OnProgress = [&](TGIFMakeStage stage, int done, int total) {
    steps.emplace_back(stage, done, total);
    return true;
  };
  Add(maker, scene[0], TSource::RgbaPixels);
  Add(maker, scene[1], TSource::RgbaPixels);
  maker.SaveToFile(PathOf("out.gif"));
  using S = TGIFMakeStage;
  const std::vector<std::tuple<TGIFMakeStage, int, int>> expected{
      {S::Palette, 1, 2}, {S::Palette, 2, 2},    {S::Reading, 1, 2},
      {S::Reading, 2, 2}, {S::Optimizing, 0, 0}, {S::Writing, 0, 0}};
  EXPECT_TRUE(steps == expected);
  EXPECT_EQ(Names(), std::vector<std::string>{"out.gif"});
  const std::vector<uint8_t> before = Read(PathOf("out.gif"));

  for (const TGIFMakeStage cancelAt : {S::Reading, S::Writing}) {
    TGIFMaker cancelled;
    cancelled.OnProgress = [&](TGIFMakeStage stage, int, int) { return stage != cancelAt; };
    Add(cancelled, scene[2], TSource::RgbaPixels);
    EXPECT_THROW(cancelled.SaveToFile(PathOf("out.gif")), EAbort);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.gif"});
    EXPECT_TRUE(Read(PathOf("out.gif")) == before);
    if (cancelAt == S::Reading) {
      // Cancelled while it was made: spent.
      EXPECT_THROW(cancelled.Make(), EInvalidGraphicOperation);
    } else {
      // Made, only the write was cancelled: it can be written still.
      cancelled.OnProgress = nullptr;
      EXPECT_NO_THROW(cancelled.SaveToFile(PathOf("out.gif")));
    }
    EXPECT_THROW(cancelled.AddFile(PathOf("out.gif"), 10), EInvalidGraphicOperation);
  }
}

// A failure names the input it concerns, keeps its own message and can be told apart by its
// cause; an unreadable output leaves nothing behind.
TEST_F(GIFMakerFiles, FailuresNameTheirInput) {
  Write(PathOf("notes.txt"), {'h', 'i'});
  TGIFMaker maker;
  EXPECT_THROW(maker.AddFile(PathOf("notes.txt"), 10), EInvalidGraphic);
  EXPECT_EQ(maker.InputCount(), 0);

  // A GIF whose screen passes the decode budget, after a picture.
  TGIFMaker big;
  Add(big,
      Picture(300, 200, 5,
              [](int, int) {
                return std::pair{kRed, uint8_t{255}};
              }),
      TSource::Bitmap24);
  big.SaveToFile(PathOf("big.gif"));
  TGIFMakeOptions small;
  small.DecodeBudget = 1000;
  TGIFMaker refused(small);
  Add(refused, Scene(false)[3], TSource::Bitmap24);
  refused.AddFile(PathOf("big.gif"), 10);
  try {
    refused.Make();
    ADD_FAILURE() << "the budget was not kept";
  } catch (const EGIFMakerInput& failure) {
    EXPECT_EQ(failure.Input, 1);
    EXPECT_EQ(failure.File, PathOf("big.gif"));
    EXPECT_NE(std::string(failure.what()).find(GIFMessage::DecodeLimit), std::string::npos)
        << failure.what();
    EXPECT_THROW(std::rethrow_exception(failure.Cause), EGIFDecodeBudget);
  }

  // More than 256 colours unreduced, from memory.
  TGIFMakeOptions unreduced;
  unreduced.Reduction = reduceNone;
  TGIFMaker overflow(unreduced);
  Add(overflow,
      Picture(20, 20, 5,
              [](int x, int y) {
                return std::pair{
                    TRgb{static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 12), 7},
                    uint8_t{255}};
              }),
      TSource::RgbaPixels);
  try {
    overflow.SaveToFile(PathOf("overflow.gif"));
    ADD_FAILURE() << "401 colours were not refused";
  } catch (const EGIFMakerInput& failure) {
    EXPECT_EQ(failure.Input, 0);
    EXPECT_EQ(failure.File, "");
    EXPECT_NE(std::string(failure.what()).find(GIFMessage::ColorTableOverflow), std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.gif", "notes.txt"}));

  TGIFMaker empty;
  EXPECT_THROW(empty.Make(), EInvalidGraphicOperation);
}

// The caller's write-through gets the target and writes where it likes; the maker's own leaves
// the signals as they are, and only a caller that asks for it has the interrupt remove the file.
TEST_F(GIFMakerFiles, WriteThroughTheCallersWay) {
  TGIFMaker maker;
  Add(maker, Scene(false)[0], TSource::Bitmap24);
  std::string asked;
  maker.SaveToFile(PathOf("out.gif"), [&](const std::string& fileName, const auto& write) {
    asked = fileName;
    write(PathOf("elsewhere.gif"));
  });
  EXPECT_EQ(asked, PathOf("out.gif"));
  EXPECT_EQ(Names(), std::vector<std::string>{"elsewhere.gif"});
  EXPECT_TRUE(Read(PathOf("elsewhere.gif")) == Bytes(maker));

  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  for (const TOnInterrupt onInterrupt : {TOnInterrupt::Leave, TOnInterrupt::RemoveFile}) {
    bool handled = false;
    WriteThroughTemporary(
        PathOf("out.gif"),
        [&](const std::string& path) {
          struct sigaction during {};
          ::sigaction(SIGINT, nullptr, &during);
          handled = during.sa_handler != before.sa_handler;
          TFileStream(path, fmCreate).Write("GIF", 3);
        },
        onInterrupt);
    // A program's own handler stays; the default one gives way to the removal.
    EXPECT_EQ(handled, onInterrupt == TOnInterrupt::RemoveFile && before.sa_handler == SIG_DFL);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"elsewhere.gif", "out.gif"}));
  EXPECT_THROW(WriteThroughTemporary(PathOf("missing/out.gif"), [](const std::string&) {}),
               EFCreateError);
}

}  // namespace

}  // namespace gif2bmp
