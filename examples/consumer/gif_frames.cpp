// Prints a GIF's logical screen size and, for each frame, its position, size and display time:
// a program built against the installed library (see CMakeLists.txt and Makefile here).
//
// Usage: gif_frames FILE.gif
//
// Everything the library installs is in namespace gif2bmp.

#include <cstdio>
#include <exception>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gif_frames FILE.gif\n");
    return 2;
  }
  try {
    gif2bmp::TGIFImage image;
    image.LoadFromFile(argv[1]);
    std::printf("%s: %d x %d, %d frame%s\n", argv[1], image.Width(), image.Height(),
                image.FrameCount(), image.FrameCount() == 1 ? "" : "s");
    for (int i = 0; i < image.FrameCount(); ++i) {
      const gif2bmp::TGIFSubImage* frame = image.Frames()->Frame(i);
      // A frame without a graphic control extension has no display time of its own.
      const int delay = frame->ControlExtension ? frame->ControlExtension->DelayHundredths() : 0;
      std::printf("frame %d: at (%d, %d), %d x %d, delay %d/100 s\n", i + 1, frame->FrameLeft(),
                  frame->FrameTop(), frame->FrameWidth(), frame->FrameHeight(), delay);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gif_frames: cannot read %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
