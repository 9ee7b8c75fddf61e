#pragma once
// The controls of a window: TControl (position, size, caption, repaint), TForm (the window,
// owning its controls and components), TButton, TLabel and TImage (a picture painted on a surface).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Persistent.h"
#include "platform/core/Types.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

class TForm;

// State lives here, in plain C++; the UI backend (UIBackend.h) shows it. Every setter tells the
// backend, so a control works the same with no window system at all.
class TControl : public TObject {
 public:
  explicit TControl(TForm* parent) : Parent_(parent) {}
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  std::string ClassName() const override { return "TControl"; }

  TForm* Parent() const { return Parent_; }  // not owned; null for a form

  int Left() const { return Left_; }
  int Top() const { return Top_; }
  int Width() const { return Width_; }
  int Height() const { return Height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetWidth(int width) { SetBounds(Left_, Top_, width, Height_); }
  void SetHeight(int height) { SetBounds(Left_, Top_, Width_, height); }

  const std::string& Caption() const { return Caption_; }
  virtual void SetCaption(const std::string& caption);

  bool Visible() const { return Visible_; }
  void SetVisible(bool visible);

  // Asks the backend to paint the control again later, from its event loop.
  void Invalidate();
  // Paints the control's own surface, if it has one (the backend calls it for a repaint).
  virtual void PaintSurface() {}

  std::string Name;
  int TabOrder = 0;

 protected:
  // Bounds changed; the base tells the backend.
  virtual void Resized() {}

 private:
  TForm* Parent_;
  int Left_ = 0, Top_ = 0, Width_ = 0, Height_ = 0;
  std::string Caption_;
  bool Visible_ = true;
};

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;  // negative: the character height in pixels, without the leading
  TColor Color = clWindowText;
};

// A top-level window. Left, Top, Width and Height are the outer frame; the controls sit in the
// client area, whose size the classic window frame leaves (see ClientWidth).
class TForm : public TControl {
 public:
  TForm() : TControl(nullptr) {}
  ~TForm() override;
  std::string ClassName() const override { return "TForm"; }

  // The window frame the control sizes assume: 4-pixel borders and a 19-pixel caption.
  static constexpr int kFrameBorder = 4;
  static constexpr int kCaptionHeight = 19;
  int ClientWidth() const { return Width() - 2 * kFrameBorder; }
  int ClientHeight() const { return Height() - 2 * kFrameBorder - kCaptionHeight; }

  // Makes the form visible through the backend.
  void Show();

  // Owned by the form, destroyed with it (controls in reverse order of creation).
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return Controls_; }

  TColor Color = clBtnFace;
  TFont Font;

 protected:
  // The form takes ownership; returns the object for the caller's (non-owning) field.
  template <class T, class... Args>
  T* AddControl(Args&&... args) {
    auto control = std::make_unique<T>(this, std::forward<Args>(args)...);
    T* raw = control.get();
    Controls_.push_back(std::move(control));
    return raw;
  }
  template <class T, class... Args>
  T* AddComponent(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = component.get();
    Components_.push_back(std::move(component));
    return raw;
  }

 private:
  std::vector<std::unique_ptr<TControl>> Controls_;
  std::vector<std::unique_ptr<TObject>> Components_;  // non-visual: dialogs
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  std::string ClassName() const override { return "TButton"; }
  // What a press of the button does: calls OnClick with the button as sender.
  virtual void Click();
  TNotifyEvent OnClick;
};

// With AutoSize (the default) the label takes the size of its text in the form's font.
class TLabel : public TControl {
 public:
  using TControl::TControl;
  std::string ClassName() const override { return "TLabel"; }
  void SetCaption(const std::string& caption) override;
  bool AutoSize = true;
};

// Shows its picture at the picture's own size from the top left corner, over the parent's
// background colour: no stretching, no centring, no automatic sizing, not transparent. It paints
// into a surface of its own size through a display context, so a graphic that animates itself
// (TGIFImage) sees a display canvas, as on a screen.
class TImage : public TControl {
 public:
  explicit TImage(TForm* parent);
  ~TImage() override;
  std::string ClassName() const override { return "TImage"; }

  // Owned by the control. Its changes repaint the control.
  TPicture& Picture() { return *Picture_; }
  // The canvas of the control's surface (a display context).
  TCanvas& Canvas() { return Canvas_; }
  // The painted pixels, 32-bit BGRA rows top-down at the control's size; owned by the control,
  // replaced when the size changes.
  HBITMAP Surface() const { return Surface_.get(); }

  // Fills the surface with the parent's colour, then draws the picture's graphic into
  // (0, 0, picture width, picture height).
  void PaintSurface() override;
  // How often PaintSurface ran; tests and the command line use it to know a paint happened.
  int PaintCount() const { return PaintCount_; }

  bool Stretch = false;
  bool Center = false;
  bool AutoSize = false;
  bool Transparent = false;

 protected:
  void Resized() override;

 private:
  void MakeSurface();
  void FreeSurface();

  std::unique_ptr<TPicture> Picture_;
  TCanvas Canvas_;
  struct TDisplayDCRelease {
    void operator()(TGdiDC* dc) const { ReleaseDC(nullptr, dc); }
  };
  TBitmapOwner Surface_;
  // A display context drawing on Surface_; declared after it, so it goes first.
  std::unique_ptr<TGdiDC, TDisplayDCRelease> SurfaceDC_;
  int PaintCount_ = 0;
};

}  // namespace gif2bmp
