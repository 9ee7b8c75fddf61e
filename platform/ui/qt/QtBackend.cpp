/*
 * Mirrors the controls in Qt widgets and feeds the program's own queues into Qt's event loop.
 * Widgets_ links the two sides: ShowForm fills it on a form's first show, ControlChanged copies
 * later state through it, and ForgetControl removes a control's entry. Wakes, queued steps and
 * repaints are posted to qApp, so they run on its thread. An image takes two stages: PaintPending
 * has the control draw its surface, then Painted asks the widget to update, and its paintEvent
 * copies the surface to the window.
 */
#include "platform/ui/qt/QtBackend.h"

#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/graphics/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"

namespace gif2bmp {

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// The form's 8-point "MS Sans Serif" is not on a Linux desktop; DejaVu Sans at the same pixel
// height keeps the layout's proportions.
QFont FormFont(const TFont& font) {
  QFont qfont(QStringLiteral("DejaVu Sans"));
  // Qt accepts only positive pixel sizes, so the sign is dropped: the default height of -11
  // becomes 11.
  qfont.setPixelSize(font.Height < 0 ? -font.Height : font.Height);
  return qfont;
}

// Shows the image control's surface as it is; the control paints it (TImage::PaintSurface).
class TImageWidget : public QWidget {
 public:
  TImageWidget(TImage& image, QWidget* parent) : QWidget(parent), Image_(image) {
    // Qt then skips clearing the background before paintEvent. That fits because the surface has
    // the control's size, which ApplyState gives the widget as well.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    HBITMAP surface = Image_.Surface();
    // A control with zero width or height has no surface.
    if (surface == nullptr) return;
    // No copy: the QImage reads the control's 32-bit BGRA rows (alpha made 0xFF after painting).
    const QImage view(surface->Pixels.get(), surface->Width, surface->Height, surface->Stride,
                      QImage::Format_RGB32);
    painter.drawImage(0, 0, view);
  }

 private:
  TImage& Image_;  // the widget is deleted before the control (ControlDestroyed)
};

}  // namespace

TQtBackend::TQtBackend(int& argc, char** argv) {
  if (QApplication::instance() == nullptr) OwnedApp_ = std::make_unique<QApplication>(argc, argv);
  Install([this] {
    // exchange answers the old value, so wakes that come while a call is already queued add no
    // further one.
    if (ServeQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        qApp,
        [this] {
          // Cleared before serving, not after: a wake that arrives during ServeQueue then queues
          // another call, and its work is not left waiting.
          ServeQueued_.store(false);
          ServeQueue();
        },
        Qt::QueuedConnection);
  });
}

TQtBackend::~TQtBackend() {
  Uninstall();
  for (auto& [control, widget] : Widgets_)
    if (widget->parentWidget() == nullptr) delete widget;
  Widgets_.clear();
}

bool TQtBackend::ServeQueue() {
  std::optional<int> quitCode;
  const bool worked = ServeMessages(quitCode);
  // ServeMessages has already taken the quit message off the queue, so its code has to be handed
  // to Qt here.
  if (quitCode) QCoreApplication::exit(*quitCode);
  return worked;
}

void TQtBackend::Run() {
  ServeQueue();
  QApplication::exec();
}

bool TQtBackend::ProcessMessages() {
  const bool served = ServeQueue();
  QCoreApplication::processEvents();
  return served;
}

void TQtBackend::QueueStep(std::function<void()> step) {
  // Guarded keeps an exception thrown by the step from passing through Qt's event loop, which does
  // not support that.
  QMetaObject::invokeMethod(
      qApp, [step = std::move(step)] { Guarded(step); }, Qt::QueuedConnection);
}

void TQtBackend::ScheduleRepaints() {
  // Queued even when the request comes from the main thread, so a control is not painted in the
  // middle of the code that changed it.
  QMetaObject::invokeMethod(
      qApp, [this] { PaintPending(); }, Qt::QueuedConnection);
}

void TQtBackend::Painted(TControl& control) {
  if (auto* image = dynamic_cast<TImage*>(&control); image != nullptr && image->Surface()) {
    // Format_RGB32 wants alpha 0xFF; drawn bitmaps may leave other values in it.
    HBITMAP surface = image->Surface();
    for (int y = 0; y < surface->Height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(surface->Row(y));
      // Sets the top byte and leaves the colour alone: 0x00C0C0C0 becomes 0xFFC0C0C0.
      for (int x = 0; x < surface->Width; ++x) row[x] |= 0xFF000000u;
    }
  }
  // A control whose form has not been shown has no widget yet. update only schedules a paintEvent,
  // which reads the surface when it runs.
  if (QWidget* widget = WidgetOf(control)) widget->update();
}

QWidget* TQtBackend::WidgetOf(const TControl& control) const {
  auto found = Widgets_.find(&control);
  return found == Widgets_.end() ? nullptr : found->second;
}

void TQtBackend::ApplyState(TControl& control, QWidget& widget) {
  if (auto* form = dynamic_cast<TForm*>(&control)) {
    widget.setWindowTitle(ToQt(form->Caption()));
    // Qt sizes a window without its frame, while the form's Width and Height include it: a 200 ×
    // 100 form gives a 192 × 73 window area.
    widget.resize(form->ClientWidth(), form->ClientHeight());
  } else {
    widget.setGeometry(control.Left(), control.Top(), control.Width(), control.Height());
    if (auto* button = dynamic_cast<QPushButton*>(&widget))
      button->setText(ToQt(control.Caption()));
    if (auto* label = dynamic_cast<QLabel*>(&widget)) label->setText(ToQt(control.Caption()));
    widget.setVisible(control.Visible());
  }
}

void TQtBackend::ShowForm(TForm& form) {
  // The widgets are built once; a later call finds the window in Widgets_ and only shows it again.
  QWidget* window = WidgetOf(form);
  if (window == nullptr) {
    window = new QWidget;
    window->setFont(FormFont(form.Font));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, ToQColor(form.Color));
    palette.setColor(QPalette::WindowText, ToQColor(form.Font.Color));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    Widgets_[&form] = window;
    for (const auto& child : form.Controls()) {
      QWidget* widget = nullptr;
      if (auto* button = dynamic_cast<TButton*>(child.get())) {
        auto* push = new QPushButton(window);
        // With push as the context object the connection ends when push is deleted, which happens
        // while the button control is being destroyed, so the captured pointer is not used
        // afterwards.
        QObject::connect(push, &QPushButton::clicked, push,
                         [button] { Guarded([button] { button->Click(); }); });
        widget = push;
      } else if (dynamic_cast<TLabel*>(child.get()) != nullptr) {
        widget = new QLabel(window);
      } else if (auto* image = dynamic_cast<TImage*>(child.get())) {
        widget = new TImageWidget(*image, window);
        // The paint comes with a later event, when the widget is already in Widgets_ and Painted
        // can find it.
        RequestRepaint(*image);
      } else {
        widget = new QWidget(window);
      }
      widget->setObjectName(ToQt(child->Name));
      Widgets_[child.get()] = widget;
      ApplyState(*child, *widget);
    }
    window->setObjectName(ToQt(form.Name));
    ApplyState(form, *window);
    // For a window, move places the corner of the frame, which is what the form's Left and Top
    // describe.
    window->move(form.Left(), form.Top());
  }
  window->show();
}

void TQtBackend::ControlChanged(TControl& control) {
  // Changes made before the form is shown need no record here, since ShowForm reads the current
  // state from the controls.
  if (QWidget* widget = WidgetOf(control)) ApplyState(control, *widget);
}

void TQtBackend::ForgetControl(TControl& control) {
  // TControl's destructor leads here, when the derived part of the control is already gone, so the
  // control serves only as a key.
  auto found = Widgets_.find(&control);
  if (found == Widgets_.end()) return;
  QWidget* widget = found->second;
  // Erased before the delete, so WidgetOf cannot return a widget that is being destroyed.
  Widgets_.erase(found);
  // Children are destroyed before their form, so a window has none of ours left by now.
  delete widget;
}

TSize TQtBackend::TextExtent(const std::string& text) {
  // No form is passed in, so the text is measured in the default TFont.
  const QFontMetrics metrics(FormFont(TFont{}));
  const QSize size = metrics.size(Qt::TextSingleLine, ToQt(text));
  return TSize{size.width(), size.height()};
}

void TQtBackend::ShowError(const std::string& caption, const std::string& message) {
  // The box is modal and runs an event loop of its own, so queued steps and repaints can still run
  // before this returns.
  QMessageBox::critical(QApplication::activeWindow(), ToQt(caption), ToQt(message));
}

std::optional<std::string> TQtBackend::NativeOpenDialog(TOpenDialog& dialog) {
  const QString chosen =
      QFileDialog::getOpenFileName(QApplication::activeWindow(), ToQt(dialog.Title),
                                   ToQt(dialog.InitialDir), ToQt(dialog.Filter));
  // Qt reports a cancelled dialog as an empty name; returning nothing lets TOpenDialog::Execute
  // keep its old FileName.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace gif2bmp
