#include "platform/ui/Controls.h"

#include <algorithm>

#include "platform/ui/UIBackend.h"

namespace gif2bmp {

TControl::~TControl() {
  if (TUIBackend* backend = UIBackend()) backend->ControlDestroyed(*this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == Left_ && top == Top_ && width == Width_ && height == Height_) return;
  Left_ = left;
  Top_ = top;
  Width_ = width;
  Height_ = height;
  Resized();
  if (TUIBackend* backend = UIBackend()) backend->ControlChanged(*this);
  Invalidate();
}

void TControl::SetCaption(const std::string& caption) {
  if (caption == Caption_) return;
  Caption_ = caption;
  if (TUIBackend* backend = UIBackend()) backend->ControlChanged(*this);
}

void TControl::SetVisible(bool visible) {
  if (visible == Visible_) return;
  Visible_ = visible;
  if (TUIBackend* backend = UIBackend()) backend->ControlChanged(*this);
}

void TControl::Invalidate() {
  if (TUIBackend* backend = UIBackend()) backend->RequestRepaint(*this);
}

TForm::~TForm() {
  // Controls go first, newest first: an image's picture may still be halting an animation that
  // reports to handlers of this form.
  while (!Controls_.empty()) Controls_.pop_back();
  while (!Components_.empty()) Components_.pop_back();
}

void TForm::Show() {
  SetVisible(true);
  if (TUIBackend* backend = UIBackend()) backend->ShowForm(*this);
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TLabel::SetCaption(const std::string& caption) {
  TControl::SetCaption(caption);
  if (!AutoSize) return;
  if (TUIBackend* backend = UIBackend()) {
    const TSize size = backend->TextExtent(Caption());
    SetBounds(Left(), Top(), size.Width, size.Height);
  }
}

TImage::TImage(TForm* parent) : TControl(parent), Picture_(std::make_unique<TPicture>()) {
  Picture_->OnChange = [this](TObject*) { Invalidate(); };
}

TImage::~TImage() {
  // The picture's graphic may notify while it is destroyed (an animation halting); this control
  // is half gone by then.
  Picture_->OnChange = nullptr;
  Picture_.reset();
  FreeSurface();
}

void TImage::Resized() {
  FreeSurface();
  MakeSurface();
}

void TImage::MakeSurface() {
  if (Width() == 0 || Height() == 0) return;
  Surface_.reset(CreateBitmap(Width(), Height(), 1, 32, nullptr));
  if (Surface_ == nullptr) RaiseLastGdiError();
  SurfaceDC_.reset(CreateDisplayDC(Surface_.get()));
  if (SurfaceDC_ == nullptr) {
    Surface_.reset();
    RaiseLastGdiError();
  }
  Canvas_.SetHandle(SurfaceDC_.get());
}

void TImage::FreeSurface() {
  Canvas_.SetHandle(nullptr);
  SurfaceDC_.reset();  // before the bitmap it draws on
  Surface_.reset();
}

void TImage::PaintSurface() {
  if (Surface_ == nullptr) return;
  ++PaintCount_;
  // Nothing but the parent's background lies under the control.
  Canvas_.Brush.Color = Parent() != nullptr ? Parent()->Color : clBtnFace;
  Canvas_.FillRect(Rect(0, 0, Width(), Height()));
  TGraphic* graphic = Picture_->Graphic();
  if (graphic == nullptr || graphic->Empty()) return;
  graphic->Draw(Canvas_, Rect(0, 0, Picture_->Width(), Picture_->Height()));
}

}  // namespace gif2bmp
