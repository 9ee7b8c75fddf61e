#pragma once
// The frame extractor's window: "Open File" loads a GIF into the image control, which plays it;
// after every painted frame the picture is saved as the next numbered 16-bit BMP file.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"

namespace gif2bmp {

class TGIFImage;

class TForm1 : public TForm {
 public:
  // Builds the window: the Open File button, the frame counter label and the picture area.
  TForm1();
  ~TForm1() override;
  std::string ClassName() const override { return "TForm1"; }

  // Controls and dialog, owned by the form.
  TButton* Button1 = nullptr;
  TLabel* FrameLabel = nullptr;
  TImage* Image1 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;

  // Asks for a GIF file and hands it to Image1, which then plays it.
  void Button1Click(TObject* sender);
  // OnFramePainted of the image: sender is the painter that has just painted a frame.
  void CaptureFrame(TObject* sender);

  // Writes the frame file of a painted frame: source shows (0, 0, width, height) of the picture
  // after frame frameIndex of CurrentGIF; number is the file's number (1 for the first).
  // SaveFrameFile as a 16-bit BMP file unless replaced.
  std::function<void(TCanvas& source, int width, int height, int number, int frameIndex)> SaveFrame;
};

// Copies (0, 0, width, height) of source into a new 16-bit 5-6-5 bitmap and saves it as
// fileName. A file that could not be written completely is removed again, and the error is
// raised with the file name and the reason.
void SaveFrameFile(TCanvas& source, int width, int height, const std::string& fileName);

// Writes bytes as the whole file fileName. A file that could not be written completely is
// removed again, and the error is raised with the file name and the reason, as by SaveFrameFile.
void SaveFrameBytes(std::span<const uint8_t> bytes, const std::string& fileName);

// "000001.BMP" for frame 1: at least six digits, then the extension.
std::string FrameFileName(int number, const char* extension = ".BMP");

// The window's unit state, one per process, used on the main thread only.
extern TForm1* Form1;          // owned by the application
extern TGIFImage* CurrentGIF;  // not owned: the graphic Image1's picture holds
extern int32_t SavedCount;     // frame files written for the current file
extern int32_t FrameTotal;     // frames of the current file

}  // namespace gif2bmp
