// The bmp2gif program as a user runs it: gif2bmp's frames made into a GIF again give the same
// frames; a GIF made from a GIF plays the same; every option shows in the file written; bad inputs
// and outputs fail with one line and leave OUT.gif as it was; usage errors.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AppFixtures.h"
#include "app/Bmp2Gif.h"
#include "app/CommandLine.h"
#include "app/FrameFiles.h"
#include "app/Gif2BmpProcess.h"
#include "gif/encode/LZWEncoder.h"
#include "gif/encode/RLEEncoder.h"
#include "graphic/test_painter_support.h"
#include "platform/graphics/Icon.h"
#include "support/CommandOutput.h"
#include "support/Corpus.h"
#include "support/FrameHash.h"
#ifdef HAVE_GIFLIB
#include "support/GifOracle.h"
#endif

namespace gif2bmp {

namespace fs = std::filesystem;
using frame_files::FilesIn;
using frame_files::ReadBytes;
using frame_files::TempDir;
using gif2bmp_process::RunResult;

namespace {

// ---- running the program and making its inputs

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs bmp2gif with args through the shell, after the shell commands in setup. Sanitizer
// reports exit with 86, so that they cannot pass for the program's own exit code 1.
RunResult RunBmp2Gif(const std::vector<std::string>& args, const std::string& setup = "") {
  const TempDir logs;
  std::string command = setup;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* old = std::getenv(name);
    command += std::string(name) + "=" +
               Quoted(std::string(old ? old : "") + (old ? ":" : "") + "exitcode=86") + " ";
  }
  command += "exec " + Quoted(BMP2GIF_EXE);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " >" + Quoted((logs.Path() / "out").string()) + " 2>" +
             Quoted((logs.Path() / "err").string()) + " </dev/null";
  const int status = std::system(command.c_str());
  RunResult result;
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  result.Out = gif2bmp_process::Slurp(logs.Path() / "out");
  result.Err = gif2bmp_process::Slurp(logs.Path() / "err");
  return result;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  gif2bmp_process::WriteGif(path, bytes);
}

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A BMP file of 24 or 32 bits per pixel, rows bottom-up; pixel(x, y) answers 0xAARRGGBB (the
// alpha is written at 32 bits only).
std::vector<uint8_t> BmpBytes(int width, int height, int bits,
                              const std::function<uint32_t(int, int)>& pixel) {
  const uint32_t stride = static_cast<uint32_t>((width * bits + 31) / 32 * 4);
  const uint32_t size = stride * static_cast<uint32_t>(height);
  std::vector<uint8_t> out{'B', 'M'};
  PutLE(out, 54 + size, 4);
  PutLE(out, 0, 4);
  PutLE(out, 54, 4);
  PutLE(out, 40, 4);
  PutLE(out, static_cast<uint32_t>(width), 4);
  PutLE(out, static_cast<uint32_t>(height), 4);
  PutLE(out, 1, 2);
  PutLE(out, static_cast<uint32_t>(bits), 2);
  PutLE(out, 0, 4);
  PutLE(out, size, 4);
  PutLE(out, 2835, 4);
  PutLE(out, 2835, 4);
  PutLE(out, 0, 4);  // colours used
  PutLE(out, 0, 4);  // colours important
  for (int y = height - 1; y >= 0; --y) {
    const size_t rowStart = out.size();
    for (int x = 0; x < width; ++x) PutLE(out, pixel(x, y), bits / 8);
    out.resize(rowStart + stride, 0);
  }
  return out;
}

constexpr uint32_t kRedPixel = 0xFFFF0000, kBluePixel = 0xFF0000FF, kGreenPixel = 0xFF00FF00;

// The pictures every option case can use, written into the scratch folder:
// halves.bmp: 16 × 8, left red, right blue; square.bmp: the same with a green 4 × 4 square at the
// top left; dark.bmp: 16 × 8 of (20, 20, 20), no colour of the web palette; ramp.bmp: 64 × 8
// of 512 colours; ramp-dot.bmp: the same with a white pixel at (10, 2); tall.bmp: 8 × 20 green;
// hole.bmp: 32-bit 16 × 8 red with alpha 0 in its left half; hole.ico: an icon of 16 × 16 blue with
// a transparent top half; loop5.gif: a two-frame GIF (red, green) with the loop count 5;
// once.gif: the same without a loop extension.
void WriteFixtures(const fs::path& dir) {
  const auto halves = [](int x, int) { return x < 8 ? kRedPixel : kBluePixel; };
  WriteFile(dir / "halves.bmp", BmpBytes(16, 8, 24, halves));
  WriteFile(dir / "square.bmp", BmpBytes(16, 8, 24, [&](int x, int y) {
              return x < 4 && y < 4 ? kGreenPixel : halves(x, y);
            }));
  WriteFile(dir / "dark.bmp", BmpBytes(16, 8, 24, [](int, int) { return 0xFF141414u; }));
  const auto ramp = [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 32) << 8;
  };
  WriteFile(dir / "ramp.bmp", BmpBytes(64, 8, 24, ramp));
  WriteFile(dir / "ramp-dot.bmp", BmpBytes(64, 8, 24, [&](int x, int y) {
              return x == 10 && y == 2 ? 0xFFFFFFFFu : ramp(x, y);
            }));
  WriteFile(dir / "tall.bmp", BmpBytes(8, 20, 24, [](int, int) { return kGreenPixel; }));
  WriteFile(dir / "hole.bmp",
            BmpBytes(16, 8, 32, [](int x, int) { return x < 8 ? 0x00000000u : kRedPixel; }));
  TBitmap color, mask;
  color.SetPixelFormat(pf24bit);
  color.SetSize(16, 16);
  color.Canvas().Brush.Color = RGB(0, 0, 255);
  color.Canvas().FillRect(TRect{0, 0, 16, 16});
  mask.SetPixelFormat(pf24bit);
  mask.SetSize(16, 16);
  mask.Canvas().Brush.Color = RGB(0, 0, 0);
  mask.Canvas().FillRect(TRect{0, 0, 16, 16});
  mask.Canvas().Brush.Color = RGB(255, 255, 255);  // not black: transparent
  mask.Canvas().FillRect(TRect{0, 0, 16, 8});
  TIcon icon;
  icon.SetImage(color, mask);
  icon.SaveToFile((dir / "hole.ico").string());
  app_fixtures::Animation loop5;
  loop5.Frames = {app_fixtures::Whole(app_fixtures::kRed, 20),
                  app_fixtures::Whole(app_fixtures::kGreen, 30)};
  loop5.Loop = 5;
  WriteFile(dir / "loop5.gif", app_fixtures::Encode(loop5));
  app_fixtures::Animation once = loop5;
  once.Loop.reset();
  WriteFile(dir / "once.gif", app_fixtures::Encode(once));
}

std::unique_ptr<TGIFImage> LoadGif(const std::vector<uint8_t>& bytes) {
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream in(bytes.data(), bytes.size());
  image->LoadFromStream(in);
  return image;
}

int LoopExtensionCount(const TGIFImage& image) {
  int count = 0;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i)
    count += LoopExtensionOf(*image.Frames()->Frame(i)) != nullptr;
  return count;
}

std::set<uint8_t> IndicesOf(TGIFSubImage& frame) {
  return std::set<uint8_t>(frame.PixelData(),
                           frame.PixelData() + frame.FrameWidth() * frame.FrameHeight());
}

// ---- every option reaches the file

struct TOutput {
  std::vector<uint8_t> Bytes;
  std::unique_ptr<TGIFImage> Image;
  TGIFSubImage& Frame(int i) const { return *Image->Frames()->Frame(i); }
  int FrameCount() const { return Image->Frames()->ItemCount(); }
  const TGIFColorMap& Global() const { return *Image->GIFHeader()->GlobalTable(); }
  // The colour frame i shows at (x, y) of the frame.
  TGIFColor ColorAt(int i, int x, int y) const {
    return Frame(i).ActiveColorTable()->Triples()[Frame(i).PixelAt(x, y)];
  }
  int LocalTables() const {
    int count = 0;
    for (int i = 0; i < FrameCount(); ++i) count += Frame(i).LocalColorTable()->ColorCount() > 0;
    return count;
  }
  // The first frame's LZW data in the file (code size byte through the terminator); empty
  // without the oracle's frame finder.
  std::vector<uint8_t> FirstData() const {
#ifdef HAVE_GIFLIB
    return gif_oracle::FirstFrameLzwData(Bytes);
#else
    return {};
#endif
  }
  // The frame's LZW data (code size byte through the terminator) as the encoder writes it.
  template <class Encoder>
  std::vector<uint8_t> Encoded(int i) const {
    TGIFSubImage& frame = Frame(i);
    TMemoryStream data;
    const int bits =
        frame.LocalColorTable()->ColorCount() > 0 ? frame.LocalBitsPerPixel() : Image->IndexBits();
    Encoder().EncodeFrame(data, bits, frame.FrameWidth(), frame.FrameHeight(), frame.IsInterlaced(),
                          frame.PixelData(), 256);
    return data.Bytes();
  }
};

struct OptionCase {
  const char* Name;
  std::vector<std::string> Args;  // besides -q -o out.gif
  std::function<void(const TOutput&)> Check;
};

class Bmp2GifOption : public testing::TestWithParam<OptionCase> {};

TEST_P(Bmp2GifOption, ShowsInTheFileWritten) {
  const TempDir dir;
  WriteFixtures(dir.Path());
  std::vector<std::string> args{"-q", "-o", (dir.Path() / "out.gif").string()};
  for (const std::string& arg : GetParam().Args)
    args.push_back(arg.find('.') != std::string::npos ? (dir.Path() / arg).string() : arg);
  const RunResult run = RunBmp2Gif(args);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "");  // -q
  TOutput output;
  output.Bytes = ReadBytes(dir.Path() / "out.gif");
  output.Image = LoadGif(output.Bytes);
#ifdef HAVE_GIFLIB
  EXPECT_NO_THROW(gif_oracle::DecodeWithGiflib(output.Bytes));
#endif
  GetParam().Check(output);
}

bool Only(const TGIFColorMap& table, const std::function<bool(const TGIFColor&)>& holds) {
  return table.ColorCount() > 0 &&
         std::all_of(table.Triples(), table.Triples() + table.ColorCount(), holds);
}

INSTANTIATE_TEST_SUITE_P(
    Bmp2Gif, Bmp2GifOption,
    testing::Values(
        OptionCase{"Defaults",
                   {"halves.bmp", "square.bmp", "square.bmp"},
                   [](const TOutput& out) {
                     // The repeated picture is folded into the one before; the square is all
                     // the second frame keeps; one global table; loop for ever; delays 10.
                     ASSERT_EQ(out.FrameCount(), 2);
                     EXPECT_EQ(out.LocalTables(), 0);
                     ASSERT_NE(LoopExtensionOf(out.Frame(0)), nullptr);
                     EXPECT_EQ(LoopExtensionOf(out.Frame(0))->LoopCount, 0);
                     EXPECT_EQ(out.Frame(0).ControlExtension->DelayHundredths(), 10);
                     EXPECT_EQ(out.Frame(0).ControlExtension->DisposalMode(), disposeKeep);
                     EXPECT_EQ(out.Frame(1).FrameRect(), (TRect{0, 0, 4, 4}));
                     EXPECT_EQ(out.Frame(1).ControlExtension->DelayHundredths(), 20);
                   }},
        OptionCase{"Delay",
                   {"--delay", "25", "halves.bmp", "square.bmp"},
                   [](const TOutput& out) {
                     for (int i = 0; i < out.FrameCount(); ++i)
                       EXPECT_EQ(out.Frame(i).ControlExtension->DelayHundredths(), 25);
                   }},
        OptionCase{"LoopCountOnTheFirstFrameOnly",
                   {"--loop", "3", "halves.bmp", "loop5.gif"},
                   [](const TOutput& out) {
                     ASSERT_NE(LoopExtensionOf(out.Frame(0)), nullptr);
                     EXPECT_EQ(LoopExtensionOf(out.Frame(0))->LoopCount, 3);
                     EXPECT_EQ(LoopExtensionCount(*out.Image), 1);
                   }},
        OptionCase{"NoLoop",
                   {"--no-loop", "loop5.gif", "halves.bmp"},
                   [](const TOutput& out) { EXPECT_EQ(LoopExtensionCount(*out.Image), 0); }},
        // Without --loop or --no-loop the first GIF input's looping decides, after pictures too.
        OptionCase{"GifInputKeepsItsLoopCount",
                   {"halves.bmp", "loop5.gif", "once.gif"},
                   [](const TOutput& out) {
                     ASSERT_NE(LoopExtensionOf(out.Frame(0)), nullptr);
                     EXPECT_EQ(LoopExtensionOf(out.Frame(0))->LoopCount, 5);
                     EXPECT_EQ(LoopExtensionCount(*out.Image), 1);
                   }},
        OptionCase{"GifInputThatPlaysOncePlaysOnce",
                   {"once.gif", "loop5.gif"},
                   [](const TOutput& out) { EXPECT_EQ(LoopExtensionCount(*out.Image), 0); }},
        OptionCase{"LoopOptionWinsOverTheGifInput",
                   {"--loop", "0", "once.gif"},
                   [](const TOutput& out) {
                     ASSERT_NE(LoopExtensionOf(out.Frame(0)), nullptr);
                     EXPECT_EQ(LoopExtensionOf(out.Frame(0))->LoopCount, 0);
                   }},
        OptionCase{"ColorsRoundedUpToAPowerOfTwo",
                   {"--colors", "5", "--no-optimize", "ramp.bmp"},
                   [](const TOutput& out) {
                     EXPECT_EQ(out.Global().ColorCount(), 8);
                     EXPECT_LE(IndicesOf(out.Frame(0)).size(), 8u);
                   }},
        OptionCase{"SharedPaletteIsTheOneGlobalTable",
                   {"--no-optimize", "ramp.bmp", "halves.bmp", "hole.bmp", "hole.ico"},
                   [](const TOutput& out) {
                     EXPECT_EQ(out.LocalTables(), 0);
                     EXPECT_LE(out.Global().ColorCount(), 256);
                   }},
        OptionCase{"QualityColorsCapThePalette",
                   {"--colors", "5", "--no-optimize", "ramp.bmp"},
                   [](const TOutput& out) {
                     EXPECT_LE(out.Global().ColorCount(), 8);
                     EXPECT_LE(IndicesOf(out.Frame(0)).size(), 5u);
                   }},
        OptionCase{"PerFramePalettes",
                   {"--palette", "per-frame", "--no-optimize", "ramp.bmp", "halves.bmp"},
                   [](const TOutput& out) { EXPECT_EQ(out.LocalTables(), 1); }},
        OptionCase{"ReduceWeb",
                   {"--reduce", "web", "--no-optimize", "ramp.bmp"},
                   [](const TOutput& out) {
                     EXPECT_TRUE(Only(out.Global(), [](const TGIFColor& c) {
                       return c.Red % 51 == 0 && c.Green % 51 == 0 && c.Blue % 51 == 0;
                     }));
                   }},
        OptionCase{"ReduceGray",
                   {"--reduce", "gray", "ramp.bmp"},
                   [](const TOutput& out) {
                     EXPECT_TRUE(Only(out.Global(), [](const TGIFColor& c) {
                       return c.Red == c.Green && c.Green == c.Blue;
                     }));
                   }},
        OptionCase{"ReduceMono",
                   {"--reduce", "mono", "--no-optimize", "ramp.bmp"},
                   [](const TOutput& out) {
                     EXPECT_EQ(out.Global().ColorCount(), 2);
                     EXPECT_TRUE(Only(out.Global(), [](const TGIFColor& c) {
                       return c == TGIFColor{0, 0, 0} || c == TGIFColor{255, 255, 255};
                     }));
                   }},
        OptionCase{"ReduceNoneKeepsTheColours",
                   {"--reduce", "none", "--no-optimize", "square.bmp"},
                   [](const TOutput& out) {
                     ASSERT_GE(out.Global().ColorCount(), 3);  // padded to a power of two
                     EXPECT_EQ(out.Global().Triples()[0], (TGIFColor{0, 255, 0}));
                     EXPECT_EQ(out.Global().Triples()[1], (TGIFColor{255, 0, 0}));
                     EXPECT_EQ(out.Global().Triples()[2], (TGIFColor{0, 0, 255}));
                   }},
        OptionCase{"DitherNearestPaintsOneColour",
                   {"--reduce", "web", "--dither", "nearest", "dark.bmp"},
                   [](const TOutput& out) { EXPECT_EQ(IndicesOf(out.Frame(0)).size(), 1u); }},
        OptionCase{"DitherByDefault",
                   {"--reduce", "web", "dark.bmp"},
                   [](const TOutput& out) { EXPECT_EQ(IndicesOf(out.Frame(0)).size(), 2u); }},
        OptionCase{"EncoderRle",
                   {"--encoder", "rle", "ramp.bmp"},
                   [](const TOutput& out) {
                     if (out.FirstData().empty()) GTEST_SKIP() << "built without giflib";
                     EXPECT_EQ(out.FirstData(), out.Encoded<TRLEEncoder>(0));
                   }},
        OptionCase{"EncoderLzwByDefault",
                   {"ramp.bmp"},
                   [](const TOutput& out) {
                     if (out.FirstData().empty()) GTEST_SKIP() << "built without giflib";
                     EXPECT_EQ(out.FirstData(), out.Encoded<TLZWEncoder>(0));
                   }},
        OptionCase{"NoOptimize",
                   {"--no-optimize", "halves.bmp", "square.bmp", "square.bmp"},
                   [](const TOutput& out) {
                     ASSERT_EQ(out.FrameCount(), 3);
                     for (int i = 0; i < 3; ++i) {
                       EXPECT_EQ(out.Frame(i).FrameRect(), (TRect{0, 0, 16, 8}));
                       EXPECT_FALSE(out.Frame(i).HasTransparency);
                     }
                   }},
        OptionCase{"OptimizeMergeOnly",
                   {"-O", "merge", "halves.bmp", "square.bmp"},
                   [](const TOutput& out) {
                     ASSERT_EQ(out.FrameCount(), 2);
                     EXPECT_TRUE(out.Frame(1).HasTransparency);
                     EXPECT_EQ(out.Frame(1).FrameRect(), (TRect{0, 0, 16, 8}));
                   }},
        OptionCase{"OptimizeMergeAndCrop",
                   {"--optimize", "merge,crop", "halves.bmp", "square.bmp"},
                   [](const TOutput& out) {
                     ASSERT_EQ(out.FrameCount(), 2);
                     EXPECT_EQ(out.Frame(1).FrameRect(), (TRect{0, 0, 4, 4}));
                   }},
        OptionCase{"AlphaBecomesTransparency",
                   {"--no-optimize", "hole.bmp"},
                   [](const TOutput& out) {
                     TGIFSubImage& frame = out.Frame(0);
                     ASSERT_TRUE(frame.HasTransparency);
                     const uint8_t transparent = frame.ControlExtension->TransparentIndex();
                     EXPECT_EQ(frame.PixelAt(0, 0), transparent);
                     EXPECT_EQ(frame.PixelAt(7, 7), transparent);
                     EXPECT_NE(frame.PixelAt(8, 0), transparent);
                   }},
        OptionCase{"IconMaskBecomesTransparency",
                   {"--no-optimize", "hole.ico"},
                   [](const TOutput& out) {
                     TGIFSubImage& frame = out.Frame(0);
                     ASSERT_TRUE(frame.HasTransparency);
                     const uint8_t transparent = frame.ControlExtension->TransparentIndex();
                     EXPECT_EQ(frame.PixelAt(3, 3), transparent);
                     EXPECT_NE(frame.PixelAt(3, 12), transparent);
                   }},
        OptionCase{"ScreenGrowsToHoldEveryPicture",
                   {"--no-optimize", "halves.bmp", "tall.bmp"},
                   [](const TOutput& out) {
                     EXPECT_EQ(out.Image->LogicalWidth(), 16);
                     EXPECT_EQ(out.Image->LogicalHeight(), 20);
                     EXPECT_EQ(out.Frame(1).FrameRect(), (TRect{0, 0, 8, 20}));
                   }},
        OptionCase{"InputsKeepTheirOrderAndGifFramesTheirTimes",
                   {"--no-optimize", "halves.bmp", "loop5.gif", "square.bmp", "halves.bmp"},
                   [](const TOutput& out) {
                     ASSERT_EQ(out.FrameCount(), 5);
                     const std::vector<int> delays{10, 20, 30, 10, 10};
                     for (int i = 0; i < 5; ++i)
                       EXPECT_EQ(out.Frame(i).ControlExtension->DelayHundredths(), delays[i]);
                     EXPECT_EQ(out.ColorAt(0, 0, 0), (TGIFColor{255, 0, 0}));
                     EXPECT_EQ(out.ColorAt(2, 0, 0), (TGIFColor{0, 255, 0}));
                     EXPECT_EQ(out.ColorAt(3, 0, 0), (TGIFColor{0, 255, 0}));
                     EXPECT_EQ(out.ColorAt(3, 15, 7), (TGIFColor{0, 0, 255}));
                     EXPECT_EQ(out.ColorAt(4, 0, 0), (TGIFColor{255, 0, 0}));
                     // The rows that equal the picture before's come from its frame.
                     EXPECT_EQ(out.ColorAt(4, 0, 7), (TGIFColor{255, 0, 0}));
                     EXPECT_EQ(out.ColorAt(4, 15, 7), (TGIFColor{0, 0, 255}));
                   }},
        // A dithered picture that differs from the one before in one pixel: without care the
        // dither differs along the rest of the row and below it, and little merges.
        OptionCase{"DitheredPicturesMergeWhatIsUnchanged",
                   {"ramp.bmp", "ramp-dot.bmp"},
                   [](const TOutput& out) {
                     ASSERT_EQ(out.FrameCount(), 2);
                     EXPECT_EQ(out.Frame(1).FrameRect(), (TRect{10, 2, 11, 3}));
                   }}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.Name); });

// ---- PNG and JPEG inputs

// A PNG of a picture makes the very GIF its BMP makes; PNG (palette, alpha) and JPEG inputs mix
// with BMPs, an alpha-0 area becoming transparent.
TEST(Bmp2GifPictures, PngAndJpegInputsMixWithTheOthers) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const TempDir dir;
  WriteFixtures(dir.Path());
  const auto path = [&](const char* name) { return (dir.Path() / name).string(); };
  ASSERT_EQ(
      std::system(("convert " + Quoted(path("square.bmp")) +
                   " PNG24:" + Quoted(path("square.png")) + " && convert " +
                   Quoted(path("square.bmp")) + " PNG8:" + Quoted(path("square8.png")) +
                   " && convert " + Quoted(path("halves.bmp")) + " -quality 95 " +
                   Quoted(path("halves.jpg")) + " && convert " + Quoted(path("halves.bmp")) +
                   " -alpha set -region 4x4+0+0 -alpha transparent " + Quoted(path("hole.png")))
                      .c_str()),
      0);
  ASSERT_EQ(RunBmp2Gif({"-q", "-o", path("from-bmp.gif"), path("square.bmp")}).ExitCode, 0);
  ASSERT_EQ(RunBmp2Gif({"-q", "-o", path("from-png.gif"), path("square.png")}).ExitCode, 0);
  EXPECT_EQ(ReadBytes(path("from-png.gif")), ReadBytes(path("from-bmp.gif")));

  const RunResult run =
      RunBmp2Gif({"-q", "--no-optimize", "-o", path("mixed.gif"), path("square.bmp"),
                  path("square8.png"), path("halves.jpg"), path("hole.png")});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  TOutput output;
  output.Bytes = ReadBytes(path("mixed.gif"));
  output.Image = LoadGif(output.Bytes);
  ASSERT_EQ(output.FrameCount(), 4);
  const TGIFColor green = output.ColorAt(1, 0, 0);
  EXPECT_EQ((std::array<int, 3>{green.Red, green.Green, green.Blue}),
            (std::array<int, 3>{0, 255, 0}));
  const TGIFColor jpegBlue = output.ColorAt(2, 12, 4);
  EXPECT_LT(jpegBlue.Red + jpegBlue.Green, 40);
  EXPECT_GT(jpegBlue.Blue, 215);
  TGIFSubImage& hole = output.Frame(3);
  ASSERT_TRUE(hole.HasTransparency);
  const uint8_t transparent = hole.ControlExtension->TransparentIndex();
  EXPECT_EQ(hole.PixelAt(1, 1), transparent);
  EXPECT_NE(hole.PixelAt(10, 6), transparent);
}

// ---- failures: one line naming the file, OUT.gif as it was, nothing else left

// The CRC of PNG chunks (zlib's polynomial), bit by bit.
uint32_t PngCrc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Broken PNG and JPEG files made from ImageMagick's of halves.bmp, where it is installed: cut
// short, a bad CRC in IDAT (a critical chunk: an ancillary one is only dropped), an IHDR of a bad
// bit depth (its CRC right), IHDR and SOF saying 30000 x 30000, and 1000 x 1000 for --max-memory 1.
void WriteBrokenPictures(const fs::path& dir) {
  if (!HaveImageMagick()) return;
  const std::string bmp = Quoted((dir / "halves.bmp").string());
  if (std::system(("convert " + bmp + " PNG24:" + Quoted((dir / "good.png").string()) +
                   " && convert " + bmp + " " + Quoted((dir / "good.jpg").string()))
                      .c_str()) != 0)
    return;
  const std::vector<uint8_t> png = ReadBytes(dir / "good.png");
  const std::vector<uint8_t> jpg = ReadBytes(dir / "good.jpg");
  fs::remove(dir / "good.png");
  fs::remove(dir / "good.jpg");
  WriteFile(dir / "cut.png",
            {png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() * 2 / 3)});
  WriteFile(dir / "cut.jpg",
            {jpg.begin(), jpg.begin() + static_cast<ptrdiff_t>(jpg.size() * 2 / 3)});
  std::vector<uint8_t> crc = png;
  const auto idat = std::search(crc.begin(), crc.end(), std::begin("IDAT"), std::end("IDAT") - 1);
  if (idat != crc.end()) idat[6] ^= 0x55;  // in the data of the first IDAT
  WriteFile(dir / "bad-crc.png", crc);
  auto ihdr = [&](uint32_t width, uint32_t height, uint8_t depth) {
    std::vector<uint8_t> f = png;
    for (int i = 0; i < 4; ++i) {
      f[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
      f[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    f[24] = depth;
    const uint32_t sum = PngCrc(&f[12], 17);
    for (int i = 0; i < 4; ++i) f[29 + i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
    return f;
  };
  WriteFile(dir / "bad-header.png", ihdr(16, 8, 7));
  WriteFile(dir / "huge.png", ihdr(30000, 30000, 8));
  WriteFile(dir / "large.png", ihdr(1000, 1000, 8));
  std::vector<uint8_t> huge = jpg;
  for (size_t i = 2; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
      huge[i + 5] = huge[i + 7] = 30000 >> 8;
      huge[i + 6] = huge[i + 8] = 30000 & 0xFF;
      break;
    }
  WriteFile(dir / "huge.jpg", huge);
}

struct FailureCase {
  const char* Name;
  std::vector<std::string> Args;  // besides -o (OUT unless the case gives -o itself)
  std::string Says;               // on stderr, after "bmp2gif: "
  std::string Setup = "";         // shell commands run first
};

class Bmp2GifFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(Bmp2GifFailure, ExitsWithOneLineAndLeavesOutAsItWas) {
  const TempDir dir;
  WriteFixtures(dir.Path());
  const std::vector<uint8_t> ramp = ReadBytes(dir.Path() / "ramp.bmp");
  WriteFile(dir.Path() / "truncated.bmp", std::vector<uint8_t>(ramp.begin(), ramp.begin() + 100));
  std::vector<uint8_t> lying = ramp;
  lying[18] = 0xFF;  // width 64 + 0xFF00 0000: the pixels do not fit the file
  lying[21] = 0x7F;
  WriteFile(dir.Path() / "lying.bmp", lying);
  WriteFile(dir.Path() / "notes.txt", {'h', 'i', '\n'});
  app_fixtures::Animation big;  // 1.1 MB of pixels
  big.Width = 1100;
  big.Height = 1000;
  big.Frames = {app_fixtures::Whole(app_fixtures::kBlue)};
  WriteFile(dir.Path() / "big.gif", app_fixtures::Encode(big));
  WriteBrokenPictures(dir.Path());
  for (const std::string& arg : GetParam().Args)
    if ((arg.ends_with(".png") || arg.ends_with(".jpg")) && !fs::exists(dir.Path() / arg))
      GTEST_SKIP() << "no ImageMagick to make " << arg;
  const std::vector<uint8_t> old{'o', 'l', 'd'};
  WriteFile(dir.Path() / "OUT.gif", old);
  const std::vector<std::string> before = FilesIn(dir.Path());

  std::vector<std::string> args;
  const bool ownOutput =
      std::find(GetParam().Args.begin(), GetParam().Args.end(), "-o") != GetParam().Args.end();
  if (!ownOutput) args = {"-o", (dir.Path() / "OUT.gif").string()};
  for (const std::string& arg : GetParam().Args)
    args.push_back(arg.find('.') != std::string::npos && arg[0] != '/' ? (dir.Path() / arg).string()
                                                                       : arg);
  const RunResult run = RunBmp2Gif(args, GetParam().Setup);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  EXPECT_NE(run.Err.find("bmp2gif: "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find(GetParam().Says), std::string::npos) << run.Err;
  EXPECT_EQ(ReadBytes(dir.Path() / "OUT.gif"), old);
  EXPECT_EQ(FilesIn(dir.Path()), before);  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(
    Bmp2Gif, Bmp2GifFailure,
    testing::Values(
        FailureCase{"MissingFile", {"halves.bmp", "nothere.bmp"}, "nothere.bmp"},
        FailureCase{"TruncatedBmp", {"halves.bmp", "truncated.bmp"}, "truncated.bmp: "},
        FailureCase{"LyingBmpHeader", {"lying.bmp"}, "lying.bmp: "},
        FailureCase{
            "NotAPicture", {"notes.txt"}, "notes.txt: not a BMP, ICO, GIF, PNG or JPEG file"},
        FailureCase{
            "OverTheDecodeBudget", {"--max-memory", "1", "big.gif"}, "big.gif: Image too large"},
        FailureCase{"TooManyColoursUnreduced", {"--reduce", "none", "ramp.bmp"}, "ramp.bmp: "},
        FailureCase{"TruncatedPng", {"halves.bmp", "cut.png"}, "cut.png: PNG image is not valid: "},
        FailureCase{"PngWithABadCrc", {"bad-crc.png"}, "bad-crc.png: PNG image is not valid: "},
        FailureCase{
            "PngWithABadHeader", {"bad-header.png"}, "bad-header.png: PNG image is not valid: "},
        FailureCase{
            "TruncatedJpeg", {"cut.jpg", "halves.bmp"}, "cut.jpg: JPEG image is not valid: "},
        FailureCase{"HugePng",
                    {"huge.png"},
                    "huge.png: Image too large: 30000 x 30000 picture exceeds the 2048 MiB decode "
                    "limit (raise it with --max-memory MIB)"},
        FailureCase{"HugeJpeg",
                    {"huge.jpg"},
                    "huge.jpg: Image too large: 30000 x 30000 picture exceeds the 2048 MiB decode "
                    "limit (raise it with --max-memory MIB)"},
        FailureCase{
            "PngOverMaxMemory",
            {"--max-memory", "1", "large.png"},
            "large.png: Image too large: 1000 x 1000 picture exceeds the 1 MiB decode limit "
            "(raise it with --max-memory MIB)"},
        // Files may not grow past 512 bytes: the write fails halfway (EFBIG, the signal ignored).
        FailureCase{"WriteFailsHalfway", {"ramp.bmp"}, "OUT.gif: ", "trap '' XFSZ; ulimit -f 1; "},
        // Not even root may create files there.
        FailureCase{"UnwritableOutputFolder",
                    {"-o", "/proc/bmp2gif-test.gif", "halves.bmp"},
                    "/proc/bmp2gif-test.gif: cannot create a file in /proc"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

// ---- usage

struct UsageCase {
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  const char* Says;  // in the output or the error output
};

class Bmp2GifUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(Bmp2GifUsage, AnswersWithItsExitCode) {
  const TempDir dir;
  WriteFixtures(dir.Path());
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().Args)
    args.push_back(arg.find(".bmp") != std::string::npos ? (dir.Path() / arg).string() : arg);
  const RunResult run = RunBmp2Gif(args);
  EXPECT_EQ(run.ExitCode, GetParam().ExitCode) << run.Err;
  EXPECT_NE((run.Out + run.Err).find(GetParam().Says), std::string::npos) << run.Out << run.Err;
  EXPECT_FALSE(fs::exists(dir.Path() / "out.gif"));
}

INSTANTIATE_TEST_SUITE_P(
    Bmp2Gif, Bmp2GifUsage,
    testing::Values(
        UsageCase{"Help", {"--help"}, 0, "Usage: bmp2gif"},
        UsageCase{"Version", {"--version"}, 0, "bmp2gif 0."},
        UsageCase{"NoOutput", {"halves.bmp"}, 2, "--output"},
        UsageCase{"NoInput", {"-o", "out.gif"}, 2, "inputs"},
        UsageCase{"FolderAsInput", {"-o", "out.gif", "halves.bmp", "/"}, 2, "/: is a folder"},
        UsageCase{
            "UnknownOption", {"--frobnicate", "-o", "out.gif", "halves.bmp"}, 2, "frobnicate"},
        UsageCase{"LoopAndNoLoop",
                  {"--loop", "2", "--no-loop", "-o", "out.gif", "halves.bmp"},
                  2,
                  "--no-loop"},
        UsageCase{"LoopTooLarge", {"--loop", "65536", "-o", "out.gif", "halves.bmp"}, 2, "--loop"},
        UsageCase{"DelayNegative", {"--delay", "-1", "-o", "out.gif", "halves.bmp"}, 2, "--delay"},
        UsageCase{"OneColour", {"--colors", "1", "-o", "out.gif", "halves.bmp"}, 2, "--colors"},
        UsageCase{
            "TooManyColours", {"--colors", "257", "-o", "out.gif", "halves.bmp"}, 2, "--colors"},
        UsageCase{
            "UnknownReduction", {"--reduce", "best", "-o", "out.gif", "halves.bmp"}, 2, "--reduce"},
        UsageCase{
            "UnknownDither", {"--dither", "ordered", "-o", "out.gif", "halves.bmp"}, 2, "--dither"},
        UsageCase{"UnknownPalette",
                  {"--palette", "global", "-o", "out.gif", "halves.bmp"},
                  2,
                  "--palette"},
        UsageCase{
            "UnknownPass", {"-O", "crop,shrink", "-o", "out.gif", "halves.bmp"}, 2, "--optimize"},
        UsageCase{"OptimizeAndNoOptimize",
                  {"-O", "crop", "--no-optimize", "-o", "out.gif", "halves.bmp"},
                  2,
                  "--no-optimize"},
        UsageCase{
            "UnknownEncoder", {"--encoder", "zip", "-o", "out.gif", "halves.bmp"}, 2, "--encoder"},
        UsageCase{
            "ZeroMemory", {"--max-memory", "0", "-o", "out.gif", "halves.bmp"}, 2, "--max-memory"},
        UsageCase{"QualityZero", {"--quality", "0", "-o", "out.gif", "halves.bmp"}, 2, "--quality"},
        UsageCase{
            "QualityTooHigh", {"--quality", "101", "-o", "out.gif", "halves.bmp"}, 2, "--quality"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.Name); });

TEST(Bmp2Gif, ColorsGivenToAFixedPaletteWarn) {
  const TempDir dir;
  WriteFixtures(dir.Path());
  const RunResult run =
      RunBmp2Gif({"-q", "--reduce", "web", "--colors", "16", "-o",
                  (dir.Path() / "out.gif").string(), (dir.Path() / "halves.bmp").string()});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Err.find("warning: --colors"), std::string::npos) << run.Err;
}

// Options that only --reduce quality reads warn with another reduction, and the GIF is made.
struct WarningCase {
  const char* Name;
  std::vector<std::string> Args;  // besides -q -o out.gif halves.bmp
  const char* Warning;            // empty: no warning
};

class Bmp2GifWarning : public testing::TestWithParam<WarningCase> {};

TEST_P(Bmp2GifWarning, NamesTheOptionThatDoesNotApply) {
  const TempDir dir;
  WriteFixtures(dir.Path());
  std::vector<std::string> args{"-q", "-o", (dir.Path() / "out.gif").string()};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  args.push_back((dir.Path() / "halves.bmp").string());
  const RunResult run = RunBmp2Gif(args);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_TRUE(fs::exists(dir.Path() / "out.gif"));
  if (*GetParam().Warning == '\0')
    EXPECT_EQ(run.Err, "");
  else
    EXPECT_NE(run.Err.find(GetParam().Warning), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Bmp2Gif, Bmp2GifWarning,
    testing::Values(
        WarningCase{"QualityWithQuantize",
                    {"--reduce", "quantize", "--quality", "50"},
                    "warning: --quality applies to --reduce quality only"},
        WarningCase{"StableDitherWithWeb",
                    {"--reduce", "web", "--dither", "stable"},
                    "warning: --dither stable applies to --reduce quality only"},
        WarningCase{"QualityAndColorsWithTheDefault", {"--quality", "30", "--colors", "16"}, ""},
        WarningCase{"QuantizeWithoutADither", {"--reduce", "quantize"}, ""}),
    [](const testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.Name); });

// A long sequence is reduced in two parts at once. Through a fixed palette without dither each
// pixel's colour depends on nothing else, so every frame must show exactly the web cube's colour
// of each input pixel, whichever part its rows went to (the last picture differs from the one
// before only in its middle rows, which alone are reduced).
TEST(Bmp2Gif, LongSequencesReducedInTwoPartsKeepEveryRowInPlace) {
  const TempDir dir;
  constexpr int kSide = 320;
  const auto pixel = [](int picture, int x, int y) {
    if (picture == 3 && (y < 100 || y >= 200)) picture = 2;
    return 0xFF000000u | static_cast<uint32_t>((x * 5 + picture * 40) & 0xFF) << 16 |
           static_cast<uint32_t>((y * 3 + picture * 70) & 0xFF) << 8 |
           static_cast<uint32_t>((x + y + picture * 25) & 0xFF);
  };
  std::vector<std::string> args{
      "-q",      "--reduce",      "web", "--dither",
      "nearest", "--no-optimize", "-o",  (dir.Path() / "out.gif").string()};
  for (int p = 0; p < 4; ++p) {
    const fs::path file = dir.Path() / ("p" + std::to_string(p) + ".bmp");
    WriteFile(file, BmpBytes(kSide, kSide, 24, [&](int x, int y) { return pixel(p, x, y); }));
    args.push_back(file.string());
  }
  const RunResult run = RunBmp2Gif(args);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  TOutput out;
  out.Bytes = ReadBytes(dir.Path() / "out.gif");
  out.Image = LoadGif(out.Bytes);
  ASSERT_EQ(out.FrameCount(), 4);
  const auto web = [](uint32_t c) { return static_cast<uint8_t>((c + 3) / 51 * 51); };
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(out.Frame(p).FrameWidth(), kSide);
    int wrong = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const uint32_t c = pixel(p, x, y);
        const TGIFColor shown = out.ColorAt(p, x, y);
        wrong += shown.Red != web((c >> 16) & 0xFF) || shown.Green != web((c >> 8) & 0xFF) ||
                 shown.Blue != web(c & 0xFF);
      }
    EXPECT_EQ(wrong, 0);
  }
}

// An interrupt while the output is being written: the program ends by the signal, and the
// temporary file does not stay. The signal goes the moment the temporary file appears.
TEST(Bmp2Gif, AnInterruptWhileWritingLeavesNoTemporaryFile) {
  const TempDir dir;
  std::vector<std::string> args{BMP2GIF_EXE, "-q",  "--no-optimize",
                                "--reduce",  "web", "--dither",
                                "nearest",   "-o",  (dir.Path() / "out.gif").string()};
  // Noise, so that the writing (the LZW encoding) takes a while.
  uint32_t seed = 7;
  for (int p = 0; p < 12; ++p) {
    const fs::path file = dir.Path() / ("noise" + std::to_string(p) + ".bmp");
    WriteFile(file, BmpBytes(600, 600, 24, [&](int, int) {
                seed = seed * 1664525u + 1013904223u;
                return 0xFF000000u | (seed >> 8);
              }));
    args.push_back(file.string());
  }
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, BMP2GIF_EXE, nullptr, nullptr, argv.data(), environ), 0);
  bool signalled = false;
  alignas(inotify_event) char events[4096];
  while (!signalled) {
    const ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).rfind(".out.gif.", 0) == 0) {
        ::kill(pid, SIGINT);
        signalled = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(signalled);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    GTEST_SKIP() << "the output was written before the interrupt arrived";
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // Only an interrupt that came after the rename (a slow machine) leaves OUT.gif, whole.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_TRUE(entry.path().extension() == ".bmp" || entry.path().filename() == "out.gif")
        << entry.path();
}

TEST(Bmp2Gif, SummaryNamesTheOutput) {
  const TempDir dir;
  WriteFixtures(dir.Path());
  const std::string out = (dir.Path() / "out.gif").string();
  const RunResult run = RunBmp2Gif({"-o", out, (dir.Path() / "halves.bmp").string()});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out.rfind(out + ": 1 frame, 16 x 8, ", 0), 0u) << run.Out;
  EXPECT_EQ(run.Err, "");  // no progress line off a terminal
}

// ---- the corpus

// The contents of the frame files in dir, in order.
std::vector<std::vector<uint8_t>> FrameFiles(const fs::path& dir) {
  std::vector<std::vector<uint8_t>> files;
  for (const std::string& name : FilesIn(dir)) files.push_back(ReadBytes(dir / name));
  return files;
}

template <class T>
std::vector<T> WithoutRepeats(std::vector<T> items) {
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// At most 256 colours in the 16-bit pixels of the frame file.
bool FitsAPalette(const std::vector<uint8_t>& frameFile) {
  std::set<uint16_t> colors;
  const int width = static_cast<int>(frame_files::U32(frameFile, 18));
  const int height = static_cast<int>(frame_files::U32(frameFile, 22));
  for (int y = 0; y < height && colors.size() <= 256; ++y)
    for (int x = 0; x < width; ++x) colors.insert(frame_files::Pixel565(frameFile, x, y));
  return colors.size() <= 256;
}

constexpr int64_t kRoundTripPixels = int64_t{8} << 20;

class Bmp2GifRoundTrip : public testing::TestWithParam<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Bmp2GifRoundTrip);

// gif2bmp's frames made into a GIF unreduced give gif2bmp's frames again: byte for byte without
// the optimiser, the same pictures once equal neighbours are merged with it.
TEST_P(Bmp2GifRoundTrip, GivesTheSameFrames) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  const fs::path frames = dir.Path() / "frames";
  RunResult run = gif2bmp_process::RunGif2Bmp(
      {"-q", "-o", frames.string(), (corpus::Dir() / GetParam()).string()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // A long animation goes round with its first pictures only, up to about kRoundTripPixels:
  // the whole of one (783 frames of 640 x 421) takes minutes under the sanitizers.
  const std::vector<std::string> names = FilesIn(frames);
  ASSERT_FALSE(names.empty());
  const std::vector<uint8_t> first = ReadBytes(frames / names.front());
  const int64_t pixels = int64_t{frame_files::U32(first, 18)} * frame_files::U32(first, 22);
  const size_t count = std::min<size_t>(
      names.size(), static_cast<size_t>(std::max<int64_t>(2, kRoundTripPixels / pixels)));
  std::vector<std::vector<uint8_t>> expected;
  std::vector<std::string> pictures;
  for (size_t i = 0; i < count; ++i) {
    pictures.push_back((frames / names[i]).string());
    expected.push_back(ReadBytes(pictures.back()));
  }
  if (!std::all_of(expected.begin(), expected.end(), FitsAPalette))
    GTEST_SKIP() << "a picture of more than 256 colours";

  for (const bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "optimised" : "not optimised");
    const fs::path gif = dir.Path() / (optimize ? "optimised.gif" : "plain.gif");
    std::vector<std::string> args{"-q", "--reduce", "none", "-o", gif.string()};
    if (!optimize) args.push_back("--no-optimize");
    args.insert(args.end(), pictures.begin(), pictures.end());
    run = RunBmp2Gif(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const fs::path again = dir.Path() / (optimize ? "optimised" : "plain");
    run = gif2bmp_process::RunGif2Bmp({"-q", "-o", again.string(), gif.string()});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    if (optimize)
      EXPECT_TRUE(WithoutRepeats(FrameFiles(again)) == WithoutRepeats(expected));
    else
      EXPECT_TRUE(FrameFiles(again) == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Bmp2GifRoundTrip, testing::ValuesIn(corpus::AnimationPaths()),
                         corpus::PathTestName);

// (picture, time from the first picture) of one play through the painter, equal neighbours as
// one; a still image is its one picture at time 0.
using Playback = std::vector<std::pair<std::string, uint32_t>>;

// Pictures later than this (the clock's milliseconds) are not looked at: a GIF that loops for
// ever is compared over its first minute.
constexpr uint32_t kPlayTime = 60000;

Playback Play(const std::vector<uint8_t>& gif) {
  const std::unique_ptr<TGIFImage> image = LoadGif(gif);
  painter_test::TClockScope clock;
  image->PlaybackSpeed = 100;
  image->SetDrawFlags(static_cast<DrawFlagSet>(image->DrawFlags() & ~drawThreaded));
  Playback played;
  uint32_t start = 0;
  image->OnFramePainted = [&](TObject* sender) {
    const uint32_t now = TimeGetTime();
    if (played.empty()) start = now;
    if (now - start > kPlayTime) {
      static_cast<TGIFPainter*>(sender)->RequestStop();
      return;
    }
    const std::string picture = FrameFileHash(*image->ScreenBitmap());
    if (played.empty() || played.back().first != picture) played.emplace_back(picture, now - start);
  };
  const int width = image->LogicalWidth(), height = image->LogicalHeight();
  auto target = painter_test::Target(width, height);
  {
    // Every wait of the painter is a multiple of 4 ms: steps of 4 ms meet each deadline.
    painter_test::TClockTicker ticker(clock.Clock, 4);
    image->RenderTo(target->Canvas(), TRect{0, 0, width, height});
  }
  image->OnFramePainted = nullptr;
  if (played.empty()) played.emplace_back(FrameFileHash(*target), 0);
  return played;
}

// The loop options that keep the input's looping: the count of its loop extension, or none.
std::vector<std::string> LoopArgs(const TGIFImage& input) {
  const int first = FirstLoopFrame(*input.Frames());
  if (first < 0) return {"--no-loop"};
  return {"--loop", std::to_string(LoopExtensionOf(*input.Frames()->Frame(first))->LoopCount)};
}

// The first loop extension of the input, when it is not in front of the first frame shown: the
// output restarts its passes at frame 0, where the output's one loop extension stands.
bool LoopsFromALaterFrame(const TGIFImage& input) {
  for (int i = 0; i < input.Frames()->ItemCount(); ++i) {
    TGIFSubImage* frame = input.Frames()->Frame(i);
    if (LoopExtensionOf(*frame) != nullptr) return i > 0;
    if (!frame->IsEmpty()) return false;
  }
  return false;
}

class Bmp2GifFromGif : public painter_test::PainterTest,
                       public testing::WithParamInterface<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Bmp2GifFromGif);

TEST_P(Bmp2GifFromGif, PlaysTheSame) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<uint8_t> input = corpus::ReadFile(GetParam());
  const std::unique_ptr<TGIFImage> loaded = LoadGif(input);
  if (LoopsFromALaterFrame(*loaded)) GTEST_SKIP() << "the loop extension is on a later frame";
  AllowForWork(*loaded);
  const TempDir dir;
  const fs::path out = dir.Path() / "out.gif";
  std::vector<std::string> args{"-q", "-o", out.string(), (corpus::Dir() / GetParam()).string()};
  const std::vector<std::string> loop = LoopArgs(*loaded);
  args.insert(args.begin(), loop.begin(), loop.end());
  const RunResult run = RunBmp2Gif(args);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<uint8_t> output = ReadBytes(out);
  const Playback expected = Play(input), played = Play(output);
  const size_t same = static_cast<size_t>(
      std::mismatch(played.begin(), played.end(), expected.begin(), expected.end()).first -
      played.begin());
  EXPECT_TRUE(played == expected) << same << " of " << expected.size()
                                  << " (picture, time) pairs the same, then " << played.size()
                                  << " played";
#ifdef HAVE_GIFLIB
  EXPECT_NO_THROW(gif_oracle::DecodeWithGiflib(output));
#endif
}

INSTANTIATE_TEST_SUITE_P(Corpus, Bmp2GifFromGif, testing::ValuesIn(corpus::AnimationPaths()),
                         corpus::PathTestName);

// In-process, to keep the run short: every corpus animation through bmp2gif with its defaults;
// smaller in all, and none larger.
TEST(Bmp2GifCorpus, OutputsAreSmallerThanTheInputs) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  uint64_t inputBytes = 0, outputBytes = 0;
  for (const std::string& path : corpus::AnimationPaths()) {
    TBuildOptions options;
    options.Quiet = true;
    options.Inputs = {(corpus::Dir() / path).string()};
    options.Output = (dir.Path() / "out.gif").string();
    ASSERT_EQ(BuildGif(options), kExitDone) << path;
    // Frames the optimiser leaves as they were keep their data where it is the shorter.
    EXPECT_LE(fs::file_size(options.Output), fs::file_size(options.Inputs[0])) << path;
    inputBytes += fs::file_size(options.Inputs[0]);
    outputBytes += fs::file_size(options.Output);
  }
  RecordProperty("InputBytes", std::to_string(inputBytes));
  RecordProperty("OutputBytes", std::to_string(outputBytes));
  EXPECT_LT(outputBytes, inputBytes);
}

}  // namespace

}  // namespace gif2bmp
