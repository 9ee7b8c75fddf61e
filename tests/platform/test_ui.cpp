// The UI stand-in on the headless backend: the event loop (queued steps, steps synchronised from
// other threads, repaints, quit), the error box, label sizing, image painting and the open dialog.

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/threads/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/headless/HeadlessBackend.h"

namespace gif2bmp {

namespace {

// The tests drive an application and one form on a headless backend, then check what the backend
// recorded and what the controls hold. The fixture builds a fresh set for each test. Queued steps
// and repaints wait until the test calls Run or ProcessMessages, so a check placed before that
// call sees the old state.
class TTestForm : public TForm {
 public:
  TTestForm() {
    Label = AddControl<TLabel>();
    Image = AddControl<TImage>();
    // Larger than the 3 by 2 picture painted later, which leaves uncovered pixels to check.
    Image->SetBounds(8, 8, 6, 4);
    Dialog = AddComponent<TOpenDialog>();
  }
  TLabel* Label;
  TImage* Image;
  TOpenDialog* Dialog;
};

class HeadlessUi : public ::testing::Test {
 protected:
  void SetUp() override {
    Backend.Quiet = true;
    App.Initialize();
    App.CreateForm(Form);
  }
  // Declared before App, so it is constructed first and destroyed after it.
  THeadlessBackend Backend;
  TApplication App;
  TTestForm* Form = nullptr;
};

TEST_F(HeadlessUi, LoopRunsStepsFromOtherThreadsInOrderUntilQuit) {
  std::vector<int> order;
  std::thread worker([&] {
    // Synchronize blocks the worker until the step has run, so step 2 cannot be queued before step
    // 1 is done.
    TThread::Synchronize(nullptr, [&] { order.push_back(1); });
    TThread::Synchronize(nullptr, [&] {
      order.push_back(2);
      App.QueueStep([&] {
        order.push_back(3);
        App.Terminate();
      });
    });
  });
  App.Run();  // returns only after the quit, so every step above has run
  // Joining before Run would deadlock: the worker waits for steps that this thread has to run.
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(HeadlessUi, ExceptionsOfHandlersGoToTheErrorBoxButAbortStaysSilent) {
  App.QueueStep([] { throw EAbort("quiet"); });
  App.QueueStep([] { throw EInvalidGraphic("Bitmap image is not valid"); });
  App.ProcessMessages();
  // The second step's error arriving shows that the first step's exception did not stop the queue.
  EXPECT_EQ(Backend.Errors(), std::vector<std::string>{"Bitmap image is not valid"});

  std::string seen;
  App.OnException = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      seen = e.Message;
    }
  };
  App.Guard([] { throw EFCreateError("Cannot create file"); });
  EXPECT_EQ(seen, "Cannot create file");
  // Still the one earlier entry: with OnException set, the error goes there instead of to the box.
  EXPECT_EQ(Backend.Errors().size(), 1u);
}

TEST_F(HeadlessUi, LabelTakesTheSizeOfItsText) {
  Form->Label->SetCaption("FrameLabel");
  // Ten characters give 55 and the four of "3/12" give 22, both 5.5 pixels per character.
  EXPECT_EQ(Form->Label->Width(), 55);
  EXPECT_EQ(Form->Label->Height(), 13);
  Form->Label->SetCaption("3/12");
  EXPECT_EQ(Form->Label->Width(), 22);
  Form->Label->AutoSize = false;
  Form->Label->SetCaption("a longer caption");
  EXPECT_EQ(Form->Label->Width(), 22);
}

TEST_F(HeadlessUi, ImageShowsItsPictureAtNaturalSizeOverTheFormColourAndRepaintsOnChange) {
  TBitmap picture;
  picture.SetSize(3, 2);
  picture.Canvas().Brush.Color = clRed;
  picture.Canvas().FillRect(Rect(0, 0, 3, 2));
  Form->Image->Picture().SetGraphic(&picture);
  App.ProcessMessages();
  TCanvas& shown = Form->Image->Canvas();
  EXPECT_EQ(shown.Pixels(2, 1), clRed);
  // The picture covers columns 0 to 2 and rows 0 to 1, so column 3 and row 2 are the first outside
  // it.
  EXPECT_EQ(shown.Pixels(3, 1), RGB(240, 240, 240));  // no stretching
  EXPECT_EQ(shown.Pixels(0, 2), RGB(240, 240, 240));
  const int paints = Form->Image->PaintCount();

  // The picture's own copy changes: the control paints again from the loop, once.
  TBitmap* held = Form->Image->Picture().Bitmap();
  held->Canvas().Brush.Color = clBlue;
  held->Canvas().FillRect(Rect(0, 0, 1, 1));
  held->Canvas().FillRect(Rect(1, 0, 2, 1));
  EXPECT_EQ(Form->Image->PaintCount(), paints);
  App.ProcessMessages();
  EXPECT_EQ(Form->Image->PaintCount(), paints + 1);
  // This pixel belongs to the second fill, so the single repaint took in both changes.
  EXPECT_EQ(shown.Pixels(1, 0), clBlue);
}

TEST_F(HeadlessUi, OpenDialogIsCancelledUnlessSomeoneAnswers) {
  Form->Dialog->FileName = "before.gif";
  EXPECT_FALSE(Form->Dialog->Execute());
  // A cancel must leave the earlier name untouched.
  EXPECT_EQ(Form->Dialog->FileName, "before.gif");
  Backend.SetOpenDialogAnswer([](TOpenDialog&) { return std::optional<std::string>("a.gif"); });
  EXPECT_TRUE(Form->Dialog->Execute());
  EXPECT_EQ(Form->Dialog->FileName, "a.gif");
}

}  // namespace

}  // namespace gif2bmp
