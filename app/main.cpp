// gif2bmp: the frame extractor's program entry. Built twice: as gif2bmp, which loads no Qt and
// starts the window program when the window is asked for (GIF2BMP_WINDOW_PROGRAM names it), and
// as that window program, the same program with the Qt backend.

#include <cstdio>

#include "app/CommandLine.h"

#ifdef GIF2BMP_WINDOW_PROGRAM
#include "app/WindowLauncher.h"
#include "platform/threads/Process.h"
#endif

using namespace gif2bmp;

int main(int argc, char** argv) {
#ifdef GIF2BMP_WINDOW_PROGRAM
  const TWindowNeed need = WindowNeed(argc, argv);
  if (need != TWindowNeed::None) {
    const std::string failure = ExecBesideSelf(GIF2BMP_WINDOW_PROGRAM, argv);
    // Unsure: the parser below gives the same answer, only without a window.
    if (need == TWindowNeed::Certain) {
      std::fprintf(stderr,
                   "gif2bmp: cannot start the window: %s (give a GIF file to extract its frames "
                   "without it)\n",
                   failure.c_str());
      return kExitUsage;
    }
  }
#endif
  return Gif2BmpMain(argc, argv);
}
