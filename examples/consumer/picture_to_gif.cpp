// Makes one optimised GIF of pictures with the library's maker, as bmp2gif does: BMP, ICO, PNG
// and JPEG files are frames of 1/10 s each, GIF files give their frames; one palette for all.
// A program built against the installed library (see CMakeLists.txt and Makefile here).
//
// Usage: picture_to_gif OUT.gif PICTURE...

#include <cstdio>
#include <exception>

#include "gif/graphic/GIFMaker.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: picture_to_gif OUT.gif PICTURE...\n");
    return 2;
  }
  const char* file = argv[1];  // the file a failure concerns
  try {
    gif2bmp::TGIFMakeOptions options;  // octree palette, Floyd-Steinberg, every optimiser pass
    options.Loop = 0;                  // loops for ever
    gif2bmp::TGIFMaker maker(options);
    for (int i = 2; i < argc; ++i) {
      file = argv[i];
      maker.AddFile(argv[i], 10);
    }
    // Pictures in memory go in with maker.AddPicture(bitmap, delay) or
    // maker.AddPixels(rgba, width, height, stride, gif2bmp::TPixelOrder::Rgba, delay).
    file = argv[1];
    maker.SaveToFile(argv[1]);  // through a temporary file: replaced whole or not at all
  } catch (const gif2bmp::EGIFMakerInput& e) {
    std::fprintf(stderr, "picture_to_gif: %s: %s\n", e.File.c_str(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_to_gif: %s: %s\n", file, e.what());
    return 1;
  }
  return 0;
}
