#pragma once
// TGIFSubImage: one frame of a GIF. The image descriptor, the local colour table, the pixel data
// (one colour index per pixel, rows top to bottom) and the extensions in front of the frame.
// Like everything the library installs, it lives in namespace gif2bmp.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "gif/frames/GIFFrameOwner.h"
#include "gif/frames/PixelBuffer.h"
#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFrameItem.h"
#include "gif/model/GIFItem.h"
#include "platform/core/LittleEndian.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

class TBitmap;
class TCanvas;
class TDIBReader;
class TGraphic;
class TIcon;
class TMetafile;

// The 10-byte image descriptor, kept exactly as in the file (little-endian fields).
class TFrameDescriptor {
 public:
  static constexpr size_t kSize = 10;
  uint8_t SeparatorByte() const { return Bytes[0]; }
  uint16_t PosX() const { return Word(1); }
  uint16_t PosY() const { return Word(3); }
  uint16_t SizeX() const { return Word(5); }
  uint16_t SizeY() const { return Word(7); }
  uint8_t ImageFlags() const { return Bytes[9]; }
  void SetSeparatorByte(uint8_t v) { Bytes[0] = v; }
  void SetPosX(uint16_t v) { SetWord(1, v); }
  void SetPosY(uint16_t v) { SetWord(3, v); }
  void SetSizeX(uint16_t v) { SetWord(5, v); }
  void SetSizeY(uint16_t v) { SetWord(7, v); }
  void SetImageFlags(uint8_t v) { Bytes[9] = v; }

  std::array<uint8_t, kSize> Bytes{kImageSeparator};

 private:
  uint16_t Word(size_t at) const { return littleendian::Get16(&Bytes[at]); }
  void SetWord(size_t at, uint16_t v) { littleendian::Put16(&Bytes[at], v); }
};

class TGIFSubImage : public TGIFFrameItem {
 public:
  // Answers SharedTransparentIndex(used) for the frame that asks (see ChooseTransparentIndex).
  using TSharedIndexSearch = std::function<int(const std::array<bool, 256>& used)>;

  explicit TGIFSubImage(TGIFFrameOwner* owner);
  ~TGIFSubImage() override;
  TGIFSubImage(const TGIFSubImage&) = delete;
  TGIFSubImage& operator=(const TGIFSubImage&) = delete;
  std::string ClassName() const override { return "TGIFSubImage"; }

  TGIFFrameOwner* OwnerImage() const { return FrameOwner_; }

  // Empties extensions, local table and pixels, sizes the frame 0×0; position and flags stay.
  void Reset();
  bool IsEmpty() const;

  uint16_t FrameLeft() const { return Descriptor.PosX(); }
  uint16_t FrameTop() const { return Descriptor.PosY(); }
  uint16_t FrameWidth() const { return Descriptor.SizeX(); }
  uint16_t FrameHeight() const { return Descriptor.SizeY(); }
  void SetFrameLeft(int left) { SetFrameBounds(left, FrameTop(), FrameWidth(), FrameHeight()); }
  void SetFrameTop(int top) { SetFrameBounds(FrameLeft(), top, FrameWidth(), FrameHeight()); }
  void SetFrameWidth(int width) { SetFrameBounds(FrameLeft(), FrameTop(), width, FrameHeight()); }
  void SetFrameHeight(int height) { SetFrameBounds(FrameLeft(), FrameTop(), FrameWidth(), height); }
  // Stores the bounds; a new size starts from a zeroed buffer; grows the logical screen to hold
  // the frame (with warnings when the screen already had a size).
  void SetFrameBounds(int left, int top, int width, int height);
  TRect FrameRect() const;
  bool IsInterlaced() const { return Descriptor.ImageFlags() & kImageInterlaced; }

  int LocalBitsPerPixel() const { return LocalColorTable_->IndexBits(); }
  int LocalColorResolution() const { return LocalBitsPerPixel() - 1; }
  TGIFLocalColorMap* LocalColorTable() const { return LocalColorTable_.get(); }
  // The local table when it has entries, else the global one when it has entries, else the
  // (empty) local one.
  TGIFColorMap* ActiveColorTable() const override;
  TGIFExtensionList* Extensions() const override { return ExtensionList_.get(); }
  void CountPixelUsage(TColorUsage& histogram) const override;
  void RemapPixelIndices(const TIndexMap& map) override;

  HPALETTE PaletteHandle();
  // Takes ownership of the palette; drops the cached bitmap when its palette differs.
  void SetPaletteHandle(HPALETTE palette) override;

  GIFVersion RequiredVersion() const override;

  void AllocatePixels();
  void ReleasePixels();
  void EnsurePixels();
  // Row y of the pixel buffer; raises "Invalid pixel coordinates" outside the frame.
  uint8_t* PixelRow(int y);
  uint8_t PixelAt(int x, int y);
  uint8_t* PixelData() const { return PixelData_.get(); }
  uint32_t PixelDataSize() const { return PixelDataSize_; }

  // The frame's image data as it was read (LZW minimum code size through the block terminator),
  // kept by a load when the owner asks for it (KeepsLoadedCode) and the data was whole (see
  // DecodeImageData). Copies of the frame share it; it goes with the pixel buffer, and its bytes
  // are charged to the owner's decode budget while the frame holds them (a frame whose budget has
  // no room for them keeps none).
  struct TLoadedCode {
    std::vector<uint8_t> Bytes;
    uint16_t Width = 0, Height = 0;
    bool Interlaced = false;
    uint64_t PixelHash = 0;  // PixelsHash of the pixels the data decodes to
  };
  const TLoadedCode* LoadedCode() const { return LoadedCode_.get(); }
  // The loaded code when it can stand for the pixel data as the frame writes it now: the same
  // size and row order, an LZW minimum code size of 2 to 8, and data that decodes to exactly the
  // pixels the frame holds; null otherwise (also for a frame saved with the RLE encoder, which
  // asks for its own encoding). Costs one decode of the data.
  const TLoadedCode* LoadedCodeAsWritten() const;
  // LoadedCodeAsWritten for an estimate, at the cost of a hash instead of a decode: the pixels
  // are compared by their hash only.
  const TLoadedCode* LoadedCodeLikelyWritten() const;
  // Whether the pixel data is written interlaced: a frame with a local table is written in plain
  // row order (PrepareDescriptor clears the flag).
  bool WritesInterlaced() const { return IsInterlaced() && LocalColorTable_->ColorCount() == 0; }

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // SaveToStream with the pixel data already encoded: the bytes EncodePixelData gave, and its
  // exception when it failed (raised after those bytes are written).
  void SaveToStream(TStream& stream, const TMemoryStream& encodedPixels,
                    std::exception_ptr encodingFailure);
  // What EncodePixelData needs of the frame and its image, taken at once: encoding from it reads
  // nothing but the pixel buffer, so it may run on another thread while the frame is left alone.
  struct TPixelEncoding {
    int Bits = 0, Limit = 0, Width = 0, Height = 0;
    bool Interlaced = false, Rle = false;
    const uint8_t* Pixels = nullptr;
    void EncodeTo(TStream& stream) const;
  };
  TPixelEncoding PixelEncoding() const;
  // Writes the LZW minimum code size and the image data with the image's encoder.
  void EncodePixelData(TStream& stream) { PixelEncoding().EncodeTo(stream); }
  // Writes the pixel data encoded anew (encoded, whose bytes count), or the loaded code instead
  // where that is shorter and can stand for the pixels (LoadedCodeAsWritten).
  void WritePixelData(TStream& stream, const TMemoryStream& encoded);
  // Makes the flags byte agree with the local colour table.
  void PrepareDescriptor();
  // Writes the extensions, and for a frame that is not empty the descriptor and the local table;
  // false for an empty frame (nothing more to write).
  bool SaveHeadToStream(TStream& stream);
  // From none (Reset), another frame (a copy), a platform bitmap or any other graphic (imported:
  // the frame takes the picture's size, indices and colours as its local table, reduced by the
  // image's settings when the picture is not indexed, and a transparent colour when the picture
  // has a mask), or a picture container (its graphic). A failed import leaves the frame reset.
  void AssignFrom(const TPersistent* source) override;
  // A bitmap destination takes a copy of the frame's rendered bitmap (an empty one for an empty
  // frame); any other raises EConvertError "Cannot assign a TGIFSubImage to a ...".
  void CopyTo(TPersistent* dest) const override;
  // Drops the cached bitmap; imports bitmap when one is given.
  void ReplaceBitmap(TBitmap* bitmap);
  // Appends black entries to the local table until every index a pixel holds lies in it: pixels
  // past the end of a table are drawn black, and no encoder can write them.
  void PadTableToPixels();

  // Cached renderings (owned); dropped whenever their sources change.
  TBitmap* CachedBitmap() const { return CachedBitmap_.get(); }
  HBITMAP CachedMask() const { return CachedMask_.get(); }
  bool HasCachedBitmap() const { return CachedBitmap_ != nullptr; }
  // What rendering the frame makes: its 8-bit bitmap (1 byte per pixel) and, when the frame is
  // transparent, its 1-bit mask (rows of 16-bit words).
  uint64_t RenderedBitmapBytes() const;
  // The same for a width x height frame that is transparent or not.
  static uint64_t RenderedBitmapBytes(int width, int height, bool transparent);
  void ReleaseBitmap();
  void ReleaseMask();
  void CreateCachedBitmap();
  // The frame as an 8-bit bitmap with its palette, rendered on first use (with the transparency
  // mask when one is pending); none for an empty frame or a rendering cancelled with EAbort.
  TBitmap* RenderedBitmap();
  // Renders again when a mask is pending; whether the frame has a mask.
  bool MaskAvailable();
  // Where the frame falls when the whole logical screen is mapped onto rect.
  TRect ScaledRect(const TRect& rect) const;
  // Draws the frame into its part of rect (rect standing for the logical screen), or tiled.
  void DrawOn(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);
  // Draws the frame's bitmap stretched to exactly rect, or tiled from it.
  void StretchOn(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);

  // Merging with the frame drawn before, and cropping (GIFMergeCrop.cpp). Pixels that show the
  // colour the previous frame leaves at their place become transparent; the frame gains a
  // transparent colour when it has none and a colour can be spared. Nothing when the previous
  // frame is erased after display (disposal 2 or 3). A new transparent index is chosen by
  // ChooseTransparentIndex, with search when one is given.
  void MakeUnchangedTransparent(TGIFSubImage* previous, const TSharedIndexSearch& search = nullptr);
  // Cuts away the transparent rows and columns at the borders (not for a frame erased to the
  // background, disposal 2). A frame transparent everywhere keeps one pixel.
  void TrimTransparentEdges();
  // Whether the active table may give a transparent colour: it has entries (a new one, or one
  // the frame does not use).
  bool CanAddTransparentColor() const;
  // An index no pixel of the frame holds, to be made transparent: another frame's transparent
  // index in the global table, else a new black entry (an unused entry instead when the table
  // would double in size); -1 when there is none. The other frame is the first in the list that
  // draws with the global table and whose transparent index lies in it and is free in this frame
  // (used marks the indices its pixels hold): search finds it when given (a caller that merges
  // many frames keeps them indexed), otherwise a walk over the frames.
  int ChooseTransparentIndex(const TSharedIndexSearch& search = nullptr);
  // What that walk finds: the other frame's transparent index, -1 when no frame has one.
  int SharedTransparentIndex(const std::array<bool, 256>& used) const;

  TFrameDescriptor Descriptor;
  bool MaskPending = true;

 private:
  // Importing pictures (GIFImport.cpp).
  void ImportBitmap(const TBitmap& source);
  void ImportGraphic(TGraphic& source);
  void ReportConverting(TProgressStage stage, int percent);
  void ReportRow(int y);
  // Converts the picture's rows into the pixel rows (input row, output row, frame width), with
  // the progress reports.
  using TRowImport = std::function<void(const uint8_t*, uint8_t*, int)>;
  void ImportRows(TDIBReader& reader, const TRowImport& convert);
  void CopyRows8(TDIBReader& reader);
  void UnpackRows4(TDIBReader& reader);
  void UnpackRows1(TDIBReader& reader);
  void MapRows24(TDIBReader& reader);
  void ApplyMaskBitmap(TBitmap& mask);
  void ApplyMaskHandle(HBITMAP mask);
  void ApplyIconMask(TIcon& icon);
  void ApplyMetafileMask(TMetafile& metafile);
  // Takes the code (shared with other frames), charged to the owner; nothing when the budget
  // has no room for it.
  void KeepLoadedCode(std::shared_ptr<const TLoadedCode> code);
  void DropLoadedCode();
  // The pixel data of SaveToStream, once encoded.
  void SaveToStreamEncoded(TStream& stream, const TMemoryStream& encodedPixels,
                           std::exception_ptr encodingFailure);
  // LoadedCodeLikelyWritten, and with exact also the decode that compares every pixel.
  const TLoadedCode* LoadedCodeStanding(bool exact) const;

  std::unique_ptr<TBitmap> RenderPlainBitmap();
  // The frame's colours dithered (Floyd–Steinberg) onto the web palette, with the same mask.
  std::unique_ptr<TBitmap> RenderDitheredBitmap();

  TGIFFrameOwner* FrameOwner_;  // not owned
  std::unique_ptr<TBitmap> CachedBitmap_;
  TBitmapOwner CachedMask_;
  TPaletteOwner CachedPalette_;
  TPixelBuffer PixelData_;
  uint32_t PixelDataSize_ = 0;
  std::unique_ptr<TGIFLocalColorMap> LocalColorTable_;
  std::unique_ptr<TGIFExtensionList> ExtensionList_;
  std::shared_ptr<const TLoadedCode> LoadedCode_;
};

// Calls draw(tile) for each tile of a picture repeated across area: the first tile at
// (area.Left + left, area.Top + top), the others every pitchX to the right and pitchY down while
// they start inside area (the last column and row may reach beyond it; the canvas clips). Column
// by column. Nothing when a pitch is not positive.
template <class Draw>
void ForEachTile(const TRect& area, int left, int top, int pitchX, int pitchY, int width,
                 int height, Draw&& draw) {
  if (pitchX <= 0 || pitchY <= 0) return;
  for (int x = area.Left + left; x < area.Right; x += pitchX)
    for (int y = area.Top + top; y < area.Bottom; y += pitchY)
      draw(TRect{x, y, x + width, y + height});
}

// Copies the source rectangle into the destination rectangle, scaled, leaving the destination
// unchanged where the mask bit is 1. The mask is read at the source coordinates.
bool MaskedStretchCopy(HDC dest, int x, int y, int width, int height, HDC source, int sourceX,
                       int sourceY, int sourceWidth, int sourceHeight, HDC mask);

}  // namespace gif2bmp
