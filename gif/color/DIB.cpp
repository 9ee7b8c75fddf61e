/*
 * Gives direct access to bitmap rows and turns finished rows into a host bitmap. The reader hands
 * out the host's own scan lines, while the writer gathers rows in private memory: the first row
 * request allocates header and pixels, and release streams both as a BMP image into the host. A
 * non-null DibPixels_ marks the writer as allocated, and row access and publishing go by it.
 * PrepareIndexedDIB sets up an 8-bit host directly, without that detour.
 */
#include "gif/color/DIB.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/model/GIFItem.h"
#include "platform/core/Exceptions.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/Streams.h"
#include "platform/graphics/BmpFormat.h"

namespace gif2bmp {

namespace {

constexpr int32_t kColorTableEntries = 256;

// Anything but pf8bit counts as 24 bits, so the writer relies on its constructor refusing other
// layouts.
int BitsOf(TPixelFormat layout) { return layout == pf8bit ? 8 : 24; }

[[noreturn]] void RaiseDibAllocationFailure() {
  EOutOfMemory error;
  error.Message = GIFMessage::DIBAllocationFailed;
  throw error;
}

// Up to 256 entries of the palette (none for a null or empty one); answers how many.
unsigned ColorTableEntries(HPALETTE palette, TPaletteEntry* entries) {
  // With a null buffer GetPaletteEntries only returns the number of entries, so an empty palette
  // ends here.
  if (palette == nullptr || GetPaletteEntries(palette, 0, 0, nullptr) == 0) return 0;
  return GetPaletteEntries(palette, 0, kColorTableEntries, entries);
}

// Whether the rows fit one BMP file image with the header, whose sizes are 32-bit.
bool FitsBmpFile(int64_t pixelsSize, int32_t headerSize) {
  return pixelsSize <= INT32_MAX - kBmpFileHeaderSize - headerSize;
}

}  // namespace

// ---- TDIBReader

TDIBReader::TDIBReader(TBitmap* bitmap, TPixelFormat layout) : TDIB(bitmap, layout) {
  HostBitmap_->SetPixelFormat(layout);
}

uint8_t* TDIBReader::RowPointer(int row) { return HostBitmap_->ScanLine(row); }

// ---- TDIBWriter

TDIBWriter::TDIBWriter(TBitmap* bitmap, TPixelFormat layout, int width, int height,
                       HPALETTE palette)
    : TDIB(bitmap, layout) {
  // These checks throw from the constructor, so the writer's destructor does not run and nothing
  // is published.
  if (layout != pf8bit && layout != pf24bit) RaiseGIFError(GIFMessage::UnsupportedPixelFormat);
  // A negative width has no meaning for a DIB and is refused like 0.
  if (width <= 0 || height == 0) RaiseGIFError(GIFMessage::InvalidDimensions);
  SourcePalette_ = palette;
  DibWidth_ = width;
  DibHeight_ = height;
}

// Destruction publishes an allocated picture, so the host bitmap must still be alive at that
// point.
TDIBWriter::~TDIBWriter() {
  try {
    Release();
  } catch (...) {
    // The picture is lost; ReleaseDib has run. See Release for callers that must know.
  }
}

void TDIBWriter::Release() {
  // The guard frees the DIB even when publishing throws, so a second Release has nothing left to
  // publish.
  const auto guard = ScopeExit([this] { ReleaseDib(); });
  PublishToBitmap();
}

int32_t TDIBWriter::RowSize() const {
  // Rounds up to whole 32-bit units in 64-bit arithmetic: 5 pixels of 24 bits are 120 bits, which
  // become 128, or 16 bytes.
  return static_cast<int32_t>(((int64_t{DibWidth_} * BitsOf(RowLayout_) + 31) & ~int64_t{31}) / 8);
}

void TDIBWriter::EnsureDib() {
  if (DibPixels_ == nullptr) AllocateDib();
}

void TDIBWriter::AllocateDib() {
  ReleaseDib();
  try {
    const bool indexed = RowLayout_ == pf8bit;
    DibHeaderSize_ = indexed ? kBmpInfoHeaderSize + 4 * kColorTableEntries : kBmpInfoHeaderSize;
    // The trailing () zeroes the buffer, so table entries past the palette's count are black.
    DibHeader_.reset(new uint8_t[static_cast<size_t>(DibHeaderSize_)]());
    uint8_t* h = DibHeader_.get();
    unsigned count = 0;
    if (indexed) {
      TPaletteEntry entries[kColorTableEntries];
      count = ColorTableEntries(SourcePalette_, entries);
      uint8_t* table = h + kBmpInfoHeaderSize;
      for (unsigned i = 0; i < count; ++i) {
        table[4 * i + 0] = entries[i].peBlue;
        table[4 * i + 1] = entries[i].peGreen;
        table[4 * i + 2] = entries[i].peRed;
        table[4 * i + 3] = 0;
      }
    }
    // The image size stays 0 (allowed for uncompressed rows). An 8-bit DIB always carries the
    // whole table of 256 entries; the palette's count is its number of important colours.
    PutBmpInfoHeader(h, {DibWidth_, DibHeight_, static_cast<uint16_t>(BitsOf(RowLayout_)), kBiRgb,
                         0, indexed ? uint32_t{kColorTableEntries} : 0, count});

    // The height is widened before its sign is dropped, because INT32_MIN has no positive
    // counterpart in 32 bits.
    const int64_t pixelsSize = int64_t{RowSize()} * std::llabs(int64_t{DibHeight_});
    if (!FitsBmpFile(pixelsSize, DibHeaderSize_)) RaiseDibAllocationFailure();
    DibPixels_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pixelsSize)]);
    if (DibPixels_ == nullptr) RaiseDibAllocationFailure();
    DibPixelsSize_ = static_cast<int32_t>(pixelsSize);
  } catch (...) {
    // Without this a failed attempt would leave a header behind that has no rows.
    ReleaseDib();
    throw;
  }
}

void TDIBWriter::ReleaseDib() {
  // The size fields keep their last values; only the null pointers say that nothing is allocated.
  DibHeader_.reset();
  DibPixels_.reset();
}

uint8_t* TDIBWriter::RowPointer(int row) {
  EnsureDib();
  if (DibPixels_ == nullptr) RaiseGIFError(GIFMessage::ImageHasNoDIB);
  // Rows are counted on the absolute height, so that top-down writers work as well.
  const int32_t rows = DibHeight_ < 0 ? -DibHeight_ : DibHeight_;
  if (row < 0 || row >= rows) throw EInvalidGraphicOperation(GIFMessage::ScanLineOutOfRange);
  GdiFlush();
  // A positive height stores the bottom row first: with height 10, row 0 is stored row 9; with
  // height −10 it is stored row 0.
  const int32_t stored = DibHeight_ > 0 ? DibHeight_ - 1 - row : row;
  return DibPixels_.get() + static_cast<size_t>(stored) * static_cast<size_t>(RowSize());
}

void TDIBWriter::PublishToBitmap() {
  if (DibPixels_ == nullptr) return;
  const int64_t total = int64_t{kBmpFileHeaderSize} + DibHeaderSize_ + DibPixelsSize_;
  TMemoryStream stream;
  stream.SetSize(total);
  uint8_t fileHeader[kBmpFileHeaderSize];
  PutBmpFileHeader(fileHeader, static_cast<uint32_t>(total),
                   static_cast<uint32_t>(kBmpFileHeaderSize + DibHeaderSize_));
  stream.WriteBuffer(fileHeader, kBmpFileHeaderSize);
  stream.WriteBuffer(DibHeader_.get(), DibHeaderSize_);
  stream.WriteBuffer(DibPixels_.get(), DibPixelsSize_);
  // Rewinds after the writes, so that loading begins at the file header.
  stream.SetPosition(0);
  HostBitmap_->LoadFromStream(stream);
}

// ---- PrepareIndexedDIB

void PrepareIndexedDIB(TBitmap& bitmap, int width, int height, HPALETTE palette) {
  if (width <= 0 || height <= 0) RaiseGIFError(GIFMessage::InvalidDimensions);
  const int64_t rowSize = (int64_t{width} * 8 + 31) / 32 * 4;
  if (!FitsBmpFile(rowSize * height, kBmpInfoHeaderSize + 4 * kColorTableEntries))
    RaiseDibAllocationFailure();
  TPaletteEntry entries[kColorTableEntries];
  const unsigned count = ColorTableEntries(palette, entries);
  // Entries are 0x00RRGGBB: red 255, green 128, blue 0 gives 0xFF8000. Only the first count
  // entries are set, which is why count is passed along.
  uint32_t table[kColorTableEntries];
  for (unsigned i = 0; i < count; ++i)
    table[i] =
        uint32_t{entries[i].peRed} << 16 | uint32_t{entries[i].peGreen} << 8 | entries[i].peBlue;
  try {
    bitmap.LoadIndexed(width, height, table, static_cast<int>(count));
  } catch (const EOutOfResources&) {
    RaiseDibAllocationFailure();
  }
}

// ---- CheckGdiResult

void RaiseGdiFailure() {
  // Read first, before another call can change the thread's last error.
  const uint32_t code = GetLastError();
  if (code != 0) {
    std::string text = SystemErrorMessage(code);
    if (!text.empty()) {
      if (text.size() > 256) text.resize(256);
      throw EOutOfResources(text);
    }
  }
  throw EOutOfResources(GIFMessage::OutOfResources);
}

}  // namespace gif2bmp
