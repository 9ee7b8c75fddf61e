// gif_to_rgba FILE.gif DIR: writes each composed frame as DIR/000001.pam, ... (RGB_ALPHA, alpha 0
// where nothing is drawn) and prints its delay in hundredths of a second, one line per frame.
#include <cstdio>
#include <exception>
#include <vector>

#include "gif/frames/GIFFrameReader.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/model/GIFHeader.h"

// Draws the frames one after another onto a single canvas that lasts through the loop, so each
// file holds the whole screen as it stands after that frame, not just the frame's own rectangle.
// The canvas draws into pixels, which must not be resized meanwhile. Files written before a
// failure stay.
int main(int argc, char** argv) {
  using namespace gif2bmp;
  if (argc != 3) return std::fprintf(stderr, "usage: gif_to_rgba FILE.gif DIR\n"), 2;
  try {
    TGIFFrameReader reader(argv[1]);
    const TGIFLayout layout = reader.Layout();
    TGIFCompositor compositor(layout.ScreenWidth, layout.ScreenHeight, TCanvasFormat::Rgba8, 0,
                              reader.Header().GlobalTable());
    std::vector<uint8_t> pixels(compositor.CanvasStride() * compositor.Height());
    const TGIFCanvas canvas = compositor.CanvasOver(pixels.data(), compositor.CanvasStride());
    compositor.Clear(canvas);
    while (const TGIFSubImage* frame = reader.NextFrame()) {
      compositor.Compose(*frame, canvas);
      char name[4096];
      // Named after Compose has counted the frame, so numbering starts at 000001.
      std::snprintf(name, sizeof name, "%s/%06d.pam", argv[2], compositor.Composed());
      FILE* out = std::fopen(name, "wb");
      if (out == nullptr) return std::perror(name), 1;
      std::fprintf(out,
                   "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                   canvas.Width, canvas.Height);
      // One write covers all rows, so the stride must equal Width * 4: 40 bytes for 10 pixels.
      const bool written = std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
      // fclose comes first so that the file is closed even after a short write; flushing buffered
      // bytes can fail too.
      if (std::fclose(out) != 0 || !written) return std::perror(name), 1;
      std::printf("%d\n", frame->ControlExtension ? frame->ControlExtension->DelayHundredths() : 0);
    }
  } catch (const std::exception& e) {
    return std::fprintf(stderr, "gif_to_rgba: %s: %s\n", argv[1], e.what()), 1;
  }
}
