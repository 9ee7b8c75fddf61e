// Makes a one-frame GIF of a BMP picture, its colours reduced by the image's ReductionMethod (the
// web palette unless set otherwise): a program built against the installed library (see
// CMakeLists.txt and Makefile here).
//
// Usage: picture_to_gif PICTURE.bmp OUT.gif

#include <cstdio>
#include <exception>

#include "gif/graphic/GIFImage.h"
#include "platform/graphics/Bitmap.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picture_to_gif PICTURE.bmp OUT.gif\n");
    return 2;
  }
  try {
    gif2bmp::TBitmap bitmap;
    bitmap.LoadFromFile(argv[1]);
    gif2bmp::TGIFImage image;
    image.AddFrame(&bitmap);
    image.SaveToFile(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_to_gif: %s to %s: %s\n", argv[1], argv[2], e.what());
    return 1;
  }
  return 0;
}
