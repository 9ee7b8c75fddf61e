// bmp2gif: pictures and animations into one optimised animated GIF.

#include "app/Bmp2Gif.h"

using namespace gif2bmp;

int main(int argc, char** argv) { return Bmp2GifMain(argc, argv); }
