#pragma once
// gif2bmp keeps Qt out of the command line: its window is a second program, gif2bmp-window, that
// lies beside it (the same program with the Qt backend linked in), and gif2bmp hands it every
// command line that may ask for the window (ExecBesideSelf, platform/threads/Process.h).

namespace gif2bmp {

// What a command line asks of the window, as far as gif2bmp can tell without its option parser.
enum class TWindowNeed {
  None,     // a GIF file to extract, or --help / --version: gif2bmp answers without Qt
  Certain,  // no file and only known options: the window
  Unsure,   // an option gif2bmp does not know of: the window program parses it with the same rules
};

TWindowNeed WindowNeed(int argc, char** argv);

}  // namespace gif2bmp
