// The command line's fast route against the window logic: on every corpus file and on built
// animations (every disposal, transparency, interlace, frames outside the screen, zero-size and
// empty trailing frames, one-frame files, loops, local tables, damage at every byte) both give
// the same frame files byte for byte, the same exit code and the same error output; with frames
// written on a second thread too, the same files as without it. Also the folder each input gets
// when several share a name.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/FrameFiles.h"
#include "app/Gif2BmpProcess.h"
#include "app/StreamRoute.h"
#include "gif/encode/LZWEncoder.h"
#include "gif/model/GIFExtension.h"
#include "support/Corpus.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace corpus {
inline void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.path; }
}  // namespace corpus

namespace fs = std::filesystem;
using frame_files::FilesIn;
using gif2bmp_process::RunGif2Bmp;
using gif2bmp_process::RunResult;
using gif2bmp_process::WriteGif;

namespace {

// ---- running both routes

struct RouteRun {
  RunResult Run;
  std::map<std::string, std::vector<uint8_t>> Files;
};

RouteRun RunRoute(const std::string& route, const fs::path& gif, const fs::path& out,
                  const std::string& format = "bmp") {
  fs::create_directories(out);
  RouteRun run;
  run.Run = RunGif2Bmp(
      {"-q", "--route", route, "--format", format, "-o", out.string(), gif.string()}, 120000);
  for (const std::string& name : FilesIn(out)) run.Files[name] = frame_files::ReadBytes(out / name);
  return run;
}

// Runs the window logic and the fast route (the fast route alone when taken is true: it must
// take the file) on gif and expects the same outcome; the fast route's run goes to fastRun when
// given.
void ExpectSameAsWindow(const fs::path& gif, bool taken, const std::string& format = "bmp",
                        RouteRun* fastRun = nullptr) {
  const frame_files::TempDir dir;
  const RouteRun window = RunRoute("window", gif, dir.Path() / "window", format);
  const RouteRun fast = RunRoute(taken ? "stream-only" : "auto", gif, dir.Path() / "fast", format);
  ASSERT_FALSE(window.Run.TimedOut || fast.Run.TimedOut) << "hangs";
  ASSERT_EQ(fast.Run.Signal, 0) << fast.Run.Err;
  EXPECT_EQ(fast.Run.ExitCode, window.Run.ExitCode) << fast.Run.Err;
  EXPECT_EQ(fast.Run.Err, window.Run.Err);
  EXPECT_EQ(fast.Run.Out, window.Run.Out);
  if (fastRun != nullptr) *fastRun = fast;
  ASSERT_EQ(fast.Files.size(), window.Files.size());
  for (const auto& [name, bytes] : window.Files) {
    const auto found = fast.Files.find(name);
    ASSERT_NE(found, fast.Files.end()) << name;
    EXPECT_TRUE(found->second == bytes) << name << " differs";
  }
}

// The PNG frame files against the BMP files of the same frames: where alpha is 255 the colour
// packed to 5-6-5 is the BMP's pixel; alpha 0 only where the BMP shows one colour, the backdrop,
// which the PNG gives there too; no other alpha.
void ExpectPngMatchesBmp(const RouteRun& png, const RouteRun& bmp) {
  ASSERT_EQ(png.Files.size(), bmp.Files.size());
  std::optional<uint32_t> backdrop;
  for (const auto& [name, file] : png.Files) {
    SCOPED_TRACE(name);
    const std::string bmpName = name.substr(0, name.size() - 4) + ".BMP";
    ASSERT_EQ(name.substr(name.size() - 4), ".png");
    ASSERT_EQ(bmp.Files.count(bmpName), 1u);
    const std::vector<uint8_t>& frame = bmp.Files.at(bmpName);
    const std::optional<frame_files::RgbaPixels> pixels = frame_files::ReadRgbaPng(file);
    ASSERT_TRUE(pixels.has_value()) << "not an 8-bit RGBA PNG file";
    ASSERT_EQ(pixels->Width, static_cast<int>(frame_files::U32(frame, 18)));
    ASSERT_EQ(pixels->Height, static_cast<int>(frame_files::U32(frame, 22)));
    int wrong = 0;
    for (int y = 0; y < pixels->Height; ++y)
      for (int x = 0; x < pixels->Width; ++x) {
        const uint8_t* p = &pixels->Bytes[(static_cast<size_t>(y) * pixels->Width + x) * 4];
        const uint16_t shown = frame_files::Pixel565(frame, x, y);
        const uint16_t packed = frame_files::To565(p[0], p[1], p[2]);
        const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        bool right = p[3] == 255 && packed == shown;
        if (p[3] == 0) {
          if (!backdrop) backdrop = rgb;
          right = rgb == *backdrop && packed == shown;
        }
        if (!right && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": alpha " << int{p[3]} << ", 5-6-5 "
                        << packed << " where the BMP file has " << shown;
      }
  }
}

// ---- built animations: frames of index patterns over a four-colour global table

struct Picture {
  uint16_t Left = 0, Top = 0, Width = 4, Height = 4;
  uint8_t Disposal = disposeKeep;
  std::optional<uint8_t> Transparent;
  bool Interlaced = false;
  bool LocalTable = false;  // eight colours of its own
  uint8_t Seed = 0;         // pixel (x, y) is (x + 2y + Seed) % Colours
  uint8_t Colours = 4;      // above the table's size: indices past it
  bool NoControl = false;   // no graphic control extension
};

struct Movie {
  const char* Name = "";
  uint16_t Width = 6, Height = 5;
  std::vector<Picture> Pictures;
  std::optional<uint16_t> Loop;
  bool TrailingComment = false;
  bool Taken = true;  // the fast route must take it
};

void PrintTo(const Movie& movie, std::ostream* out) { *out << movie.Name; }

Movie Named(const char* name) {
  Movie movie;
  movie.Name = name;
  return movie;
}

std::vector<uint8_t> Build(const Movie& movie) {
  GifBuilder gif;
  gif.Text("GIF89a").Word(movie.Width).Word(movie.Height).Byte(0x81).Byte(3).Byte(0);
  for (int i = 0; i < 4; ++i)
    gif.Byte(static_cast<uint8_t>(60 * i))
        .Byte(static_cast<uint8_t>(255 - 50 * i))
        .Byte(i & 1 ? 255 : 7);
  if (movie.Loop) gif.Loop(*movie.Loop);
  for (const Picture& p : movie.Pictures) {
    if (!p.NoControl)
      gif.GraphicControl(static_cast<uint8_t>(p.Disposal << 2 | (p.Transparent ? 1 : 0)), 3,
                         p.Transparent.value_or(0));
    uint8_t flags = p.Interlaced ? 0x40 : 0;
    if (p.LocalTable) flags |= 0x82;  // eight entries
    gif.Byte(0x2C).Word(p.Left).Word(p.Top).Word(p.Width).Word(p.Height).Byte(flags);
    if (p.LocalTable)
      for (int i = 0; i < 8; ++i)
        gif.Byte(static_cast<uint8_t>(30 * i)).Byte(static_cast<uint8_t>(17 * i)).Byte(200);
    const int width = p.Width ? p.Width : movie.Width;
    const int height = p.Height ? p.Height : movie.Height;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[static_cast<size_t>(y * width + x)] =
            static_cast<uint8_t>((x + 2 * y + p.Seed) % p.Colours);
    TMemoryStream data;
    TLZWEncoder().EncodeFrame(data, 3, width, height, p.Interlaced, pixels.data(), 256);
    const auto* bytes = static_cast<const uint8_t*>(data.Memory());
    gif.Raw(std::vector<uint8_t>(bytes, bytes + data.Size()));
  }
  if (movie.TrailingComment) gif.Comment({"made by the tests"});
  gif.Trailer();
  return gif.Bytes();
}

Picture At(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t disposal,
           std::optional<uint8_t> transparent = std::nullopt, uint8_t seed = 0) {
  Picture p;
  p.Left = left;
  p.Top = top;
  p.Width = width;
  p.Height = height;
  p.Disposal = disposal;
  p.Transparent = transparent;
  p.Seed = seed;
  return p;
}

Picture Whole(uint8_t seed, uint8_t disposal = disposeKeep) {
  Picture p = At(0, 0, 6, 5, disposal);
  p.Seed = seed;
  return p;
}

std::vector<Picture> DisposalSequence(uint8_t disposal, std::optional<uint8_t> transparent) {
  return {Whole(0), At(1, 1, 3, 2, disposal, transparent, 1),
          At(2, 0, 3, 4, disposeKeep, transparent, 2), At(0, 2, 4, 3, disposal, transparent, 3),
          At(3, 3, 3, 2, disposeKeep, std::nullopt, 1)};
}

std::vector<Movie> Movies() {
  std::vector<Movie> movies;
  const char* disposalNames[8] = {"Disposal0", "Disposal1", "Disposal2", "Disposal3",
                                  "Disposal4", "Disposal5", "Disposal6", "Disposal7"};
  for (uint8_t d = 0; d < 8; ++d) {
    Movie m = Named(disposalNames[d]);
    m.Pictures = DisposalSequence(d, std::nullopt);
    movies.push_back(m);
  }
  const char* transparentNames[4] = {"TransparentDisposal0", "TransparentDisposal1",
                                     "TransparentDisposal2", "TransparentDisposal3"};
  for (uint8_t d = 0; d < 4; ++d) {
    Movie m = Named(transparentNames[d]);
    m.Pictures = DisposalSequence(d, static_cast<uint8_t>(d % 4));
    movies.push_back(m);
  }
  {
    Movie m = Named("TransparentFirstFrameShowsTheBackdrop");
    m.Pictures = {At(0, 0, 6, 5, 1, 2), At(1, 1, 2, 2, 2, 0, 1)};
    movies.push_back(m);
  }
  {
    Movie m = Named("DisposalThreeAfterDisposalTwo");
    m.Pictures = {Whole(0, 2), At(1, 1, 3, 3, 3, 1, 2), At(0, 0, 2, 2, 3, std::nullopt, 1),
                  At(2, 1, 2, 3, 2, 3, 3), Whole(1, 3)};
    movies.push_back(m);
  }
  {
    Movie m = Named("Interlaced");
    Picture a = Whole(0), b = At(1, 0, 4, 5, 1, 1, 2), c = At(0, 1, 6, 4, 2, std::nullopt, 3);
    a.Interlaced = b.Interlaced = c.Interlaced = true;
    m.Pictures = {a, b, c};
    m.Height = 9;
    m.Pictures[0].Height = 9;
    movies.push_back(m);
  }
  {
    Movie m = Named("FramesOutsideTheScreenGrowIt");
    m.Pictures = {Whole(0), At(4, 3, 5, 4, 2, std::nullopt, 1), At(7, 0, 3, 2, 1, 0, 2)};
    movies.push_back(m);
  }
  {
    Movie m = Named("ZeroSizeFrameTakesTheScreen");
    m.Pictures = {Whole(0), At(0, 0, 0, 0, 1, std::nullopt, 2), At(1, 1, 0, 3, 2, 1, 3)};
    movies.push_back(m);
  }
  {
    Movie m = Named("EmptyTrailingFrame");
    m.Pictures = {Whole(0), At(1, 1, 2, 2, 2, std::nullopt, 1)};
    m.TrailingComment = true;
    movies.push_back(m);
  }
  {
    Movie m = Named("EmptyTrailingFrameWithLoopRepeats");
    m.Pictures = {Whole(0), At(1, 1, 2, 2, 1, std::nullopt, 1), Whole(2)};
    m.Loop = 0;
    m.TrailingComment = true;
    m.Taken = false;  // the window plays the pass again to fill the last frame file
    movies.push_back(m);
  }
  {
    Movie m = Named("OneFrame");
    m.Pictures = {At(1, 1, 4, 3, 1, 2, 1)};
    movies.push_back(m);
  }
  {
    Movie m = Named("OneFrameDisposedToBackground");
    m.Pictures = {At(0, 0, 6, 5, 2, 0, 1)};
    movies.push_back(m);
  }
  {
    Movie m = Named("LoopForever");
    m.Pictures = DisposalSequence(2, 1);
    m.Loop = 0;
    movies.push_back(m);
  }
  {
    Movie m = Named("LoopTwice");
    m.Pictures = DisposalSequence(3, 0);
    m.Loop = 2;
    movies.push_back(m);
  }
  {
    Movie m = Named("LocalTablesAndIndicesPastTheTable");
    Picture a = Whole(0), b = At(1, 1, 4, 3, 1, 5, 2), c = At(0, 0, 3, 3, 2, std::nullopt, 1);
    a.Colours = 7;  // past the four global colours
    b.LocalTable = true;
    b.Colours = 8;
    c.NoControl = true;
    c.Colours = 5;
    m.Pictures = {a, b, c};
    movies.push_back(m);
  }
  return movies;
}

class StreamRouteAnimation : public ::testing::TestWithParam<Movie> {};

TEST_P(StreamRouteAnimation, GivesWhatTheWindowGives) {
  const frame_files::TempDir dir;
  const fs::path gif = WriteGif(dir.Path() / "movie.gif", Build(GetParam()));
  ExpectSameAsWindow(gif, GetParam().Taken);
}

TEST_P(StreamRouteAnimation, PngFilesGiveWhatTheWindowGivesAndMatchTheBmpFiles) {
  const frame_files::TempDir dir;
  const fs::path gif = WriteGif(dir.Path() / "movie.gif", Build(GetParam()));
  RouteRun png;
  ExpectSameAsWindow(gif, GetParam().Taken, "png", &png);
  if (HasFatalFailure()) return;
  ExpectPngMatchesBmp(png, RunRoute("auto", gif, dir.Path() / "bmp"));
}

// The frame files the route hands to a sink, by number; with a writer thread, from two threads.
class TCollectingSink : public TFrameSink {
 public:
  explicit TCollectingSink(bool concurrent) : Concurrent_(concurrent) {}
  bool Write(int number, const uint8_t* header, size_t headerSize, const uint8_t* pixels,
             size_t pixelSize) override {
    std::vector<uint8_t> file(header, header + headerSize);
    file.insert(file.end(), pixels, pixels + pixelSize);
    const std::lock_guard<std::mutex> lock(Mutex_);
    return Files.emplace(number, std::move(file)).second;
  }
  bool ConcurrentWrites() const override { return Concurrent_; }
  std::map<int, std::vector<uint8_t>> Files;

 private:
  const bool Concurrent_;
  std::mutex Mutex_;
};

TEST_P(StreamRouteAnimation, WithAWriterThreadGivesTheSameFiles) {
  // Every frame goes through the writer's canvases, however small: each canvas is brought up to
  // the latest picture from the areas of the frames since it was last written. PNG files are
  // compressed on both threads, each with a writer of its own.
  const std::vector<uint8_t> bytes = Build(GetParam());
  for (const TFrameFormat format : {TFrameFormat::Bmp, TFrameFormat::Png}) {
    SCOPED_TRACE(format == TFrameFormat::Png ? "PNG" : "BMP");
    const auto stream = [&](TCollectingSink& sink) {
      TMemoryStream in(bytes.data(), bytes.size());
      TStreamOptions options;
      options.Backdrop = 0x00F0F0F0;
      options.DecodeBudget = uint64_t{64} << 20;
      options.HandOverFrom = 0;
      options.HandOverPngFrom = 0;
      options.Format = format;
      return StreamFrames(in, options, sink);
    };
    TCollectingSink alone(false), threaded(true);
    const std::optional<TStreamResult> one = stream(alone);
    const std::optional<TStreamResult> two = stream(threaded);
    ASSERT_EQ(one.has_value(), GetParam().Taken);
    ASSERT_EQ(two.has_value(), GetParam().Taken);
    if (!one) return;
    EXPECT_EQ(two->Saved, one->Saved);
    EXPECT_EQ(two->Total, one->Total);
    ASSERT_EQ(threaded.Files.size(), alone.Files.size());
    for (const auto& [number, file] : alone.Files)
      EXPECT_TRUE(threaded.Files[number] == file) << "frame " << number;
  }
}

INSTANTIATE_TEST_SUITE_P(StreamRoute, StreamRouteAnimation, ::testing::ValuesIn(Movies()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- damage: every prefix of an animation, and a wrong byte at every block's first byte

TEST(StreamRoute, EveryTruncationGivesWhatTheWindowGives) {
  Movie m = Named("Damaged");
  m.Width = 4;
  m.Height = 3;
  m.Pictures = {At(0, 0, 4, 3, 1), At(1, 1, 2, 2, 3, 0, 1)};
  m.Pictures[1].Interlaced = true;
  m.Loop = 3;
  const std::vector<uint8_t> bytes = Build(m);
  const frame_files::TempDir dir;
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    const fs::path gif = WriteGif(dir.Path() / ("cut" + std::to_string(size) + ".gif"),
                                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size)));
    ExpectSameAsWindow(gif, false);
    if (HasFatalFailure()) return;
  }
}

TEST(StreamRoute, AWrongByteAtAnyPlaceGivesWhatTheWindowGives) {
  Movie m = Named("Damaged");
  m.Width = 4;
  m.Height = 3;
  m.Pictures = {At(0, 0, 4, 3, 2, 1), At(1, 0, 3, 3, 3, 0, 1)};
  const std::vector<uint8_t> bytes = Build(m);
  const frame_files::TempDir dir;
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x2C}, uint8_t{0xFF}}) {
      if (bytes[at] == value) continue;
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
      std::vector<uint8_t> damaged = bytes;
      damaged[at] = value;
      const fs::path gif = WriteGif(dir.Path() / "damaged.gif", damaged);
      ExpectSameAsWindow(gif, false);
      if (HasFatalFailure()) return;
    }
  }
}

// ---- a frame file that cannot be written

// Eight frames of 200 x 200 files, large enough for the writer thread.
Movie LargeMovie() {
  Movie m = Named("Large");
  m.Width = m.Height = 200;
  for (uint8_t i = 0; i < 8; ++i)
    m.Pictures.push_back(At(static_cast<uint16_t>(10 * i), static_cast<uint16_t>(5 * i), 120, 150,
                            static_cast<uint8_t>(i % 4), static_cast<uint8_t>(i % 3), i));
  m.Pictures[0] = At(0, 0, 200, 200, 1);
  return m;
}

TEST(StreamRoute, AFrameFileThatCannotBeWrittenGivesWhatTheWindowGives) {
  // Frames large enough for the writer thread: files after the third may be written before the
  // route finds that the third cannot be. None of the route's files may stay, and the window logic
  // then meets the same folder.
  const frame_files::TempDir dir;
  const fs::path gif = WriteGif(dir.Path() / "large.gif", Build(LargeMovie()));
  const fs::path out = dir.Path() / "out";
  const auto run = [&](const std::string& route, bool blocked) {
    fs::remove_all(out);
    fs::create_directories(out);
    if (blocked) fs::create_directories(out / "000003.BMP");  // where the third file should go
    return RunRoute(route, gif, out);
  };
  const RouteRun window = run("window", true);
  const RouteRun fast = run("auto", true);
  EXPECT_EQ(window.Run.ExitCode, 1);
  EXPECT_NE(window.Run.Err.find("000003.BMP"), std::string::npos) << window.Run.Err;
  EXPECT_EQ(fast.Run.ExitCode, window.Run.ExitCode);
  EXPECT_EQ(fast.Run.Err, window.Run.Err);
  EXPECT_TRUE(fast.Files == window.Files);
  // The same frames, written where nothing is in the way: the route takes the file then.
  const RouteRun whole = run("window", false);
  const RouteRun taken = run("stream-only", false);
  EXPECT_EQ(taken.Run.ExitCode, 0) << taken.Run.Err;
  EXPECT_EQ(whole.Files.size(), 8u);
  EXPECT_TRUE(taken.Files == whole.Files);
}

// Names already taken in the output folder: the route writes only files it creates, so taking
// back what it wrote never removes what was there (a link to a device that takes no bytes, where
// the window logic fails), and the window logic then meets the folder as it was.
class StreamRouteTakenName : public ::testing::TestWithParam<std::tuple<bool, std::string>> {};

TEST_P(StreamRouteTakenName, GivesWhatTheWindowGives) {
  const auto& [link, format] = GetParam();
  const std::string third = format == "png" ? "000003.png" : "000003.BMP";
  if (link && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const frame_files::TempDir dir;
  const fs::path gif = WriteGif(dir.Path() / "large.gif", Build(LargeMovie()));
  const auto run = [&](const std::string& route) {
    const fs::path out = dir.Path() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    if (link)
      fs::create_symlink("/dev/full", out / third);
    else
      WriteGif(out / third, {'o', 'l', 'd'});
    return RunRoute(route, gif, out, format);
  };
  const RouteRun window = run("window");
  const RouteRun fast = run("auto");
  EXPECT_EQ(window.Run.ExitCode, link ? 1 : 0) << window.Run.Err;
  EXPECT_EQ(fast.Run.ExitCode, window.Run.ExitCode);
  EXPECT_EQ(fast.Run.Err, window.Run.Err);
  EXPECT_EQ(fast.Files.size(), link ? 2u : 8u);
  EXPECT_TRUE(fast.Files == window.Files);
}

INSTANTIATE_TEST_SUITE_P(StreamRoute, StreamRouteTakenName,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("bmp", "png")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "LinkToAFullDevice"
                                                                      : "OldFrameFile") +
                                  "_" + std::get<1>(info.param);
                         });

// ---- the decode budget

TEST(StreamRoute, ExtractsALongAnimationTheWholeFileModelRefuses) {
  // 40 frames of up to 180 x 180: together more than the window holds within 1 MiB, one of them
  // (32 KiB) and the canvas well within it.
  Movie m = Named("Long");
  m.Width = m.Height = 180;
  for (uint8_t i = 0; i < 40; ++i)
    m.Pictures.push_back(At(i, i, static_cast<uint16_t>(180 - i), static_cast<uint16_t>(180 - i),
                            static_cast<uint8_t>(i % 4), static_cast<uint8_t>(i % 3), i));
  const frame_files::TempDir dir;
  const fs::path gif = WriteGif(dir.Path() / "long.gif", Build(m));
  const auto run = [&](const std::string& route, const std::string& mib, const char* out) {
    const fs::path folder = dir.Path() / out;
    fs::create_directories(folder);
    RouteRun result;
    result.Run = RunGif2Bmp(
        {"-q", "--route", route, "--max-memory", mib, "-o", folder.string(), gif.string()});
    for (const std::string& name : FilesIn(folder))
      result.Files[name] = frame_files::ReadBytes(folder / name);
    return result;
  };
  const RouteRun refused = run("window", "1", "refused");
  EXPECT_EQ(refused.Run.ExitCode, 1);
  EXPECT_NE(refused.Run.Err.find("the 1 MiB decode limit"), std::string::npos);
  const RouteRun streamed = run("stream-only", "1", "streamed");
  ASSERT_EQ(streamed.Run.ExitCode, 0) << streamed.Run.Err;
  const RouteRun window = run("window", "64", "window");
  ASSERT_EQ(window.Run.ExitCode, 0) << window.Run.Err;
  EXPECT_EQ(streamed.Files.size(), 40u);
  EXPECT_TRUE(streamed.Files == window.Files);
}

// ---- every corpus file

class StreamRouteCorpus : public ::testing::TestWithParam<corpus::Entry> {};

TEST_P(StreamRouteCorpus, GivesWhatTheWindowGives) {
  ExpectSameAsWindow(corpus::Dir() / GetParam().path, false);
}

TEST_P(StreamRouteCorpus, PngFilesGiveWhatTheWindowGivesAndMatchTheBmpFiles) {
  const fs::path gif = corpus::Dir() / GetParam().path;
  RouteRun png;
  ExpectSameAsWindow(gif, false, "png", &png);
  if (HasFatalFailure()) return;
  const frame_files::TempDir dir;
  ExpectPngMatchesBmp(png, RunRoute("auto", gif, dir.Path() / "bmp"));
}

std::vector<corpus::Entry> CorpusEntries() {
  return corpus::Available() ? corpus::Entries() : std::vector<corpus::Entry>{};
}

INSTANTIATE_TEST_SUITE_P(Corpus, StreamRouteCorpus, ::testing::ValuesIn(CorpusEntries()),
                         [](const auto& info) {
                           std::string name = info.param.path;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StreamRouteCorpus);

// ---- folders

TEST(Gif2BmpFolders, InputsOfTheSameNameGetAFolderEach) {
  const frame_files::TempDir dir;
  fs::create_directories(dir.Path() / "a");
  fs::create_directories(dir.Path() / "b");
  Movie two = Named("Two");
  two.Pictures = {Whole(0), Whole(1)};
  Movie one = Named("One");
  one.Pictures = {Whole(2)};
  const std::string a = WriteGif(dir.Path() / "a" / "x.gif", Build(two));
  const std::string b = WriteGif(dir.Path() / "b" / "x.gif", Build(one));
  const std::string c = WriteGif(dir.Path() / "b" / "x-2.gif", Build(one));
  const fs::path out = dir.Path() / "out";
  const RunResult run = RunGif2Bmp({"-q", "-o", out.string(), a, b, c});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(FilesIn(out / "x"), (std::vector<std::string>{"000001.BMP", "000002.BMP"}));
  EXPECT_EQ(FilesIn(out / "x-2"), std::vector<std::string>{"000001.BMP"});
  // The third input's own name was taken by the second one's folder.
  EXPECT_EQ(FilesIn(out / "x-2-2"), std::vector<std::string>{"000001.BMP"});
}

}  // namespace

}  // namespace gif2bmp
