// The window on Qt's offscreen platform, driven as a person would: click "Open File", the dialog
// answers a corpus file, the animation plays, the frame files appear and the label counts them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "app/FrameFiles.h"
#include "app/Unit1.h"
#include "gif/graphic/GIFImage.h"
#include "platform/ui/Application.h"
#include "platform/ui/qt/QtBackend.h"
#include "support/Corpus.h"

using namespace gif2bmp;

namespace {

TQtBackend* backend = nullptr;

// Serves Qt's queue until done() holds or the time is up.
template <class Done>
bool PumpUntil(Done done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->OnException = [this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        Errors.push_back(e.what());
      }
    };
    Form = std::make_unique<TForm1>();
    Form1 = Form.get();
    Form->Show();
    Window = backend->WidgetOf(*Form);
    ASSERT_NE(Window, nullptr);
  }
  void TearDown() override {
    Form.reset();
    backend->SetOpenDialogAnswer(nullptr);
    Application->OnException = nullptr;
  }

  std::unique_ptr<TForm1> Form;
  QWidget* Window = nullptr;
  std::vector<std::string> Errors;
};

TEST_F(WindowTest, ShowsTheControlsWhereTheFormDescriptionPutsThem) {
  EXPECT_EQ(Window->windowTitle().toStdString(), "Form1");
  auto* button = Window->findChild<QPushButton*>("Button1");
  auto* label = Window->findChild<QLabel*>("FrameLabel");
  auto* image = Window->findChild<QWidget*>("Image1");
  ASSERT_TRUE(button && label && image);
  EXPECT_EQ(button->text().toStdString(), "Open File");
  EXPECT_EQ(button->geometry(), QRect(8, 8, 81, 57));
  EXPECT_EQ(label->text().toStdString(), "FrameLabel");
  EXPECT_EQ(label->pos(), QPoint(96, 48));
  EXPECT_EQ(image->geometry(), QRect(8, 72, 281, 265));
  EXPECT_EQ(Window->size(), QSize(Form->ClientWidth(), Form->ClientHeight()));
}

TEST_F(WindowTest, OpenFileWritesEveryFrameAndTheLabelCountsThem) {
  SKIP_WITHOUT_CORPUS();
  frame_files::ScratchDir dir;
  const std::string file = "files/android-gif-drawable/sample/assets/Animated-Flag-Estonia.gif";
  backend->SetOpenDialogAnswer(
      [&](TOpenDialog&) { return std::optional((corpus::Dir() / file).string()); });
  auto* button = Window->findChild<QPushButton*>("Button1");
  auto* label = Window->findChild<QLabel*>("FrameLabel");
  button->click();

  ASSERT_TRUE(PumpUntil([&] { return label->text() == "4/4"; }, 30000))
      << "label reads " << label->text().toStdString();
  // The animation loops: the first frame of the second pass stops it without a fifth file.
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(frame_files::FilesIn(dir.Path()),
            (std::vector<std::string>{"000001.BMP", "000002.BMP", "000003.BMP", "000004.BMP"}));
  std::map<std::string, std::string> expected;
  for (auto& row : corpus::ReadTable("refhashes.tsv"))
    if (row["path"] == file) expected[row["frame"] + ".BMP"] = row["sha256_bmp_pixel_data"];
  for (auto& [name, digest] : expected)
    EXPECT_EQ(frame_files::PixelDataSha256(dir.Path() / name), digest) << name;
  auto* image = Window->findChild<QWidget*>("Image1");
  EXPECT_EQ(image->size(), QSize(278, 183));
}

TEST_F(WindowTest, PlaysTheBundledSampleAndKeepsShowingItsFirstFrameWhenStopped) {
  frame_files::ScratchDir dir;
  backend->SetOpenDialogAnswer([](TOpenDialog&) {
    return std::optional<std::string>(GIF2BMP_SOURCE_DIR "/examples/sample.gif");
  });
  Window->findChild<QPushButton*>("Button1")->click();
  auto* label = Window->findChild<QLabel*>("FrameLabel");
  ASSERT_TRUE(PumpUntil(
      [&] { return CurrentGIF && !CurrentGIF->MainPainter() && label->text() == "13/13"; }, 30000))
      << "label reads " << label->text().toStdString();
  EXPECT_EQ(frame_files::FilesIn(dir.Path()).size(), 13u);
  // What the widget shows is the control's surface: the sky of the first frame, as painted.
  PumpUntil([] { return false; }, 100);
  const QImage shown = Window->grab().toImage();
  EXPECT_EQ(shown.pixelColor(8 + 50, 72 + 2), QColor(70, 130, 200));
  EXPECT_EQ(shown.pixelColor(8 + 50, 72 + 63), QColor(60, 140, 60));

  // The README's picture of the window, taken from the program itself when asked for.
  if (const char* shot = std::getenv("GIF2BMP_SCREENSHOT")) Window->grab().save(shot);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's offscreen platform: no display server needed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TQtBackend qtBackend(argc, argv);  // the QApplication must exist before the tests run
  backend = &qtBackend;
  TApplication app;
  app.Initialize();
  GIFImageStartup();
  const int result = RUN_ALL_TESTS();
  GIFImageShutdown();
  return result;
}
