// The whole-image optimiser: an optimised image, saved and loaded again, plays as the original
// did (the same pictures for the same times, once equal neighbouring pictures are merged), on the
// corpus and on built animations; giflib reads every output.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gif/graphic/GIFOptimize.h"
#include "support/Corpus.h"
#include "support/FrameHash.h"
#include "test_painter_support.h"
#ifdef HAVE_GIFLIB
#include "support/GifOracle.h"
#endif

namespace gif2bmp {

namespace {

using namespace painter_test;

// (picture, clock reading at the moment it was painted), one per painted frame.
using Playback = std::vector<std::pair<std::string, uint32_t>>;

// Pictures painted later than this after the first are not looked at (the clock's milliseconds).
constexpr uint32_t kTimeCap = 60000;

// Plays the image once through the painter on the caller's thread, with a manual clock that moves
// on in steps that meet every deadline exactly, and records each picture with its time.
Playback Play(TGIFImage& image) {
  TClockScope clock;
  image.PlaybackSpeed = 100;
  image.SetDrawFlags(static_cast<DrawFlagSet>(image.DrawFlags() & ~drawThreaded));
  Playback seen;
  image.OnFramePainted = [&](TObject* sender) {
    if (!seen.empty() && TimeGetTime() - seen.front().second > kTimeCap) {
      static_cast<TGIFPainter*>(sender)->RequestStop();
      return;
    }
    TBitmap* screen = image.ScreenBitmap();
    seen.emplace_back(screen ? FrameFileHash(*screen) : std::string("none"), TimeGetTime());
  };
  auto target = Target(image.LogicalWidth(), image.LogicalHeight());
  {
    // Every wait is a multiple of 4 ms (12 ms a delay unit, in slices of 100 ms): steps of 4 ms
    // meet each deadline exactly.
    TClockTicker ticker(clock.Clock, 4);
    image.RenderTo(target->Canvas(), TRect{0, 0, image.LogicalWidth(), image.LogicalHeight()});
  }
  image.OnFramePainted = nullptr;
  if (seen.empty()) seen.emplace_back(FrameFileHash(*target), 0);  // drawn still
  return seen;
}

// Equal neighbouring pictures become one; times become offsets from the first picture.
Playback Merged(const Playback& playback) {
  Playback merged;
  for (const auto& [picture, time] : playback)
    if (merged.empty() || merged.back().first != picture)
      merged.emplace_back(picture, time - playback.front().second);
  return merged;
}

std::vector<uint8_t> Save(TGIFImage& image) {
  TMemoryStream out;
  image.SaveToStream(out);
  return out.Bytes();
}

std::unique_ptr<TGIFImage> Load(const std::vector<uint8_t>& bytes) {
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream in(bytes.data(), bytes.size());
  image->LoadFromStream(in);
  return image;
}

// Optimises the image with the options (every pass by default), saves it and loads it back; the
// reloaded image plays as the original. Answers the saved bytes.
std::vector<uint8_t> ExpectPlaysTheSame(const std::vector<uint8_t>& original,
                                        OptimizeOptions options = optimizeAll) {
  auto before = Load(original);
  try {
    Save(*before);
  } catch (const std::exception&) {
    return {};  // not even the image as loaded can be written (pixels past its colour table)
  }
  const Playback expected = Merged(Play(*before));

  auto image = Load(original);
  OptimizeImage(*image, options, reduceNone, ditherNearest, 8);
  const std::vector<uint8_t> saved = Save(*image);
  auto after = Load(saved);
  const Playback played = Merged(Play(*after));
  EXPECT_EQ(played.size(), expected.size());
  for (size_t i = 0; i < std::min(played.size(), expected.size()); ++i)
    if (played[i] != expected[i]) {
      ADD_FAILURE() << "picture " << i << " of " << expected.size() << " differs: time "
                    << played[i].second << ", expected " << expected[i].second;
      break;
    }

#ifdef HAVE_GIFLIB
  try {
    const gif_oracle::DecodedGif decoded = gif_oracle::DecodeWithGiflib(saved);
    EXPECT_EQ(static_cast<int>(decoded.Frames.size()), after->Frames()->ItemCount());
    for (size_t i = 0; i < decoded.Frames.size(); ++i) {
      TGIFSubImage* frame = after->Frames()->Frame(static_cast<int>(i));
      if (frame->IsEmpty()) continue;
      EXPECT_EQ(
          decoded.Frames[i].Indices,
          std::vector<uint8_t>(frame->PixelData(),
                               frame->PixelData() + frame->FrameWidth() * frame->FrameHeight()))
          << "frame " << i;
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << "giflib: " << error.what();
  }
#endif
  return saved;
}

std::vector<uint8_t> Built(const std::vector<FrameDesc>& frames, int width = 8, int height = 8) {
  TGIFImage image;
  BuildImage(image, width, height, frames);
  return Save(image);
}

class OptimizePlayback : public PainterTest {};

// One test per file, so that each stays well inside the painter tests' watchdog (also under the
// sanitizers) and the files run side by side.
class OptimizeCorpus : public PainterTest, public testing::WithParamInterface<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OptimizeCorpus);

TEST_P(OptimizeCorpus, AnimationPlaysTheSame) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<uint8_t> original = corpus::ReadFile(GetParam());
  std::vector<uint8_t> saved;
  try {
    AllowForWork(*Load(original));
    saved = ExpectPlaysTheSame(original);
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  RecordProperty("InputBytes", std::to_string(original.size()));
  RecordProperty("OutputBytes", std::to_string(saved.size()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, OptimizeCorpus, testing::ValuesIn(corpus::AnimationPaths()),
                         corpus::PathTestName);

struct BuiltCase {
  const char* Name;
  std::vector<FrameDesc> Frames;
};

// Frames of 8 x 8 unless given; colours 0 red, 1 green, 2 blue, 3 white.
std::vector<FrameDesc> Sprite(int steps) {
  std::vector<FrameDesc> frames;
  FrameDesc back;
  back.At = TRect{0, 0, 8, 8};
  back.Color = kWhite;
  back.Delay = 5;
  back.Loop = 0;
  frames.push_back(back);
  for (int i = 0; i < steps; ++i) {
    FrameDesc sprite;
    sprite.At = TRect{i, 2, i + 3, 5};
    sprite.Color = static_cast<uint8_t>(i % 3);
    sprite.Delay = static_cast<uint16_t>(4 + i);
    sprite.Disposal = i % 2 == 0 ? disposePrevious : disposeKeep;
    frames.push_back(sprite);
  }
  return frames;
}

const BuiltCase kBuiltCases[] = {
    {"DuplicatesOverOpaqueFrame0",
     {{TRect{0, 0, 8, 8}, kRed, 1, 7},
      {TRect{0, 0, 8, 8}, kRed, 1, 9},
      {TRect{0, 0, 8, 8}, kRed, 1, 0},
      {TRect{2, 2, 6, 6}, kBlue, 1, 5}}},
    {"TransparentFrameWithDisposal2",
     {{TRect{0, 0, 8, 8}, kGreen, 1, 6},
      {TRect{1, 1, 5, 5}, kRed, 2, 8, kRed},
      {TRect{4, 4, 8, 8}, kBlue, 1, 3}}},
    {"Frame0CarriesTheLoop",
     {{TRect{0, 0, 8, 8}, kGreen, 1, 6, -1, 2},
      {TRect{0, 0, 8, 8}, kGreen, 1, 6},
      {TRect{0, 0, 4, 8}, kBlue, 1, 6}}},
    // The second pass draws frame 1 over frame 3, not over frame 0 that it repeats.
    {"LoopOnALaterFrame",
     {{TRect{0, 0, 8, 8}, kBlue, 1, 6},
      {TRect{0, 0, 8, 8}, kBlue, 1, 6, -1, 2},
      {TRect{0, 0, 4, 4}, kGreen, 1, 6},
      {TRect{0, 0, 8, 8}, kRed, 1, 6}}},
    {"FullyTransparentAfterDisposal3",
     {{TRect{0, 0, 8, 8}, kGreen, 1, 6},
      {TRect{0, 0, 4, 4}, kRed, 3, 6},
      {TRect{0, 0, 8, 8}, kBlue, 1, 6, kBlue},
      {TRect{2, 2, 4, 4}, kRed, 1, 6}}},
    {"FullyTransparentFramesAddUpTheirDelays",
     {{TRect{0, 0, 8, 8}, kGreen, 1, 700},
      {TRect{0, 0, 8, 8}, kBlue, 1, 400, kBlue},
      {TRect{0, 0, 8, 8}, kBlue, 1, 0, kBlue},
      {TRect{0, 0, 8, 8}, kRed, 1, 2, kRed},
      {TRect{0, 0, 3, 3}, kWhite, 1, 6}}},
    {"EraseCoveredByAFrameUndoneLater",
     {{TRect{0, 0, 8, 8}, kGreen, 1, 6},
      {TRect{0, 0, 4, 4}, kRed, 2, 6},
      {TRect{0, 0, 8, 8}, kBlue, 3, 6},
      {TRect{4, 4, 6, 6}, kWhite, 1, 6}}},
    {"EmptyFrameEndsThePass",
     {{TRect{0, 0, 8, 8}, kGreen, 1, 6},
      {TRect{0, 0, 8, 8}, kRed, 1, 6, -1, -1, true},
      {TRect{0, 0, 8, 8}, kBlue, 1, 6}}},
    {"SpriteOverABackground", Sprite(5)},
};

class OptimizeBuilt : public PainterTest, public testing::WithParamInterface<BuiltCase> {};

TEST_P(OptimizeBuilt, PlaysTheSame) { ExpectPlaysTheSame(Built(GetParam().Frames)); }

INSTANTIATE_TEST_SUITE_P(Cases, OptimizeBuilt, testing::ValuesIn(kBuiltCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Frames of noise over 60 greys on a side x side screen, each a copy of the one before with
// changedPercent of its pixels drawn again from seed's sequence; before the first frame the
// pixels are noise too when fillFirst, else colour 0.
void AddNoisyFrames(TGIFImage& image, int side, uint32_t seed,
                    std::initializer_list<int> changedPercents, bool fillFirst) {
  image.SetLogicalWidth(side);
  image.SetLogicalHeight(side);
  // 60 colours: the transparent one fits in the table's 64 entries.
  for (int i = 0; i < 60; ++i)
    image.GIFHeader()->GlobalTable()->AppendColor(0x040404u * static_cast<TColor>(i));
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side);
  if (fillFirst)
    for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(next() % 60);
  for (const int changedPercent : changedPercents) {
    for (uint8_t& pixel : pixels)
      if (static_cast<int>(next() % 100) < changedPercent)
        pixel = static_cast<uint8_t>(next() % 60);
    auto* frame = new TGIFSubImage(&image);
    image.Frames()->Append(std::unique_ptr<TGIFItem>(frame));
    frame->SetFrameBounds(0, 0, side, side);
    std::copy(pixels.begin(), pixels.end(), frame->PixelData());
  }
}

// The merge's size comparison takes each of its ways (a frame left with few pixels to encode,
// frames alike in size encoded at once on two threads, a frame that the merge does not shrink).
TEST_F(OptimizePlayback, NoisyFramesPlayTheSameAndMergeWhereItPays) {
  TGIFImage image;
  AddNoisyFrames(image, 200, 12345, {100, 5, 60, 100}, /*fillFirst=*/true);
  const std::vector<uint8_t> original = Save(image);
  EXPECT_LT(ExpectPlaysTheSame(original).size(), original.size());
}

// Frames large enough to be judged on samples of their rows: where a merge clearly pays (few
// pixels changed) or clearly does not (all changed), the samples take the whole encodings'
// decisions, and a merge taken back leaves the frame as it was.
TEST_F(OptimizePlayback, SampledMergeDecidesAsTheWholeFramesWhereTheAnswerIsClear) {
  TGIFImage image;
  AddNoisyFrames(image, 320, 777, {100, 4, 100, 2, 100}, /*fillFirst=*/false);
  const std::vector<uint8_t> original = Save(image);
  const std::vector<uint8_t> exact = ExpectPlaysTheSame(original);
  const std::vector<uint8_t> sampled =
      ExpectPlaysTheSame(original, optimizeAll | optimizeMergeSampled);
  EXPECT_LT(sampled.size(), original.size());
  EXPECT_EQ(sampled, exact);
}

// ---- the passes one at a time: each row builds an image twice, runs one option on the first
// and makes the change it should make by hand on the second; the two must save alike (so the
// step changed what it should, and everything else kept its bytes). Rows whose name says what
// an image keeps cover where the passes keep a picture that the plain steps would change.

struct PassCase {
  const char* Name;
  OptimizeOptions Options;
  std::function<void(TGIFImage&)> Build;
  std::function<void(TGIFImage&)> Expect;  // null: the image stays as built
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.Name; }

TGIFSubImage& FrameOf(TGIFImage& image, int i) { return *image.Frames()->Frame(i); }

void SetPixels(TGIFSubImage& frame, const std::function<uint8_t(int, int, uint8_t)>& pixel) {
  for (int y = 0; y < frame.FrameHeight(); ++y)
    for (int x = 0; x < frame.FrameWidth(); ++x)
      frame.PixelRow(y)[x] = pixel(x, y, frame.PixelRow(y)[x]);
}

void DeleteExtension(TGIFSubImage& frame, const TGIFExtension* extension) {
  TGIFExtensionList* extensions = frame.Extensions();
  for (int k = 0; k < extensions->ItemCount(); ++k)
    if (extensions->Extension(k) == extension) return extensions->DeleteAt(k);
  ADD_FAILURE() << "no such extension";
}

// Pixels of 0 to 2 with no long runs: a frame that repeats most of them merges well.
uint8_t Noise(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13 + x * y) % 3); }

// frames on a screen of width x height, then the tweak.
std::function<void(TGIFImage&)> Images(std::vector<FrameDesc> frames, int width = 8, int height = 8,
                                       std::function<void(TGIFImage&)> tweak = nullptr) {
  return [=](TGIFImage& image) {
    BuildImage(image, width, height, frames);
    if (tweak) tweak(image);
  };
}

// The image the builder makes, saved and loaded again by an image that keeps the frames' data.
std::function<void(TGIFImage&)> Loaded(std::function<void(TGIFImage&)> build) {
  return [=](TGIFImage& image) {
    TGIFImage built;
    build(built);
    const std::vector<uint8_t> bytes = Save(built);
    image.KeepLoadedCode = true;
    TMemoryStream in(bytes.data(), bytes.size());
    image.LoadFromStream(in);
  };
}

// Loaded as Loaded does, from a file whose 4-entry global table is widened to 256 entries: the
// frames' data keeps its code size of 2, shorter than the 8 bits a new encoding takes.
std::function<void(TGIFImage&)> LoadedWide(std::function<void(TGIFImage&)> build) {
  return [=](TGIFImage& image) {
    TGIFImage built;
    build(built);
    std::vector<uint8_t> bytes = Save(built);
    EXPECT_EQ(bytes[10] & 0x87, 0x81) << "a global table of 4 entries";
    bytes[10] |= 0x07;
    bytes.insert(bytes.begin() + 13 + 3 * 4, 3 * (256 - 4), uint8_t{0});
    image.KeepLoadedCode = true;
    TMemoryStream in(bytes.data(), bytes.size());
    image.LoadFromStream(in);
  };
}

const PassCase kPassCases[] = {
    {"ColorMapsSortTheGlobalTableByUseAndPackIt", optimizeColorMaps,
     Images({{TRect{0, 0, 8, 8}, kBlue, disposeKeep, 5}}, 8, 8,
            [](TGIFImage& image) {
              SetPixels(FrameOf(image, 0), [](int x, int y, uint8_t p) {
                return y == 0 && x < 3 ? kGreen : p;
              });
            }),
     [](TGIFImage& image) {
       // Blue, green, then red that the background shows; white goes.
       TGIFColorMap* global = image.GIFHeader()->GlobalTable();
       global->Reset();
       for (TColor c : {kPalette[kBlue], kPalette[kGreen], kPalette[kRed]}) global->AppendColor(c);
       global->SetSortedByUse(true);
       image.GIFHeader()->Screen.SetBackgroundIndex(2);
       SetPixels(FrameOf(image, 0), [](int, int, uint8_t p) { return p == kBlue ? 0 : 1; });
     }},
    // Only the order would change: the frame's data as loaded is kept.
    {"ColorMapsKeepTheOrderOfATableWhoseFramesKeepTheirLoadedData", optimizeColorMaps,
     Loaded(Images({{TRect{0, 0, 8, 8}, kBlue, disposeKeep, 5}}, 8, 8,
                   [](TGIFImage& image) {
                     SetPixels(FrameOf(image, 0), [](int x, int y, uint8_t p) {
                       return y == 0 && x < 3 ? kGreen : p;
                     });
                   })),
     nullptr},
    {"ColorMapsSortALocalTable", optimizeColorMaps,
     Images({{TRect{0, 0, 8, 8}, kWhite, disposeKeep, 5}}, 8, 8,
            [](TGIFImage& image) {
              TGIFSubImage& frame = FrameOf(image, 0);
              for (TColor c : kPalette) frame.LocalColorTable()->AppendColor(c);
              image.GIFHeader()->GlobalTable()->Reset();
              SetPixels(frame, [](int x, int, uint8_t p) { return x == 0 ? kRed : p; });
            }),
     [](TGIFImage& image) {
       TGIFColorMap* local = FrameOf(image, 0).LocalColorTable();
       local->Reset();
       local->AppendColor(kPalette[kWhite]);
       local->AppendColor(kPalette[kRed]);
       local->SetSortedByUse(true);
       SetPixels(FrameOf(image, 0), [](int, int, uint8_t p) { return p == kWhite ? 0 : 1; });
     }},
    {"CleanupClearsATransparencyNoPixelUses", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kGreen, disposeKeep, 5},
             {TRect{0, 0, 4, 4}, kBlue, disposeKeep, 5, kWhite}}),
     [](TGIFImage& image) { FrameOf(image, 1).ControlExtension->SetTransparentFlag(false); }},
    {"CleanupDropsAnEraseTheNextFrameCovers", optimizeCleanup,
     Images({{TRect{2, 2, 6, 6}, kRed, disposeBackground, 5},
             {TRect{0, 0, 8, 8}, kGreen, disposeKeep, 5}}),
     [](TGIFImage& image) {
       FrameOf(image, 0).ControlExtension->SetDisposalMode(disposeUnspecified);
     }},
    {"CleanupKeepsAnEraseTheNextFrameCoversInPart", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeBackground, 5},
             {TRect{2, 2, 6, 6}, kGreen, disposeKeep, 5}}),
     nullptr},
    // The frame that covers the erased one is undone after it, which brings the erase back.
    {"CleanupKeepsAnEraseCoveredByAFrameThatIsRestoredAfterwards", optimizeCleanup,
     Images({{TRect{2, 2, 6, 6}, kRed, disposeBackground, 5},
             {TRect{0, 0, 8, 8}, kGreen, disposePrevious, 5},
             {TRect{0, 0, 2, 2}, kBlue, disposeKeep, 5}}),
     nullptr},
    {"CleanupDropsCommentsAndALaterLoopExtension", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeKeep, 5, -1, 0},
             {TRect{0, 0, 4, 4}, kBlue, disposeKeep, 5, -1, 3}},
            8, 8,
            [](TGIFImage& image) {
              auto comment = std::make_unique<TGIFCommentExtension>(&FrameOf(image, 1));
              comment->TextLines = {"made by hand"};
              FrameOf(image, 1).Extensions()->Append(std::move(comment));
            }),
     [](TGIFImage& image) {
       TGIFSubImage& frame = FrameOf(image, 1);
       for (int k = frame.Extensions()->ItemCount() - 1; k >= 0; --k)
         if (frame.Extensions()->Extension(k) != frame.ControlExtension)
           frame.Extensions()->DeleteAt(k);
     }},
    // The painter restarts each pass at the first loop extension, wherever it stands.
    {"CleanupKeepsTheFirstLoopExtensionOnALaterFrame", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeKeep, 5},
             {TRect{0, 0, 4, 4}, kBlue, disposeKeep, 5, -1, 3}}),
     nullptr},
    {"CleanupDropsAControlExtensionThatChangesNothing", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeKeep, 5},
             {TRect{0, 0, 4, 4}, kBlue, disposeKeep, 0}}),
     [](TGIFImage& image) {
       DeleteExtension(FrameOf(image, 1), FrameOf(image, 1).ControlExtension);
     }},
    {"CleanupDropsTheLoopAndControlOfASingleFrame", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeKeep, 10, -1, 0}}),
     [](TGIFImage& image) { FrameOf(image, 0).Extensions()->DeleteAll(); }},
    // A transparent first frame: its control extension stays when it is the only frame left.
    {"CleanupDropsATrailingEmptyFrame", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeKeep, 5, kRed},
             {TRect{0, 0, 8, 8}, kBlue, disposeKeep, 5, -1, -1, true, false}}),
     [](TGIFImage& image) { image.Frames()->DeleteAt(1); }},
    // An empty frame ends every pass of the painter: the frames after it are never shown.
    {"CleanupKeepsAnEmptyFrameThatEndsThePass", optimizeCleanup,
     Images({{TRect{0, 0, 8, 8}, kRed, disposeKeep, 5},
             {TRect{0, 0, 8, 8}, kBlue, disposeKeep, 5, -1, -1, true, false},
             {TRect{0, 0, 8, 8}, kGreen, disposeKeep, 5}}),
     nullptr},
    {"MergeMakesRepeatedPixelsTransparent", optimizeMerge,
     Images({{TRect{0, 0, 16, 16}, kRed, disposeKeep, 5},
             {TRect{0, 0, 16, 16}, kRed, disposeKeep, 5, kWhite}},
            16, 16,
            [](TGIFImage& image) {
              SetPixels(FrameOf(image, 0), [](int x, int y, uint8_t) { return Noise(x, y); });
              SetPixels(FrameOf(image, 1), [](int x, int y, uint8_t) {
                return x >= 5 && x < 7 && y >= 9 && y < 11 ? kWhite - 1 - Noise(x, y) % 2
                                                             : Noise(x, y);
              });
            }),
     [](TGIFImage& image) {
       SetPixels(FrameOf(image, 1), [](int x, int y, uint8_t p) {
         return p == Noise(x, y) ? kWhite : p;
       });
     }},
    {"CropTrimsTransparentBorders", optimizeCrop,
     Images({{TRect{0, 0, 8, 8}, kGreen, disposeKeep, 5},
             {TRect{0, 0, 8, 8}, kWhite, disposeKeep, 5, kWhite}},
            8, 8,
            [](TGIFImage& image) {
              SetPixels(FrameOf(image, 1), [](int x, int y, uint8_t p) {
                return x >= 3 && x < 5 && y >= 2 && y < 5 ? kRed : p;
              });
            }),
     [](TGIFImage& image) {
       TGIFSubImage& frame = FrameOf(image, 1);
       frame.SetFrameBounds(3, 2, 2, 3);
       SetPixels(frame, [](int, int, uint8_t) { return kRed; });
     }},
    {"CropKeepsAFrameWhoseLoadedDataIsShorter", optimizeCrop,
     LoadedWide(Images({{TRect{0, 0, 8, 8}, kGreen, disposeKeep, 5},
                        {TRect{0, 0, 8, 8}, kWhite, disposeKeep, 5, kWhite}},
                       8, 8,
                       [](TGIFImage& image) {
                         SetPixels(FrameOf(image, 1), [](int x, int y, uint8_t p) {
                           return x > 0 && x < 7 && y > 0 && y < 7 ? Noise(x, y) : p;
                         });
                       })),
     nullptr},
    // Dropped frame by frame, a transparent frame would take its time with it.
    {"CropFoldsAFullyTransparentFrameAndKeepsItsTimeOnTheFrameBefore", optimizeCrop,
     Images({{TRect{0, 0, 8, 8}, kGreen, disposeKeep, 5},
             {TRect{0, 0, 8, 8}, kWhite, disposeKeep, 7, kWhite},
             {TRect{0, 0, 4, 4}, kBlue, disposeKeep, 5}}),
     [](TGIFImage& image) {
       image.Frames()->DeleteAt(1);
       FrameOf(image, 0).ControlExtension->SetDelayHundredths(12);
     }},
    // The frame before is erased after it is shown: the transparent frame shows that erase for
    // its time, and a frame of one transparent pixel keeps it.
    {"CropKeepsOneTransparentPixelOfAFrameThatShowsAnErase", optimizeCrop,
     Images({{TRect{0, 0, 8, 8}, kGreen, disposeBackground, 5},
             {TRect{2, 2, 6, 6}, kWhite, disposeKeep, 7, kWhite},
             {TRect{0, 0, 4, 4}, kBlue, disposeKeep, 5}}),
     [](TGIFImage& image) {
       TGIFSubImage& frame = FrameOf(image, 1);
       frame.SetFrameBounds(2, 2, 1, 1);
       frame.PixelRow(0)[0] = kWhite;
     }},
};

class OptimizePass : public testing::TestWithParam<PassCase> {};

TEST_P(OptimizePass, ChangesWhatItShouldAndNothingElse) {
  const PassCase& c = GetParam();
  TGIFImage image, expected;
  c.Build(image);
  c.Build(expected);
  const std::vector<uint8_t> built = Save(expected);
  const int builtFrames = expected.Frames()->ItemCount();
  if (c.Expect) {
    c.Expect(expected);
    ASSERT_TRUE(Save(expected) != built || expected.Frames()->ItemCount() != builtFrames)
        << "the row expects no change";
  }
  OptimizeImage(image, c.Options, reduceNone, ditherNearest, 8);
  // An empty frame without extensions writes nothing: it shows in the count.
  EXPECT_EQ(image.Frames()->ItemCount(), expected.Frames()->ItemCount());
  EXPECT_EQ(Save(image), Save(expected));
}

INSTANTIATE_TEST_SUITE_P(Passes, OptimizePass, testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

struct ProgressLog {
  explicit ProgressLog(TGIFImage& image) {
    image.OnProgress = [this](TObject*, TProgressStage stage, int percent, bool, const TRect&,
                              const std::string& message) {
      Stages.push_back(stage);
      Percents.push_back(percent);
      Messages.push_back(message);
    };
  }
  std::vector<TProgressStage> Stages;
  std::vector<int> Percents;
  std::vector<std::string> Messages;
};

TEST(OptimizeImageRun, ReportsProgressFromStartToEnd) {
  TGIFImage image;
  ProgressLog log(image);
  OptimizeImage(image, optimizeAll, reduceNone, ditherNearest, 8);
  EXPECT_TRUE(log.Stages.empty()) << "no frames: nothing to report";

  BuildImage(image, 8, 8, Sprite(3));
  OptimizeImage(image, optimizeAll, reduceNone, ditherNearest, 8);
  ASSERT_GE(log.Stages.size(), 3u);
  EXPECT_EQ(log.Stages.front(), psStarting);
  EXPECT_EQ(log.Stages.back(), psEnding);
  EXPECT_EQ(log.Percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(log.Percents.begin(), log.Percents.end() - 1));
  for (const std::string& message : log.Messages) EXPECT_EQ(message, "Optimizing...");
}

TEST(OptimizeImageRun, CustomPaletteReductionIsRefusedOnlyWithoutCleanup) {
  TGIFImage image;
  BuildImage(image, 8, 8, Sprite(2));
  ProgressLog log(image);
  EXPECT_NO_THROW(OptimizeImage(image, optimizeCleanup | optimizeReduceColors, reduceCustomPalette,
                                ditherNearest, 8));
  try {
    OptimizeImage(image, optimizeReduceColors, reduceCustomPalette, ditherNearest, 8);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Invalid reduction method");
  }
  EXPECT_EQ(log.Stages.back(), psEnding);
  EXPECT_EQ(log.Percents.back(), 0);
  EXPECT_NO_THROW(OptimizeImage(image, optimizeReduceColors, reduceQuantize, ditherNearest, 8));
}

}  // namespace

}  // namespace gif2bmp
