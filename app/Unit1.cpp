#include "app/Unit1.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "gif/frames/GIFImageList.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFPainter.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/ui/Application.h"

namespace gif2bmp {

TForm1* Form1 = nullptr;
TGIFImage* CurrentGIF = nullptr;
int32_t SavedCount = 0;
int32_t FrameTotal = 0;

TForm1::TForm1() {
  Name = "Form1";
  SetBounds(589, 147, 329, 412);
  SetCaption("Form1");
  Color = clBtnFace;
  Font = TFont{"MS Sans Serif", -11, clWindowText};

  Button1 = AddControl<TButton>();
  Button1->Name = "Button1";
  Button1->SetBounds(8, 8, 81, 57);
  Button1->SetCaption("Open File");
  Button1->TabOrder = 0;
  Button1->OnClick = [this](TObject* sender) { Button1Click(sender); };

  FrameLabel = AddControl<TLabel>();
  FrameLabel->Name = "FrameLabel";
  FrameLabel->SetBounds(96, 48, 55, 13);
  FrameLabel->SetCaption("FrameLabel");

  Image1 = AddControl<TImage>();
  Image1->Name = "Image1";
  Image1->SetBounds(8, 72, 281, 265);

  OpenDialog1 = AddComponent<TOpenDialog>();

  SaveFrame = [](TCanvas& source, int width, int height, int number, int /*frameIndex*/) {
    SaveFrameFile(source, width, height, FrameFileName(number));
  };
}

TForm1::~TForm1() {
  // The picture, and with it the image CurrentGIF refers to, goes with the controls.
  CurrentGIF = nullptr;
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::Button1Click(TObject* /*sender*/) {
  if (!OpenDialog1->Execute()) return;
  {
    // The picture keeps a copy; this one is destroyed here whether the handing over worked or not.
    auto created = std::make_unique<TGIFImage>();
    Image1->Picture().SetGraphic(created.get());
  }
  auto* gif = dynamic_cast<TGIFImage*>(Image1->Picture().Graphic());
  if (gif == nullptr) throw EInvalidCast();
  CurrentGIF = gif;
  CurrentGIF->BackdropColor = clWindow;
  try {
    CurrentGIF->LoadFromFile(OpenDialog1->FileName);
  } catch (Exception& e) {
    // Same exception, so handlers can still tell its class; the message now names the file.
    e.Message = "Cannot load " + OpenDialog1->FileName + ": " + e.Message;
    throw;
  }
  try {
    // The control is sized to the screen and draws on a surface of its own: a picture whose
    // drawing would pass the decode budget is refused before that surface is made. Nothing of
    // it could be shown, so the picture is emptied rather than refused again at every paint.
    CurrentGIF->CheckDrawBudget(/*targetScreens=*/1);
  } catch (Exception& e) {
    e.Message = "Cannot show " + OpenDialog1->FileName + ": " + e.Message;
    CurrentGIF = nullptr;
    Image1->Picture().SetGraphic(nullptr);
    throw;
  }
  SavedCount = 0;
  FrameTotal = CurrentGIF->Frames()->ItemCount();
  Image1->SetWidth(CurrentGIF->LogicalWidth());
  Image1->SetHeight(CurrentGIF->LogicalHeight());
  CurrentGIF->SetAnimated(true);
  CurrentGIF->OnFramePainted = [this](TObject* sender) { CaptureFrame(sender); };
}

void TForm1::CaptureFrame(TObject* sender) {
  auto* painter = dynamic_cast<TGIFPainter*>(sender);
  if (painter == nullptr) throw EInvalidCast();
  if (SavedCount >= FrameTotal) {
    painter->RequestStop();
    return;
  }
  ++SavedCount;
  // The painter cannot compose the next frame while its picture is being copied.
  painter->Suspend();
  try {
    SaveFrame(*painter->TargetCanvas(), Image1->Width(), Image1->Height(), SavedCount,
              painter->FrameIndex());
  } catch (...) {
    // A frame that could not be written ends the extraction: the files after it would not be
    // numbered as the frames are. The painter must not stay frozen, and the person is told once
    // (not once per remaining frame).
    --SavedCount;
    painter->Resume();
    painter->RequestStop();
    if (Application == nullptr) throw;
    Application->HandleException(std::current_exception());
    return;
  }
  FrameLabel->SetCaption(std::to_string(SavedCount) + "/" + std::to_string(FrameTotal));
  painter->Resume();
}

std::string FrameFileName(int number, const char* extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.6d", number);
  return std::string(digits) + extension;
}

namespace {

// Runs write, which writes the file fileName; when it fails, a file that was created but not
// completed is removed (one that could not be created at all is not ours to remove) and the
// error names the file.
template <typename Write>
void WriteFrameFile(const std::string& fileName, Write&& write) {
  try {
    write();
  } catch (Exception& e) {
    std::error_code ignored;
    if (dynamic_cast<EFCreateError*>(&e) == nullptr) std::filesystem::remove(fileName, ignored);
    std::error_code noPath;
    const std::filesystem::path where = std::filesystem::absolute(fileName, noPath);
    e.Message =
        "Cannot write frame file " + (noPath ? fileName : where.string()) + ": " + e.Message;
    throw;
  }
}

}  // namespace

void SaveFrameBytes(std::span<const uint8_t> bytes, const std::string& fileName) {
  WriteFrameFile(fileName, [&] {
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  });
}

void SaveFrameFile(TCanvas& source, int width, int height, const std::string& fileName) {
  const TRect area = Rect(0, 0, width, height);
  const TRect surface = source.ClipRect();
  // The frames of a file are captured one after another at one size: their bitmap is made once.
  // The copy replaces every pixel of it where the source covers the area; otherwise a bitmap
  // of its own keeps white where the source has nothing.
  static TBitmap& reused = *new TBitmap;  // kept to the end of the process
  TBitmap fresh;
  const bool covered =
      surface.Left <= 0 && surface.Top <= 0 && surface.Right >= width && surface.Bottom >= height;
  TBitmap& bitmap = covered ? reused : fresh;
  bitmap.Canvas().CopyMode = SRCCOPY;
  // 5-6-5 from the start: the copy below is the one conversion of the picture.
  bitmap.SetPixelFormat(pf16bit);
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  bitmap.Canvas().CopyRect(area, source, area);
  // A file that was created but not completed must not pass for a frame.
  WriteFrameFile(fileName, [&] { bitmap.SaveToFile(fileName); });
}

}  // namespace gif2bmp
