#pragma once
// TIcon: a colour bitmap and its 1-bit AND mask (1 = transparent), drawn the way icons are (the
// mask ANDed onto the target, then the image XORed over it), read from and written to BMP-style
// .ico files.

#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

class TIcon : public TGraphic {
 public:
  TIcon();
  ~TIcon() override;

  std::string ClassName() const override { return "TIcon"; }
  static TGraphicClass StaticClass();
  TGraphicClass GraphicClass() const override { return StaticClass(); }

  int Width() const override { return Color_.Width(); }
  int Height() const override { return Color_.Height(); }
  // No image.
  bool Empty() const override { return Color_.Empty(); }
  // Resize image and mask together; the new area is transparent (mask 1, image black).
  void SetWidth(int width) override;
  void SetHeight(int height) override;

  // The mask stretched onto rect with SRCAND, then the image with SRCINVERT: pixels whose mask
  // is 1 and whose image is black leave the canvas as it was.
  void Draw(TCanvas& canvas, const TRect& rect) override;

  // Reads a .ico file at the stream's position (reserved 0, type 1, the entries, each a
  // BITMAPINFOHEADER DIB of double height: the image, then the AND mask; 1, 4, 8, 24 or 32
  // bits) and keeps its largest image (width × height from the directory, the first of the
  // largest on ties); an entry that holds a whole PNG (or JPEG) file is read by that reader
  // (LoadPng, LoadJpeg). A 32-bit image's pixels of alpha 0 are transparent too (their colour
  // becomes black), unless every alpha is 0 (an unused alpha byte; a PNG's alpha is always
  // real). No bytes left empties the icon. A bad file raises EInvalidGraphic "Icon image is not
  // valid" (or a message that names what is unsupported, or the PNG or JPEG reader's),
  // EPictureTooLarge past the picture memory limit; a failed load leaves the icon as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes a one-entry .ico: the image in its own format (1, 4, 8, 24 or 32 bits; other
  // formats as 24 bits) and the mask. A 32-bit image is written with alpha 0 where the mask is
  // 1 and 0xFF elsewhere. An empty icon writes nothing.
  void SaveToStream(TStream& stream) override;

  // Copies another icon's image and mask.
  void AssignFrom(const TPersistent* source) override;

  // The image; owned by the icon. Changing it directly does not resize the mask.
  TBitmap& ColorBitmap() { return Color_; }
  // The AND mask, pf1bit with black and white, index 1 = transparent; owned by the icon.
  TBitmap& MaskBitmap() { return Mask_; }
  // The AND mask as a GDI bitmap (1 = transparent), owned by the icon and valid until the mask
  // changes; null for an empty icon.
  HBITMAP MaskHandle();
  // Takes copies of color and mask, which must have the same size (else EInvalidGraphic "Icon
  // mask does not match the image"). A pf1bit mask is taken index for index (1 = transparent);
  // in any other format a pixel that is not black is transparent.
  void SetImage(const TBitmap& color, const TBitmap& mask);

 private:
  TBitmap Color_;
  TBitmap Mask_;
};

}  // namespace gif2bmp
