/*
 * Keeps a colour bitmap and a 1-bit mask of one size as a pair and converts that pair to and from
 * the .ico layout. Loading picks one directory entry, decodes it into local bitmaps, folds alpha 0
 * into the mask and assigns the two members last, once nothing is left to reject. Saving lets the
 * BMP writer produce the image, drops its file header, doubles the height and appends the mask
 * rows. Changes in either bitmap reach the icon's own Changed through the handlers set in the
 * constructor. Drawing relies on masked pixels being black, which resizing and the alpha step both
 * maintain.
 */
#include "platform/graphics/Icon.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/graphics/BmpFormat.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/PngImage.h"

namespace gif2bmp {

namespace {

// The .ico layout: a 6-byte directory header (reserved 0, type 1, count), 16 bytes per entry
// (width, height, colours, reserved, planes, bit count, bytes, offset), then the images.
constexpr int64_t kDirectoryHeaderSize = 6;
constexpr int64_t kDirectoryEntrySize = 16;
constexpr uint16_t kIconType = 1;
// The shortest image an entry may hold: a PNG signature.
constexpr int64_t kShortestImage = 8;

using littleendian::Get16;
using littleendian::Get32;
using littleendian::Put16;
using littleendian::Put32;

[[noreturn]] void RaiseInvalidIcon() { throw EInvalidGraphic("Icon image is not valid"); }

// Bytes of a 1-bit row padded to 32 bits: width 32 gives 4, width 33 gives 8. The 64-bit argument
// keeps width + 31 from overflowing for a huge width read from a file.
int64_t AndStride(int64_t width) { return (width + 31) / 32 * 4; }

// A 1-bit mask of the size, all 0 (opaque), black and white.
void MakeMask(TBitmap& mask, int width, int height) {
  mask.SetPixelFormat(pf1bit);
  mask.SetSize(width, height);
  // The rows are cleared explicitly because area added by a resize is white, index 1, which would
  // count as transparent.
  for (int y = 0; y < height; ++y)
    std::memset(mask.ScanLine(y), 0, static_cast<size_t>(mask.Stride()));
}

// The image of an entry that is a DIB: a BITMAPINFOHEADER with twice the height, the colour
// table, the image rows, the mask rows; read into color and mask.
void ReadBmpImage(const std::vector<uint8_t>& image, TBitmap& color, TBitmap& mask) {
  const auto bytes = static_cast<int64_t>(image.size());
  // The length test comes first: the caller guarantees only kShortestImage bytes, fewer than the
  // header fields read below.
  if (bytes < kBmpInfoHeaderSize || Get32(image.data()) != kBmpInfoHeaderSize) RaiseInvalidIcon();
  const uint8_t* info = image.data();
  const auto width = static_cast<int32_t>(Get32(info + 4));
  const auto doubleHeight = static_cast<int32_t>(Get32(info + 8));
  const int bits = Get16(info + 14);
  const uint32_t colorsUsed = Get32(info + 32);
  // A negative height, which marks a top-down DIB, is refused, as is an odd one, since image and
  // mask share the doubled height equally. The field at 16 is the compression, and only
  // uncompressed rows are accepted.
  if (width <= 0 || doubleHeight <= 0 || doubleHeight % 2 != 0 || Get32(info + 16) != 0)
    RaiseInvalidIcon();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    throw EInvalidGraphic(FormatMessage("Icons of %d bits per pixel are not supported", bits));
  const int height = doubleHeight / 2;
  // A count of 0 means a full table: 4 bits give 16 entries. Above 8 bits the count is ignored and
  // no table is expected.
  const int64_t tableCount = bits <= 8 ? (colorsUsed != 0 ? colorsUsed : 1u << bits) : 0;
  if (tableCount > (int64_t{1} << bits) && bits <= 8) RaiseInvalidIcon();
  const int64_t imageStride = (int64_t{width} * bits + 31) / 32 * 4;
  const int64_t imageRows = kBmpInfoHeaderSize + 4 * tableCount;
  // Divided, not multiplied: the row sizes of a lying header overflow 64 bits.
  if (bytes < imageRows || (bytes - imageRows) / (imageStride + AndStride(width)) < height)
    RaiseInvalidIcon();
  // For 32 x 32 at 4 bits with a full table, imageRows is 40 + 64 = 104, imageStride is 16, and
  // the mask starts at 104 + 512 = 616.
  const int64_t maskRows = imageRows + imageStride * height;

  // The image part as a BMP file of the real height, read by the BMP reader.
  std::vector<uint8_t> bmp(kBmpFileHeaderSize);
  // Stops at maskRows, so the BMP reader sees the image alone, without the mask behind it.
  bmp.insert(bmp.end(), image.begin(), image.begin() + maskRows);
  PutBmpFileHeader(bmp.data(), static_cast<uint32_t>(bmp.size()),
                   static_cast<uint32_t>(kBmpFileHeaderSize + imageRows));
  uint8_t* bmpInfo = bmp.data() + kBmpFileHeaderSize;
  Put32(bmpInfo + 8, static_cast<uint32_t>(height));
  Put16(bmpInfo + 12, 1);  // planes: icons often leave it 0
  // The size field may count the mask rows too, as SaveToStream writes it; 0 is allowed for
  // uncompressed data.
  Put32(bmpInfo + 20, 0);
  Put32(bmpInfo + 32, static_cast<uint32_t>(tableCount));
  try {
    TMemoryStream in(bmp.data(), bmp.size());
    color.LoadFromStream(in);
  } catch (const EPictureTooLarge&) {
    // Passed on unchanged, so that a caller can tell a picture past the memory limit from a
    // malformed one.
    throw;
  } catch (const EInvalidGraphic&) {
    RaiseInvalidIcon();
  }

  MakeMask(mask, width, height);
  const int64_t andStride = AndStride(width);
  // Mask rows are stored bottom up: with height 32, row 0 of the bitmap comes from the last stored
  // row, 31.
  for (int y = 0; y < height; ++y)
    std::memcpy(mask.ScanLine(y), image.data() + maskRows + (height - 1 - y) * andStride,
                static_cast<size_t>(andStride));
}

}  // namespace

TIcon::TIcon() {
  Color_.SetPixelFormat(pf24bit);
  MakeMask(Mask_, 0, 0);
  // The handlers are attached last, so setting up the two bitmaps does not call Changed.
  Color_.OnChange = [this](TObject*) { Changed(this); };
  Mask_.OnChange = [this](TObject*) { Changed(this); };
}

TIcon::~TIcon() = default;

TGraphicClass TIcon::StaticClass() { return GraphicClassOf<TIcon>("TIcon"); }

void TIcon::SetWidth(int width) {
  const int oldWidth = Width();
  Color_.SetWidth(width);
  Mask_.SetWidth(width);  // the new area is white: index 1, transparent
  // Only the added columns are painted: growing from 16 to 32 fills x 16 to 31. Any colour but
  // black there would alter the target in Draw's XOR, although the mask says transparent.
  if (width > oldWidth && Height() > 0) {
    Color_.Canvas().Brush.Color = clBlack;
    Color_.Canvas().FillRect(Rect(oldWidth, 0, width, Height()));
  }
}

void TIcon::SetHeight(int height) {
  const int oldHeight = Height();
  Color_.SetHeight(height);
  Mask_.SetHeight(height);
  if (height > oldHeight && Width() > 0) {
    Color_.Canvas().Brush.Color = clBlack;
    Color_.Canvas().FillRect(Rect(0, oldHeight, Width(), height));
  }
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
  if (Empty()) return;
  HDC dst = canvas.Handle();
  // The mask is a 1-bit DIB: its colour table (black, white) decides, not the target's text and
  // background colours.
  StretchBlt(dst, rect.Left, rect.Top, rect.Width(), rect.Height(), Mask_.Canvas().Handle(), 0, 0,
             Width(), Height(), SRCAND);
  // This must follow the AND. Where the mask is 0 the target is now black, so XOR gives the
  // image's colour; where it is 1 the target is intact and XOR with black keeps it. In the reverse
  // order the opaque pixels would end up black.
  StretchBlt(dst, rect.Left, rect.Top, rect.Width(), rect.Height(), Color_.Canvas().Handle(), 0, 0,
             Width(), Height(), SRCINVERT);
}

HBITMAP TIcon::MaskHandle() { return Empty() ? nullptr : Mask_.Handle(); }

void TIcon::SetImage(const TBitmap& color, const TBitmap& mask) {
  if (color.Width() != mask.Width() || color.Height() != mask.Height())
    throw EInvalidGraphic("Icon mask does not match the image");
  // Built apart from Mask_, so that passing the icon's own mask does not overwrite rows still to
  // be read.
  TBitmap bits;
  MakeMask(bits, mask.Width(), mask.Height());
  const TGdiBitmap& source = *mask.Handle();
  const bool indexed = mask.PixelFormat() == pf1bit;
  std::vector<uint32_t> values(static_cast<size_t>(mask.Width()));
  for (int y = 0; y < mask.Height(); ++y) {
    if (indexed) {
      pixelrows::ReadRaw(source.Layout, source.Row(y), 0, mask.Width(), values.data());
    } else {
      pixelrows::ReadBgra(source.Layout, source.Row(y), 0, mask.Width(), source.ColorTable.data(),
                          values.data());
      // The top byte is left out of the test: 0xFF000000 is black and becomes 0, opaque, while
      // 0xFF000001 becomes 1. Both branches thus leave one 0 or 1 per pixel for WriteRaw to pack.
      for (uint32_t& v : values) v = (v & 0x00FFFFFFu) != 0 ? 1u : 0u;
    }
    pixelrows::WriteRaw(TPixelLayout::Bits1, values.data(), mask.Width(), bits.ScanLine(y), 0);
  }
  Color_.Assign(color);
  Mask_.Assign(bits);
}

void TIcon::AssignFrom(const TPersistent* source) {
  if (const auto* icon = dynamic_cast<const TIcon*>(source)) {
    if (icon == this) return;
    Color_.Assign(icon->Color_);
    Mask_.Assign(icon->Mask_);
    return;
  }
  TGraphic::AssignFrom(source);
}

void TIcon::LoadFromStream(TStream& stream) {
  // Directory offsets count from here, not from the start of the stream, so an icon may lie inside
  // a larger one.
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  if (available <= 0) {
    Color_.SetSize(0, 0);
    Mask_.SetSize(0, 0);
    return;
  }
  if (available < kDirectoryHeaderSize) RaiseInvalidIcon();
  uint8_t head[kDirectoryHeaderSize];
  stream.ReadBuffer(head, kDirectoryHeaderSize);
  const int count = Get16(head + 4);
  if (Get16(head) != 0 || Get16(head + 2) != kIconType || count == 0) RaiseInvalidIcon();
  const int64_t directorySize = kDirectoryHeaderSize + kDirectoryEntrySize * count;
  // Checked before the directory is allocated, so a large count needs the bytes to back it.
  if (directorySize > available) RaiseInvalidIcon();
  std::vector<uint8_t> directory(static_cast<size_t>(kDirectoryEntrySize * count));
  stream.ReadBuffer(directory.data(), static_cast<int64_t>(directory.size()));

  // The largest entry by the directory's sizes (0 stands for 256); the first on ties.
  int best = 0;
  int64_t bestArea = -1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = &directory[static_cast<size_t>(i * kDirectoryEntrySize)];
    // An entry of 0 x 0 counts as 65536 and beats 48 x 48 with 2304. These sizes only choose the
    // entry; the icon's real size comes from the decoded image.
    const int64_t area = int64_t{e[0] != 0 ? e[0] : 256} * (e[1] != 0 ? e[1] : 256);
    if (area > bestArea) best = i, bestArea = area;
  }
  const uint8_t* entry = &directory[static_cast<size_t>(best * kDirectoryEntrySize)];
  const int64_t bytes = Get32(entry + 8), offset = Get32(entry + 12);
  // The image may not overlap the directory, which for two entries ends at 38. Both values are
  // 32-bit numbers held in 64 bits, so their sum cannot overflow, and the test precedes the
  // allocation.
  if (offset < directorySize || bytes < kShortestImage || offset + bytes > available)
    RaiseInvalidIcon();
  std::vector<uint8_t> image(static_cast<size_t>(bytes));
  stream.SetPosition(start + offset);
  stream.ReadBuffer(image.data(), bytes);

  TBitmap color;
  TBitmap mask;
  // A whole PNG file (how 256 x 256 images are stored), or a JPEG, read by their readers; their
  // alpha 0 makes the mask below.
  if (IsPngSignature(image.data(), image.size()) || IsJpegSignature(image.data(), image.size())) {
    if (IsPngSignature(image.data(), image.size()))
      LoadPng(color, image.data(), image.size());
    else
      LoadJpeg(color, image.data(), image.size());
    MakeMask(mask, color.Width(), color.Height());
  } else {
    ReadBmpImage(image, color, mask);
  }
  const int width = color.Width(), height = color.Height();
  // A 32-bit image with real alpha: alpha 0 is transparent too, and black so that the XOR
  // leaves the target alone.
  if (color.AlphaTransparency()) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = color.ScanLine(y);
      uint8_t* maskRow = mask.ScanLine(y);
      for (int x = 0; x < width; ++x) {
        // Only alpha 0 is transparent; partly transparent pixels keep their colour and are drawn
        // as opaque.
        if (row[4 * x + 3] != 0) continue;
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. ORing keeps the
        // pixels that the file's own mask already marked.
        maskRow[x / 8] = static_cast<uint8_t>(maskRow[x / 8] | (0x80 >> (x % 8)));
      }
    }
    color.SetAlphaTransparency(false);
  }
  Color_.Assign(color);
  Mask_.Assign(mask);
}

void TIcon::SaveToStream(TStream& stream) {
  if (Empty()) return;
  TBitmap image;
  // A copy, because the format change and the alpha written below must not touch the icon's own
  // image.
  image.Assign(Color_);
  const TPixelFormat format = image.PixelFormat();
  if (format != pf1bit && format != pf4bit && format != pf8bit && format != pf24bit &&
      format != pf32bit)
    image.SetPixelFormat(pf24bit);
  const int width = Width(), height = Height();
  const TBitmap& mask = Mask_;
  if (image.PixelFormat() == pf32bit)
    for (int y = 0; y < height; ++y) {
      uint8_t* row = image.ScanLine(y);
      const uint8_t* maskRow = mask.ScanLine(y);
      for (int x = 0; x < width; ++x)
        row[4 * x + 3] = (maskRow[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 0xFF;
    }
  TMemoryStream bmp;
  image.SaveToStream(bmp);
  const std::vector<uint8_t>& file = bmp.Bytes();
  const int bits = Get16(file.data() + kBmpFileHeaderSize + 14);
  const auto andStride = static_cast<size_t>(AndStride(width));
  const size_t maskBytes = andStride * static_cast<size_t>(height);
  const size_t dibSize = file.size() - kBmpFileHeaderSize + maskBytes;
  // Pixel rows and mask without header or colour table, whereas dibSize includes those. For 32 x
  // 32 at 24 bits with a 40-byte header, dibSize is 40 + 3072 + 128 = 3240 and this is 3200.
  const size_t imageBytes = file.size() - Get32(file.data() + 10) + maskBytes;

  std::vector<uint8_t> out(kDirectoryHeaderSize + kDirectoryEntrySize, 0);
  Put16(out.data() + 2, kIconType);
  Put16(out.data() + 4, 1);
  uint8_t* e = out.data() + kDirectoryHeaderSize;
  // A byte cannot hold 256, so 0 stands for it and for anything larger; the DIB header keeps the
  // true size. Likewise the colour count is 16 for 4 bits but 0 for 8.
  e[0] = static_cast<uint8_t>(width >= 256 ? 0 : width);
  e[1] = static_cast<uint8_t>(height >= 256 ? 0 : height);
  e[2] = static_cast<uint8_t>(bits < 8 ? 1 << bits : 0);
  Put16(e + 4, 1);
  Put16(e + 6, static_cast<uint16_t>(bits));
  Put32(e + 8, static_cast<uint32_t>(dibSize));
  Put32(e + 12, static_cast<uint32_t>(out.size()));
  const size_t info = out.size();
  out.insert(out.end(), file.begin() + kBmpFileHeaderSize, file.end());
  // Patched after the insertion, since the info header begins at info, 22 bytes in, only once the
  // DIB has been appended.
  Put32(out.data() + info + 8, static_cast<uint32_t>(2 * height));
  Put32(out.data() + info + 20, static_cast<uint32_t>(imageBytes));
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = mask.ScanLine(y);
    out.insert(out.end(), row, row + andStride);
  }
  // The whole file is assembled in memory first, so an exception in the steps above leaves the
  // stream unwritten.
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace gif2bmp
