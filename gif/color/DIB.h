#pragma once
// Row access to device-independent bitmaps for the colour engines and renderers: a reader over
// an existing TBitmap, a writer that builds an 8- or 24-bit DIB and hands it over on release.

#include <cstdint>
#include <memory>

#include "platform/core/Persistent.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

// Row access to one bitmap in one pixel layout. Rows are numbered from 0 at the top.
class TDIB : public TObject {
 public:
  TDIB(TBitmap* bitmap, TPixelFormat layout) : HostBitmap_(bitmap), RowLayout_(layout) {}
  std::string ClassName() const override { return "TDIB"; }

  virtual uint8_t* RowPointer(int row) = 0;

  TBitmap* HostBitmap() const { return HostBitmap_; }
  TPixelFormat RowLayout() const { return RowLayout_; }

 protected:
  TBitmap* HostBitmap_;  // not owned
  TPixelFormat RowLayout_;
};

// Reads the rows of an existing bitmap; construction converts the bitmap to the layout in place
// (it stays converted).
class TDIBReader : public TDIB {
 public:
  TDIBReader(TBitmap* bitmap, TPixelFormat layout);
  std::string ClassName() const override { return "TDIBReader"; }
  // The bitmap's own scan line.
  uint8_t* RowPointer(int row) override;
};

// Builds a new 8-bit (with the entries of a source palette as its colour table) or 24-bit DIB
// in its own memory, rows stored bottom-up for a positive height. The memory is allocated on the
// first RowPointer; releasing the writer then loads the picture into the host bitmap from an
// in-memory BMP file image. A writer whose rows were never touched leaves the bitmap unchanged.
class TDIBWriter : public TDIB {
 public:
  // layout: pf8bit or pf24bit, else GIFException "Unsupported PixelFormat"; width and height not
  // 0 (nor a negative width), else "Invalid image dimensions". palette: not owned, may be null.
  TDIBWriter(TBitmap* bitmap, TPixelFormat layout, int width, int height, HPALETTE palette);
  // Publishes the picture (when allocated) and frees the DIB. A failure to publish cannot leave a
  // destructor: call Release first to have it raised.
  ~TDIBWriter() override;
  std::string ClassName() const override { return "TDIBWriter"; }

  // Rows 0 to |height| − 1; others raise EInvalidGraphicOperation "Scan line index out of range".
  uint8_t* RowPointer(int row) override;
  // Publishes the picture to the host bitmap (when allocated) and frees the DIB, raising what
  // the publishing raises. The writer is then unallocated again.
  void Release();

  void EnsureDib();
  // Builds the header and colour table and allocates the rows (contents undefined);
  // EOutOfMemory "Failed to allocate memory for GIF DIB" when the rows cannot be had.
  void AllocateDib();
  void ReleaseDib();
  // Loads the host bitmap from a BMP file image of the header and rows (only when allocated).
  void PublishToBitmap();

  const uint8_t* DibHeader() const { return DibHeader_.get(); }
  const uint8_t* DibPixels() const { return DibPixels_.get(); }
  int32_t DibHeaderSize() const { return DibHeaderSize_; }
  int32_t DibPixelsSize() const { return DibPixelsSize_; }
  HPALETTE SourcePalette() const { return SourcePalette_; }
  int32_t DibHeight() const { return DibHeight_; }
  int32_t DibWidth() const { return DibWidth_; }
  // Bytes per stored row: width × bits rounded up to a multiple of 32 bits.
  int32_t RowSize() const;

 private:
  std::unique_ptr<uint8_t[]> DibHeader_;  // owned: info header, then the colour table (8 bits)
  std::unique_ptr<uint8_t[]> DibPixels_;  // owned
  int32_t DibHeaderSize_ = 0;
  int32_t DibPixelsSize_ = 0;
  HPALETTE SourcePalette_ = nullptr;  // not owned
  int32_t DibHeight_ = 0;
  int32_t DibWidth_ = 0;
};

// Makes bitmap the 8-bit picture that releasing a TDIBWriter(bitmap, pf8bit, width, height,
// palette) publishes, its rows zeroed for the caller to fill through ScanLine: the same colour
// table and palette without the DIB and its BMP file image in between. Raises what the writer
// raises for the same width, height (above 0) and rows that cannot be had.
void PrepareIndexedDIB(TBitmap& bitmap, int width, int height, HPALETTE palette);

// Raises EOutOfResources with the system's text for the thread's last error (at most 256
// characters), or "Out of system resources" when there is none.
[[noreturn]] void RaiseGdiFailure();

// Returns value when it is not zero (or null); raises otherwise (RaiseGdiFailure).
template <typename T>
T CheckGdiResult(T value) {
  if (value) return value;
  RaiseGdiFailure();
}

}  // namespace gif2bmp
