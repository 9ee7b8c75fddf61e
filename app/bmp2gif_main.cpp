// bmp2gif: pictures and animations into one optimised animated GIF.

#include "app/Bmp2Gif.h"

int main(int argc, char** argv) { return Bmp2GifMain(argc, argv); }
