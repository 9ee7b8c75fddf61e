/*
 * Parses the bmp2gif command line into one options object, settles the settings that depend on
 * each other, then adds the inputs in order to a single GIF maker and saves the result. The
 * cross-option rules are applied after parsing and before BuildGif, which takes the options as
 * they stand. Failures while adding or saving travel as one private exception type carrying a file
 * name, and a single catch turns them into a message and an exit code. Progress, warnings and
 * errors go to stderr, the summary to stdout.
 */
#include "app/Bmp2Gif.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "app/CommandLine.h"
#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFFormat.h"
#include "platform/core/Files.h"
#include "platform/core/ScopeExit.h"
#include "platform/graphics/Bitmap.h"
#include "platform/threads/Process.h"

namespace gif2bmp {

namespace fs = std::filesystem;

namespace {

// A failure, with the file it concerns.
struct TFailure {
  std::string File;
  std::string Why;
};

// Runs step for the file; any exception becomes a TFailure naming it.
template <class Step>
void Guard(const std::string& file, Step&& step) {
  try {
    step();
  } catch (const TFailure&) {
    // Passed on untouched because it already names a file, perhaps a more exact one than this
    // call's. TFailure is no std::exception, so without this clause the last handler would replace
    // it with "unknown error".
    throw;
  } catch (const std::exception& error) {
    throw TFailure{file, error.what()};
  } catch (...) {
    throw TFailure{file, "unknown error"};
  }
}

// The progress line on a terminal, ended with a newline before any other line is written.
class TProgressLine {
 public:
  explicit TProgressLine(bool shown) : Shown_(shown) {}
  ~TProgressLine() { End(); }

  void Show(TGIFMakeStage stage, int done, int total) {
    if (!Shown_) return;
    // In the order of TGIFMakeStage.
    static constexpr const char* kNames[] = {"palette", "reading", "optimizing", "writing"};
    // The stage's number is used as the index without a range check, so a stage added to the enum
    // needs its name in the table too.
    const char* name = kNames[static_cast<int>(stage)];
    // The carriage return makes each report overwrite the one before. A total of 0 selects the
    // form without a count, whose trailing spaces cover a longer counted text: "reading 12/40 "
    // takes 14 columns, "writing..." with its padding 18.
    if (total > 0)
      std::fprintf(stderr, "\rbmp2gif: %s %d/%d ", name, done, total);
    else
      std::fprintf(stderr, "\rbmp2gif: %s...        ", name);
    std::fflush(stderr);
    Open_ = true;
  }

  void End() {
    // Makes repeated calls harmless: BuildGif ends the line itself, and the destructor calls this
    // again.
    if (!Open_) return;
    std::fputc('\n', stderr);
    Open_ = false;
  }

 private:
  bool Shown_;
  bool Open_ = false;
};

// OUT is replaced through a temporary file beside it, which an interrupt removes: the maker's
// own write installs no signal handler, the program does.
void WriteRemovedOnInterrupt(const std::string& fileName,
                             const std::function<void(const std::string& path)>& write) {
  // The maker supplies the name and a callback that produces the content at whatever path it is
  // handed, which is how the temporary path gets in.
  WriteThroughTemporary(fileName, write, TOnInterrupt::RemoveFile);
}

}  // namespace

int BuildGif(const TBuildOptions& options) {
  // Copies just the maker's part of the options, so the budget set below leaves the caller's
  // object unchanged.
  TGIFMakeOptions make = options;
  // The same bound for the pictures read (BMP, ICO, PNG, JPEG) as for the GIFs; the process-wide
  // limit is put back afterwards.
  const uint64_t pictureLimit = PictureMemoryLimit();
  // Runs on every way out, exceptions included. Being declared before the maker, it is destroyed
  // after it, so the limit holds for the maker's whole life.
  const auto restoreLimit = ScopeExit([pictureLimit] { SetPictureMemoryLimit(pictureLimit); });
  if (options.MaxMemoryMiB) {
    // MiB to bytes: 256 becomes 268435456. The value must stay below 2^44 or the shift loses bits;
    // the command line's range check sees to that, another caller has to do it itself.
    make.DecodeBudget = *options.MaxMemoryMiB << 20;
    SetPictureMemoryLimit(*options.MaxMemoryMiB << 20);
  }
  // Declared before the maker because the progress callback keeps a reference to it.
  TProgressLine progress(!options.Quiet && IsTerminal(TStandardStream::Error));
  TGIFMaker maker(make);
  maker.OnProgress = [&progress](TGIFMakeStage stage, int done, int total) {
    progress.Show(stage, done, total);
    return true;
  };
  maker.OnWarning = [](const std::string& message) {
    std::fprintf(stderr, "bmp2gif: warning: %s\n", message.c_str());
  };
  try {
    // The first input that fails ends the loop, and saving is reached only after all of them were
    // added, so a bad input leaves OUT untouched.
    for (const std::string& file : options.Inputs)
      Guard(file, [&] { maker.AddFile(file, options.Delay); });
    Guard(options.Output, [&] {
      try {
        maker.SaveToFile(options.Output, WriteRemovedOnInterrupt);
      } catch (const EGIFMakerInput& failure) {
        // Translated inside the guarded step, since Guard would otherwise blame the output. If
        // b.bmp turns out bad while out.gif is being saved, the message names b.bmp.
        throw TFailure{failure.File, failure.what()};
      }
    });
  } catch (const TFailure& failure) {
    progress.End();
    // The name is put in front only if the text lacks it: "unknown error" for a.bmp prints as
    // "a.bmp: unknown error", while a reason that already mentions a.bmp is printed as it is.
    const std::string where =
        failure.Why.find(failure.File) == std::string::npos ? failure.File + ": " : "";
    const char* hint = "";
    // Guard keeps only the text of an exception, not its type, so the hints are chosen by
    // searching for the library's message constants. The first match wins.
    if (failure.Why.find(GIFMessage::DecodeLimit) != std::string::npos)
      hint = " (raise it with --max-memory MIB)";
    else if (failure.Why.find(GIFMessage::ColorTableOverflow) != std::string::npos)
      hint = " (more than 256 colours: choose a --reduce other than none)";
    std::fprintf(stderr, "bmp2gif: %s%s%s\n", where.c_str(), failure.Why.c_str(), hint);
    return kExitFailed;
  }
  progress.End();
  if (!options.Quiet) {
    const TGIFImage& image = maker.Make();
    std::error_code error;
    // This overload reports through the error code instead of throwing. A failed lookup therefore
    // does not undo a finished build, and the summary shows 0 in place of the huge value the call
    // returns on failure.
    const auto bytes = fs::file_size(options.Output, error);
    const int count = image.Frames()->ItemCount();
    std::printf("%s: %d frame%s, %d x %d, %llu bytes\n", options.Output.c_str(), count,
                count == 1 ? "" : "s", image.LogicalWidth(), image.LogicalHeight(),
                static_cast<unsigned long long>(error ? 0 : bytes));
  }
  return kExitDone;
}

namespace {

// An option whose value is one of the names given, stored as the value the name stands for.
template <class T>
CLI::Option* AddChoice(CLI::App& cli, const std::string& name, T& target,
                       const std::map<std::string, T>& choices, const std::string& help) {
  std::vector<std::string> names;
  for (const auto& choice : choices) names.push_back(choice.first);
  // The callback runs later, during the parse, so it holds its own copy of the map but only a
  // reference to target, which must still exist then. The membership check comes before the
  // callback, so at() finds its key. Without the option, target keeps its initial value.
  return cli
      .add_option_function<std::string>(
          name, [&target, choices](const std::string& value) { target = choices.at(value); }, help)
      ->check(CLI::IsMember(names));
}

}  // namespace

int Bmp2GifMain(int argc, char** argv) {
  CLI::App cli{
      "Makes one animated GIF of the inputs, in order: BMP, ICO, PNG and JPEG pictures (each one "
      "frame at the top left, kept under the next) and GIF files (all their frames as they are). "
      "Pictures are reduced to a palette, the animation is optimised and written to OUT.",
      "bmp2gif"};
  // The options below are bound to this object and to the locals by reference; the parse writes
  // straight into them.
  TBuildOptions options;
  cli.add_option("inputs", options.Inputs, "BMP, ICO, PNG, JPEG and GIF files")
      ->type_name("INPUT")
      ->required();
  cli.add_option("-o,--output", options.Output, "the GIF to write")
      ->type_name("OUT.gif")
      ->required();
  cli.add_option("--delay", options.Delay,
                 "display time of each picture, hundredths of a second (GIF frames keep theirs)")
      ->type_name("CS")
      ->capture_default_str();
  uint16_t loop = 0;
  // The pointer is kept because the value alone cannot tell "--loop 0" from no option at all: loop
  // is 0 in both cases, but count() is 1 or 0.
  CLI::Option* loopOption =
      cli.add_option("--loop", loop,
                     "the loop extension's count (0: for ever; default: the first GIF input's "
                     "looping, else 0)")
          ->type_name("N");
  bool noLoop = false;
  cli.add_flag("--no-loop", noLoop, "no loop extension: the animation plays once")
      ->excludes(loopOption);
  // Here and below, default_str changes only the help text. The value in force is the field's
  // initial one, so the two must be changed together.
  AddChoice(cli, "--reduce", options.Reduction,
            std::map<std::string, ReductionKind>{{"web", reduceNetscape},
                                                 {"windows20", reduceWindows20},
                                                 {"halftone", reduceWindowsHalftone},
                                                 {"windows-gray", reduceWindowsGray},
                                                 {"mono", reduceMonochrome},
                                                 {"gray", reduceGrayScale},
                                                 {"quantize", reduceQuantize},
                                                 {"quantize-windows", reduceQuantizeWindows},
                                                 {"quality", reduceQuality},
                                                 {"none", reduceNone}},
            "colour reduction of true-colour pictures (quality: a palette made for fidelity per "
            "byte, over every picture; quantize: the octree)")
      ->type_name("KIND")
      ->default_str("quality");
  CLI::Option* colorsOption =
      cli.add_option("--colors", options.Colors,
                     "the most colours of --reduce quality's palette, or --reduce quantize's "
                     "colours rounded up to a power of two")
          ->type_name("N")
          ->check(CLI::Range(2, 256))
          ->capture_default_str();
  CLI::Option* qualityOption =
      cli.add_option("--quality", options.Quality,
                     "--reduce quality's fidelity: 1 (smallest file) to 100 (closest to the "
                     "pictures)")
          ->type_name("Q")
          ->check(CLI::Range(kMinQuality, kMaxQuality))
          ->capture_default_str();
  AddChoice(cli, "--palette", options.Palette,
            std::map<std::string, TPaletteScope>{{"shared", TPaletteScope::Shared},
                                                 {"per-frame", TPaletteScope::PerFrame}},
            "shared: one palette for every picture, written once; per-frame: each picture "
            "quantised on its own")
      ->type_name("SCOPE")
      ->default_str("shared");
  CLI::Option* ditherOption =
      AddChoice(cli, "--dither", options.Dither,
                std::map<std::string, DitherAlgorithm>{{"nearest", ditherNearest},
                                                       {"floyd-steinberg", ditherFloydSteinberg},
                                                       {"stucki", ditherStucki},
                                                       {"sierra", ditherSierra},
                                                       {"jajuni", ditherJaJuNi},
                                                       {"steve-arche", ditherSteveArche},
                                                       {"burkes", ditherBurkes},
                                                       {"stable", ditherStable}},
                "dithering of reduced pictures (stable: calm on smooth areas and steady from frame "
                "to frame; for --reduce quality only)")
          ->type_name("KIND")
          ->default_str("stable with --reduce quality, else floyd-steinberg");
  // The upper bound of 2^24 MiB is 2^44 bytes, so the later shift by 20 fits in 64 bits.
  cli.add_option("--max-memory", options.MaxMemoryMiB,
                 "decode budget: MIB of decoded pixels an image may hold at once; larger "
                 "inputs are refused (default: " +
                     std::to_string(kStandardDecodeBudget >> 20) + ")")
      ->type_name("MIB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 24));
  std::vector<std::string> passes;
  // Each -O takes exactly one argument, which is then split at the commas. With extra arguments
  // allowed, a list option would also swallow the inputs after it: in "-O crop,merge a.bmp", a.bmp
  // has to remain an input.
  CLI::Option* optimizeOption =
      cli.add_option("-O,--optimize", passes,
                     "the optimiser's passes, separated by commas (default: all four)")
          ->type_name("LIST")
          ->delimiter(',')
          ->allow_extra_args(false)
          ->check(CLI::IsMember({"crop", "merge", "cleanup", "colormaps"}));
  bool noOptimize = false;
  cli.add_flag("--no-optimize", noOptimize, "write the frames as they are made")
      ->excludes(optimizeOption);
  AddChoice(cli, "--encoder", options.Encoder,
            std::map<std::string, GIFCompression>{{"lzw", compressLZW}, {"rle", compressRLE}},
            "how the pixels are compressed")
      ->type_name("ENCODER")
      ->default_str("lzw");
  cli.add_flag("-q,--quiet", options.Quiet, "no progress line and no summary");
  cli.set_version_flag("--version", "bmp2gif " GIF2BMP_VERSION);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as parse errors too, with exit code 0; every other code
    // becomes kExitUsage.
    return cli.exit(e) == 0 ? kExitDone : kExitUsage;
  }
  // A path that cannot be examined, such as a missing one, does not count as a folder here and is
  // left for BuildGif to deal with.
  for (const std::string& input : options.Inputs)
    if (std::error_code error; fs::is_directory(input, error)) {
      std::fprintf(stderr, "bmp2gif: %s: is a folder; give the pictures in it\n", input.c_str());
      return kExitUsage;
    }
  // With neither option, Loop is 0 and a GIF input's looping may take over. "--loop 3" gives 3 and
  // "--no-loop" an empty value, both with the takeover switched off.
  options.LoopFromGifInput = !noLoop && loopOption->count() == 0;
  if (noLoop)
    options.Loop.reset();
  else
    options.Loop = loop;
  if (noOptimize) {
    options.Optimize = 0;
  } else if (optimizeOption->count() > 0) {
    const std::map<std::string, OptimizeOption> bits{{"crop", optimizeCrop},
                                                     {"merge", optimizeMerge},
                                                     {"cleanup", optimizeCleanup},
                                                     {"colormaps", optimizeColorMaps}};
    // A list replaces the default set, so the bits start from none. Repeating a pass changes
    // nothing, and with neither option the field keeps its default.
    options.Optimize = 0;
    for (const std::string& pass : passes) options.Optimize |= bits.at(pass);
  }
  const bool quality = options.Reduction == reduceQuality;
  // The warnings test count() so that untouched defaults stay silent; the build goes on
  // regardless.
  if (colorsOption->count() > 0 && options.Reduction != reduceQuantize && !quality)
    std::fprintf(stderr,
                 "bmp2gif: warning: --colors applies to --reduce quality and quantize only; "
                 "ignored\n");
  if (qualityOption->count() > 0 && !quality)
    std::fprintf(stderr, "bmp2gif: warning: --quality applies to --reduce quality only; ignored\n");
  // Tests the value, however it was set, but warns only on an explicit request. "--reduce gray
  // --dither burkes" passes through unchanged; with "--dither stable" it warns and falls back.
  if (!quality && options.Dither == ditherStable) {
    // The default dither of the other reductions is the one they always had.
    if (ditherOption->count() > 0)
      std::fprintf(stderr,
                   "bmp2gif: warning: --dither stable applies to --reduce quality only; "
                   "floyd-steinberg used\n");
    options.Dither = ditherFloydSteinberg;
  }
  return BuildGif(options);
}

}  // namespace gif2bmp
