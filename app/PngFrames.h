#pragma once
// gif2bmp's PNG frame files from the window logic: the colours as the window shows them, the
// alpha from the library's compositor playing the same frames (255 where a frame drew, 0 where
// the backdrop shows), so that both routes write the same files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/PngWriter.h"

namespace gif2bmp {

class TCanvas;
class TGIFCompositor;
class TGIFImage;

class TWindowPngFrames {
 public:
  explicit TWindowPngFrames(int level);
  ~TWindowPngFrames();
  TWindowPngFrames(const TWindowPngFrames&) = delete;
  TWindowPngFrames& operator=(const TWindowPngFrames&) = delete;

  // Writes frame file number (000001.png, ...) of image: source shows (0, 0, width, height) of
  // the picture after frame frameIndex, painted in the order the painter shows the frames; file
  // number 1 begins a new file. The compositor's canvas is charged to the image's budget until
  // Finish.
  void Save(TGIFImage& image, TCanvas& source, int width, int height, int number, int frameIndex);
  // Lets go of the compositor, which is charged to the image's budget: call it before the image
  // goes (after each file).
  void Finish();

 private:
  TPngWriter Writer_;
  const TGIFImage* Image_ = nullptr;  // not owned: the image the compositor plays
  std::unique_ptr<TGIFCompositor> Compositor_;
  std::vector<uint8_t> Composed_;  // the compositor's RGBA canvas
  std::vector<uint8_t> Picture_;   // the file's RGBA rows
  TBitmap Copy_;                   // the window's picture, 32 bits a pixel
};

}  // namespace gif2bmp
