#include "app/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "app/PngFrames.h"
#include "app/StreamRoute.h"
#include "app/Unit1.h"
#include "gif/graphic/GIFImage.h"
#include "platform/core/Exceptions.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Colors.h"
#include "platform/threads/Process.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

#ifdef GIF2BMP_HAVE_QT
#include "platform/ui/qt/QtBackend.h"
#endif

namespace gif2bmp {

namespace fs = std::filesystem;

namespace {

// The animation of the current file is still being played (and captured).
bool AnimationRunning(const TGIFImage& gif) { return gif.MainPainter() != nullptr; }

// Whether the error is the refusal of a picture past the decode budget.
bool IsDecodeBudget(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EGIFDecodeBudget&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// One file through the window logic: the file stands for the dialog's answer, and the program
// plays the animation until the painter has ended or was stopped.
class TExtraction {
 public:
  TExtraction(TApplication& app, THeadlessBackend& backend, const TExtractOptions& options)
      : App_(app), Options_(options) {
    backend.SetOpenDialogAnswer([this](TOpenDialog&) { return std::optional(File_); });
    App_.OnException = [this](std::exception_ptr error) {
      Report(MessageOf(error), IsDecodeBudget(error));
    };
    Progress_ = !options.Quiet && IsTerminal(TStandardStream::Error);
    if (options.Format == TFrameFormat::Png) {
      PngFrames_ = std::make_unique<TWindowPngFrames>(options.PngLevel);
      Form1->SaveFrame = [this](TCanvas& source, int width, int height, int number,
                                int frameIndex) {
        if (CurrentGIF == nullptr) throw EInvalidGraphicOperation("No picture to write");
        PngFrames_->Save(*CurrentGIF, source, width, height, number, frameIndex);
      };
    }
  }

  // The fast route for this file: the exit code when it took the file, nothing when the window
  // logic must play it (no frame file of it is left then).
  std::optional<int> RunStreamed(const std::string& file, const fs::path& dir) {
    File_ = file;
    TStreamOptions stream;
    stream.Backdrop = ColorToRGB(Form1->Color);
    stream.DecodeBudget = DefaultDecodeBudget;
    stream.Format = Options_.Format;
    stream.PngLevel = Options_.PngLevel;
    stream.OnFrameWritten = [this](int saved, int total) {
      if (!Progress_) return;
      std::fprintf(stderr, "\r%s: %d/%d", fs::path(File_).filename().c_str(), saved, total);
      std::fflush(stderr);
      ProgressShown_ = true;
    };
    const std::optional<TStreamResult> result = StreamFrames(file, stream);
    if (!result) {
      EndProgressLine();
      return std::nullopt;
    }
    SavedCount = result->Saved;
    FrameTotal = result->Total;
    return Finish(dir);
  }

  // Answers the exit code for this file; the frame files land in the current directory.
  int Run(const std::string& file, const fs::path& dir) {
    File_ = file;
    Failed_ = false;
    // The image goes when the next file is opened or the window closes.
    const auto finish = ScopeExit([this] {
      if (PngFrames_) PngFrames_->Finish();
    });
    App_.Guard([] { Form1->Button1Click(Form1->Button1); });
    if (Failed_) return kExitFailed;
    if (FrameTotal == 0) return Finish(dir);
    CurrentGIF->PlaybackSpeed = Options_.Speed.value_or(-1);
    TImage& image = *Form1->Image1;
    const int paintsBefore = image.PaintCount();

    if (FrameTotal == 1) {
      // The window shows a single frame still and writes nothing; on the command line its still
      // picture is the one frame the file has.
      while (!Failed_ && image.PaintCount() == paintsBefore && image.Surface() != nullptr)
        if (!App_.ProcessMessages()) break;
      if (!Failed_ && image.PaintCount() > paintsBefore) {
        App_.Guard([&] {
          Form1->SaveFrame(image.Canvas(), image.Width(), image.Height(), 1, 0);
          SavedCount = 1;
          Form1->FrameLabel->SetCaption("1/1");
        });
      }
      return Failed_ ? kExitFailed : Finish(dir);
    }

    TNotifyEvent capture = CurrentGIF->OnFramePainted;
    CurrentGIF->OnFramePainted = [this, capture](TObject* sender) {
      capture(sender);
      ShowProgress();
    };
    App_.OnIdle = [this, &image, paintsBefore] {
      // The first paint launches the painter; after it, no painter means the animation is over.
      if (Failed_ || (image.PaintCount() > paintsBefore && !AnimationRunning(*CurrentGIF)))
        App_.Terminate();
    };
    Looping_ = true;
    App_.Run();
    Looping_ = false;
    App_.OnIdle = nullptr;
    return Failed_ ? kExitFailed : Finish(dir);
  }

  void Report(const std::string& message, bool overBudget) {
    Failed_ = true;
    EndProgressLine();
    const std::string where = message.find(File_) == std::string::npos ? File_ + ": " : "";
    const char* hint = overBudget ? " (raise it with --max-memory MIB)" : "";
    std::fprintf(stderr, "gif2bmp: %s%s%s\n", where.c_str(), message.c_str(), hint);
    if (Looping_) App_.Terminate();
  }

 private:
  void ShowProgress() {
    if (!Progress_) return;
    std::fprintf(stderr, "\r%s: %s", fs::path(File_).filename().c_str(),
                 Form1->FrameLabel->Caption().c_str());
    std::fflush(stderr);
    ProgressShown_ = true;
  }
  void EndProgressLine() {
    if (!ProgressShown_) return;
    std::fputc('\n', stderr);
    ProgressShown_ = false;
  }
  int Finish(const fs::path& dir) {
    EndProgressLine();
    if (!Options_.Quiet)
      std::printf("%s: %d frame file%s of %d frame%s in %s\n", File_.c_str(), SavedCount,
                  SavedCount == 1 ? "" : "s", FrameTotal, FrameTotal == 1 ? "" : "s", dir.c_str());
    return kExitDone;
  }

  TApplication& App_;
  const TExtractOptions& Options_;
  std::string File_;
  bool Failed_ = false;
  bool Looping_ = false;
  bool Progress_ = false;
  bool ProgressShown_ = false;
  std::unique_ptr<TWindowPngFrames> PngFrames_;  // with PNG files only
};

}  // namespace

std::vector<fs::path> InputFolders(const fs::path& outputDir,
                                   const std::vector<std::string>& files) {
  std::vector<fs::path> folders;
  if (files.size() == 1) return {outputDir};
  // Inputs of the same name from different folders (a/x.gif, b/x.gif) must not write over each
  // other's frames: the second x gets x-2, the third x-3, skipping names already taken.
  std::set<std::string> taken;
  for (const std::string& file : files) {
    const std::string stem = fs::path(file).stem().string();
    std::string name = stem;
    for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
    folders.push_back(outputDir / name);
  }
  return folders;
}

int ExtractFiles(const TExtractOptions& options) {
  // Every image the window logic makes takes the budget asked for; the process-wide default is
  // put back afterwards.
  const uint64_t defaultBudget = DefaultDecodeBudget;
  const auto restoreBudget = ScopeExit([defaultBudget] { DefaultDecodeBudget = defaultBudget; });
  if (options.MaxMemoryMiB) DefaultDecodeBudget = *options.MaxMemoryMiB << 20;
  THeadlessBackend backend;
  backend.Quiet = true;  // errors are reported by TExtraction, one line each
  TApplication app;
  app.Initialize();
  GIFImageStartup();
  app.CreateForm(Form1);

  std::error_code error;
  const fs::path outputDir = fs::absolute(options.OutputDir, error).lexically_normal();
  int exitCode = kExitDone;
  {
    TExtraction extraction(app, backend, options);
    const std::vector<fs::path> folders = InputFolders(outputDir, options.Files);
    for (size_t i = 0; i < options.Files.size(); ++i) {
      const std::string& file = options.Files[i];
      const fs::path input = fs::absolute(file, error);
      const fs::path& dir = folders[i];
      // The window writes its files into the current directory; here that is the output folder.
      fs::create_directories(dir, error);
      if (!error) fs::current_path(dir, error);
      if (error) {
        std::fprintf(stderr, "gif2bmp: cannot use the folder %s for %s: %s\n", dir.c_str(),
                     file.c_str(), error.message().c_str());
        exitCode = kExitFailed;
        continue;
      }
      int code = kExitDone;
      std::optional<int> streamed;
      // The fast route writes every frame at once; playing at a speed is the window's.
      if (options.Route == TExtractRoute::StreamOnly ||
          (options.Route == TExtractRoute::Auto && !options.Speed))
        streamed = extraction.RunStreamed(input.string(), dir);
      if (streamed)
        code = *streamed;
      else if (options.Route == TExtractRoute::StreamOnly) {
        std::fprintf(stderr, "gif2bmp: %s: not taken by the fast route\n", input.c_str());
        code = kExitFailed;
      } else
        code = extraction.Run(input.string(), dir);
      if (code != kExitDone) exitCode = kExitFailed;
    }
    // Halts whatever still plays, while the handlers above still exist.
    app.DestroyForms();
  }
  GIFImageShutdown();
  return exitCode;
}

int RunWindow(int& argc, char** argv) {
#ifdef GIF2BMP_HAVE_QT
  TQtBackend backend(argc, argv);
  TApplication app;
  app.Initialize();
  GIFImageStartup();
  app.CreateForm(Form1);
  app.Run();
  app.DestroyForms();
  GIFImageShutdown();
  return kExitDone;
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "gif2bmp: this build has no window (Qt 6 was not found); give a GIF file\n");
  return kExitUsage;
#endif
}

int Gif2BmpMain(int argc, char** argv) {
  CLI::App cli{
      "Plays an animated GIF and writes every frame, as the animation shows it, to a numbered "
      "16-bit BMP file (000001.BMP, 000002.BMP, ...), or with --format png to an 8-bit RGBA PNG "
      "file (000001.png, ...) that is transparent where the animation shows no frame. Without a "
      "file it opens the window.",
      "gif2bmp"};
  TExtractOptions options;
  cli.add_option(
         "files", options.Files,
         "GIF files; several files each get a folder DIR/<name> (DIR/<name>-2 when a name repeats)")
      ->type_name("FILE.gif");
  cli.add_option("-o,--output", options.OutputDir, "folder for the frame files")
      ->type_name("DIR")
      ->capture_default_str();
  cli.add_option("--speed", options.Speed,
                 "play at PERCENT of the stored delays (default: no waits)")
      ->type_name("PERCENT")
      ->check(CLI::Range(1, 100000));
  cli.add_option("--max-memory", options.MaxMemoryMiB,
                 "decode budget: MIB of decoded pixels an animation may hold at once; larger "
                 "files are refused (default: " +
                     std::to_string(kStandardDecodeBudget >> 20) + ")")
      ->type_name("MIB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 24));
  cli.add_option("--format", options.Format,
                 "frame files: bmp (16-bit 5-6-5, as the window saves them) or png (8-bit RGBA, "
                 "alpha 0 where no frame drew)")
      ->type_name("bmp|png")
      ->transform(
          CLI::CheckedTransformer(std::map<std::string, TFrameFormat>{{"bmp", TFrameFormat::Bmp},
                                                                      {"png", TFrameFormat::Png}},
                                  CLI::ignore_case))
      ->default_str("bmp");
  cli.add_option("--png-level", options.PngLevel,
                 "zlib level of PNG files: 0 (fastest, largest) to 9 (smallest, slowest); "
                 "default: 5, or 4 for a frame whose pixels mostly differ from their neighbours")
      ->type_name("LEVEL")
      ->check(CLI::Range(kPngLevelMin, kPngLevelMax));
  cli.add_flag("-q,--quiet", options.Quiet, "no progress line and no summary");
  // For the tests and for comparisons: which route the frames take ("" hides it from --help).
  cli.add_option("--route", options.Route, "")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, TExtractRoute>{{"auto", TExtractRoute::Auto},
                                               {"window", TExtractRoute::Window},
                                               {"stream-only", TExtractRoute::StreamOnly}}))
      ->group("");
  cli.set_version_flag("--version", "gif2bmp " GIF2BMP_VERSION);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? kExitDone : kExitUsage;
  }
  if (options.Files.empty()) return RunWindow(argc, argv);
  return ExtractFiles(options);
}

}  // namespace gif2bmp
