#pragma once
// The bmp2gif program: BMP, ICO and GIF inputs become the frames of one GIF through the library's
// maker (TGIFMaker), written through a temporary file that an interrupt removes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gif/graphic/GIFMaker.h"

namespace gif2bmp {

// The maker's options (reduction, colours, palette, dither, passes, encoder, loop) and the
// program's own.
struct TBuildOptions : TGIFMakeOptions {
  std::string Output;
  std::vector<std::string> Inputs;
  // Display time of each imported picture (BMP, ICO, PNG, JPEG), hundredths of a second; GIF
  // frames keep their own.
  uint16_t Delay = 10;
  // The decode budget of the images, in MiB; none: DefaultDecodeBudget as it stands.
  std::optional<uint64_t> MaxMemoryMiB;
  bool Quiet = false;
};

// Builds the GIF and writes it. Answers the exit code of the program (kExitDone, kExitFailed with
// one line on stderr naming the file and why). OUT is only ever replaced whole: on a failure it is
// as it was before.
int BuildGif(const TBuildOptions& options);

// The whole program: parses the arguments and builds the GIF.
int Bmp2GifMain(int argc, char** argv);

}  // namespace gif2bmp
