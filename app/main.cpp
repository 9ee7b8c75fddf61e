// gif2bmp: the frame extractor's program entry.

#include "app/CommandLine.h"

int main(int argc, char** argv) { return Gif2BmpMain(argc, argv); }
