#pragma once
// Helpers for the graphics tests: a memory context holding a bitmap for one scope, bitmaps
// painted from a colour function, pixel reads, and a small graphic class of the tests' own.

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

// A memory context with the bitmap selected, deleted (and the bitmap deselected) at scope end.
class TSelectedDC {
 public:
  explicit TSelectedDC(HBITMAP bitmap) : Dc(CreateCompatibleDC(nullptr)) {
    SelectObject(Dc, bitmap);
  }
  explicit TSelectedDC(const TBitmap& bitmap) : TSelectedDC(bitmap.Handle()) {}
  ~TSelectedDC() { DeleteDC(Dc); }
  TSelectedDC(const TSelectedDC&) = delete;
  TSelectedDC& operator=(const TSelectedDC&) = delete;
  HDC Dc;
};

using TPaint = std::function<TColor(int x, int y)>;

inline std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat format, int width, int height,
                                           const TPaint& paint) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  TSelectedDC dc(*bitmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) SetPixel(dc.Dc, x, y, paint(x, y));
  return bitmap;
}

inline TColor PixelAt(const TBitmap& bitmap, int x, int y) {
  TSelectedDC dc(bitmap);
  return GetPixel(dc.Dc, x, y);
}

// A graphic whose content is a text: Width is its length, Height 1; it draws as a fill of
// Color; its stream and its clipboard block (format "Test Graphic") are the text's bytes.
class TTextGraphic : public TGraphic {
 public:
  std::string ClassName() const override { return "TTextGraphic"; }
  static TGraphicClass StaticClass() { return GraphicClassOf<TTextGraphic>("TTextGraphic"); }
  TGraphicClass GraphicClass() const override { return StaticClass(); }
  static uint32_t Format() { return RegisterClipboardFormat("Test Graphic"); }

  void Draw(TCanvas& canvas, const TRect& rect) override {
    canvas.Brush.Color = Color;
    canvas.FillRect(rect);
  }
  int Width() const override { return static_cast<int>(Text.size()); }
  int Height() const override { return Text.empty() ? 0 : 1; }
  void SetWidth(int width) override { Text.resize(static_cast<size_t>(width), '.'); }
  void SetHeight(int) override {}
  bool Empty() const override { return Text.empty(); }

  void LoadFromStream(TStream& stream) override {
    std::string text(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
    stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    SetText(text);
  }
  void SaveToStream(TStream& stream) override {
    stream.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  }
  void SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette) override {
    format = Format();
    data = GlobalAlloc(GHND, Text.size());
    std::memcpy(GlobalLock(data), Text.data(), Text.size());
    GlobalUnlock(data);
    palette = nullptr;
  }
  void LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE) override {
    if (format != Format()) TGraphic::LoadFromClipboardFormat(format, data, nullptr);
    const auto* bytes = static_cast<const char*>(GlobalLock(data));
    SetText(std::string(bytes, GlobalSize(data)));
    GlobalUnlock(data);
  }

  void AssignFrom(const TPersistent* source) override {
    if (const auto* other = dynamic_cast<const TTextGraphic*>(source)) {
      Color = other->Color;
      SetText(other->Text);
      return;
    }
    TGraphic::AssignFrom(source);
  }

  void SetText(const std::string& text) {
    Text = text;
    Changed(this);
  }

  std::string Text;
  TColor Color = clBlack;
};

}  // namespace gif2bmp
