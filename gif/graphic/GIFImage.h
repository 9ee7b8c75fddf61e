#pragma once
// TGIFImage: the graphic that holds one GIF document (header, global colour table, frames), its
// drawing settings and events, the bitmap of the logical screen, and the warning dispatch of
// every item in the document.
// Like everything the library installs, it lives in namespace gif2bmp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gif/color/ColorKinds.h"
#include "gif/encode/GIFCompression.h"
#include "gif/frames/GIFFrameOwner.h"
#include "gif/model/GIFItem.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphic.h"
#include "platform/threads/ThreadList.h"

namespace gif2bmp {

struct TGIFLayout;

class TGIFHeader;
class TGIFPainter;
class TGIFImageList;
class TGIFSubImage;

// Draw options (DrawFlagSet): bits 0 to 10; the other bits carry no meaning.
using DrawFlagSet = uint16_t;
constexpr DrawFlagSet drawThreaded = 0x0001;
constexpr DrawFlagSet drawTransparent = 0x0002;
constexpr DrawFlagSet drawAnimate = 0x0004;
constexpr DrawFlagSet drawLoop = 0x0008;
constexpr DrawFlagSet drawLoopForever = 0x0010;
constexpr DrawFlagSet drawValidateDC = 0x0020;
constexpr DrawFlagSet drawDirect = 0x0040;
constexpr DrawFlagSet drawEraseEachLoop = 0x0080;
constexpr DrawFlagSet drawTile = 0x0100;
constexpr DrawFlagSet drawDither = 0x0200;
constexpr DrawFlagSet drawAutoDither = 0x0400;
constexpr DrawFlagSet kDefaultDrawFlags = 0x068F;

using TGIFWarning =
    std::function<void(TObject* sender, WarningSeverity severity, const std::string& message)>;

// The screen has at most 8 bits per pixel; measured once at program start.
extern bool DisplayNeedsDither;
// The clipboard format registered under the name "GIF Image" at program start.
extern uint32_t GIFClipboardFormat;

// The decode budget new images start with (kStandardDecodeBudget, DefaultDecodeBudget) is declared
// with the frames' owner, gif/frames/GIFFrameOwner.h.
// Program start: registers TGIFImage for the extension "GIF" and the "GIF Image" clipboard format
// with the picture container and measures the display depth. Program end: undoes it and frees
// the extension registries.
void GIFImageStartup();
void GIFImageShutdown();

class TGIFImage : public TGraphic, public TGIFFrameOwner {
 public:
  TGIFImage();
  ~TGIFImage() override;
  std::string ClassName() const override { return "TGIFImage"; }
  static TGraphicClass StaticClass();
  TGraphicClass GraphicClass() const override { return StaticClass(); }

  // Empties the image: no frames, an empty global table, a 0×0 screen.
  void Reset();
  bool IsEmpty() const;
  bool Empty() const override { return IsEmpty(); }
  bool SameGraphic(TGraphic& other) override { return &other == this; }

  // Reads a whole GIF. On an error the stream is set back to where loading began and the frames
  // read so far stay.
  void LoadFromStream(TStream& stream) override;
  // Writes header, frames and trailer; "Unsupported GIF version" when there are no frames.
  void SaveToStream(TStream& stream) override;
  // The image's data as a form stores it: the GIF file, written with SaveToStream.
  void WriteGraphicData(TStream& stream) override { SaveToStream(stream); }
  // Widens the logical screen so that it holds every frame (no warning, no notification).
  void GrowScreenToFrames();

  TGIFHeader* GIFHeader() const override { return Header_.get(); }
  TGIFImageList* Frames() const override { return Images_.get(); }
  int FrameCount() const override;
  TGIFFrameItem* FrameItem(int index) const override;
  GIFCompression FrameEncoder() const override { return SaveEncoder; }
  bool IsPaletteModified() const override { return PaletteModified; }
  void SetPaletteModified(bool modified) override { PaletteModified = modified; }

  // The decode budget: bytes of decoded pixels the image may hold at once. Charged with each
  // frame's index buffer (1 byte per pixel) while it exists, and checked before drawing with what
  // the draw makes: the frames' 8-bit bitmaps (1 byte per pixel) with the masks of transparent
  // ones (1 bit per pixel) and the 32-bit buffers of the screen (4 bytes per pixel each). Whatever
  // would pass it is refused before it is allocated, with GIFException "Image too large: ... decode
  // limit". New images take DefaultDecodeBudget; AssignFrom copies it. A new value applies from the
  // next allocation or draw on.
  uint64_t DecodeBudget() const override { return DecodeBudget_; }
  void SetDecodeBudget(uint64_t bytes) { DecodeBudget_ = bytes; }
  // Bytes of the frames' index buffers the image holds now.
  uint64_t HeldPixelBytes() const { return HeldPixelBytes_; }
  void ChargePixels(uint64_t bytes, int width, int height) override;
  void RefundPixels(uint64_t bytes) override;
  // RenderFramesOnLoad: frames loaded from then on render their bitmaps as soon as they are read,
  // each refused ("Image too large: ... decode limit") before it is made when it would pass the
  // budget together with the index buffers and the bitmaps rendered before it since the last
  // Reset (which every LoadFromStream begins with).
  bool RendersFramesOnLoad() const override { return RenderFramesOnLoad; }
  void ChargeLoadRendering(uint64_t bytes, int width, int height) override;
  // Raises the budget's refusal when drawing the image onto its logical screen with the current
  // draw options would pass the decode budget, counting targetScreens more 32-bit buffers of the
  // screen's size that the caller makes to draw on (the window's image control). RenderTo,
  // LaunchPainter and AcquireBitmap make the same check on their own before they make anything.
  void CheckDrawBudget(int targetScreens = 0) const;

  // What a draw makes besides the index buffers, in bytes (what the decode budget is checked
  // against): the bitmap of frame index as rendering makes it; what a painter with flags on a
  // width x height rectangle holds (every frame's bitmap and its buffers); and what RenderTo on
  // rect makes when nothing has been drawn yet.
  uint64_t FrameBitmapBytes(int index) const;
  uint64_t PainterBytes(DrawFlagSet flags, int width, int height) const;
  uint64_t RenderBytes(const TRect& rect) const;
  // What this image would hold, with its draw flags and still frame as they are, once it had
  // loaded the file of layout (read by a TGIFFrameReader, without decoding) and passed
  // CheckDrawBudget(targetScreens): the index buffers of every frame and the draw's bytes. A
  // load of that file, or that check, is refused exactly when this passes DecodeBudget().
  // With OneFrameAtATime, the same for a player that holds one frame's indices and bitmap at a
  // time (the largest) beside the same screens and buffers: what the file's frame and screen
  // sizes ask, whatever its length.
  enum class TLayoutHold : uint8_t { WholeFile, OneFrameAtATime };
  uint64_t LayoutDrawBytes(const TGIFLayout& layout, int targetScreens,
                           TLayoutHold hold = TLayoutHold::WholeFile) const;

  // Hands a warning to OnWarningMessage when it is assigned; otherwise drops it.
  void DispatchWarning(TObject* sender, WarningSeverity severity,
                       const std::string& message) override;
  // The progress notification of the graphic base.
  void ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                      const TRect& rect, const std::string& message) override {
    Progress(sender, stage, percent, redrawNow, rect, message);
  }
  // Marks the image modified and calls OnChange.
  void NotifyChanged() override { Changed(this); }

  // The highest RequiredVersion among the frames; versionUnknown without frames.
  GIFVersion RequiredVersion() const override;
  int ResolutionBits() const override;
  int IndexBits() const override;
  TColor BackgroundRGB();

  int LogicalWidth() const override;
  int LogicalHeight() const override;
  // Refuse a size that would cut off a frame ("Image width too small for contained frames").
  void SetLogicalWidth(int value) override;
  void SetLogicalHeight(int value) override;
  int Width() const override { return LogicalWidth(); }
  int Height() const override { return LogicalHeight(); }
  void SetWidth(int width) override { SetLogicalWidth(width); }
  void SetHeight(int height) override { SetLogicalHeight(height); }

  // The palette of the whole image (owned by the image): the screen bitmap's, the cached one, the
  // web palette when dithering, one made from the global table, or the first frame's.
  HPALETTE PaletteHandle() override;
  // Takes ownership of the palette (deleting the previous one); nullptr drops it.
  void SetPaletteHandle(HPALETTE palette) override;
  HPALETTE Palette() const override { return const_cast<TGIFImage*>(this)->PaletteHandle(); }
  void SetPalette(HPALETTE palette) override { SetPaletteHandle(CopyPalette(palette)); }

  // drawDither is set and either drawAutoDither is clear or the display needs dithering.
  bool WantsDither() const override;
  // ReductionMethod, DitherKind and ReductionDepth.
  TImportReduction ImportReduction() const override {
    return {ReductionMethod, DitherKind, static_cast<int32_t>(ReductionDepth)};
  }
  // KeepLoadedCode: frames loaded from then on keep their image data as read, so that a save
  // writes it again wherever it is shorter than a new encoding and still holds their pixels.
  bool KeepsLoadedCode() const override { return KeepLoadedCode; }

  DrawFlagSet DrawFlags() const { return DrawFlags_; }
  // New options stop the main painter, drop every rendering and notify.
  void SetDrawFlags(DrawFlagSet options);
  void SetAnimated(bool on);
  // Throws away everything rendered under the old options; a single frame's colours move to an
  // empty global table.
  void DropRenderings();

  // Adds a frame (the image takes it over) or a graphic imported as a new frame; the new index.
  int AddFrame(TPersistent* source);
  void AssignFrom(const TPersistent* source) override;
  // A bitmap destination takes a copy of the still picture of the image.
  void CopyTo(TPersistent* dest) const override;

  // The logical screen as a bitmap showing the first frame; none for an empty image.
  TBitmap* AcquireBitmap();
  // The screen bitmap, made of the screen's size when there is none (pixels not initialised).
  TBitmap* PrepareBitmap();
  void ReleaseBitmap();
  TBitmap* ScreenBitmap() const { return ScreenBitmap_.get(); }

  // Draws the image into rect of the canvas. A still image (one frame, or drawAnimate clear) is
  // drawn at once. An animation starts the main painter on the screen bitmap (a copy of what
  // rect of the canvas shows), returns once its first frame is there, and later calls copy the
  // screen bitmap; with drawDirect the painter paints onto the canvas itself, which must then
  // outlive it. Main thread only.
  void Draw(TCanvas& canvas, const TRect& rect) override { RenderTo(canvas, rect); }
  void RenderTo(TCanvas& canvas, const TRect& rect);

  // Creates and registers a painter of this image on rect of canvas (slot, when given, refers to
  // it until it retires) and copies the paint handlers into it. A threaded painter is returned
  // suspended, for the caller to Launch; a non-threaded one plays the whole animation here and
  // nullptr is returned (so also for an empty image or rectangle). A one-frame image is never
  // animated nor threaded.
  TGIFPainter* LaunchPainter(TGIFPainter** slot, TCanvas& canvas, DrawFlagSet flags,
                             const TRect& rect);
  // Stops MainPainter, waits until it has retired (serving the main-thread queue meanwhile),
  // then releases the screen bitmap.
  void StopMainPainter();
  // Stops every painter, waits until the threaded ones have retired, then releases the screen
  // bitmap. A painter whose handler is running further up the main thread's stack cannot end
  // before that handler returns: it is stopped but not waited for.
  void HaltPainters();
  // Stretches the bitmap into rect, or repeats it at its natural size across rect (drawTile).
  void PaintTiles(TCanvas& canvas, const TRect& rect, TBitmap* bitmap);
  // The painters launched for this image that have not yet retired (not owned). The lock is
  // re-entrant: painters retire on the main thread, possibly while the main thread holds it.
  TThreadList<TGIFPainter*>& PainterRegistry() { return Life_->Registry; }
  // The painter started by RenderTo, or none (not owned).
  TGIFPainter* MainPainter() const { return MainPainter_; }

  void SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette) override;
  void LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette) override;

  ReductionKind ReductionMethod = reduceNetscape;
  uint32_t ReductionDepth = 8;
  DitherAlgorithm DitherKind = ditherNearest;
  GIFCompression SaveEncoder = compressLZW;
  bool KeepLoadedCode = false;
  // New images take the process-wide setting.
  bool RenderFramesOnLoad = gif2bmp::RenderFramesOnLoad;
  uint8_t PainterPriority = 3;
  int PlaybackSpeed = 100;
  int StillFrame = -1;
  TColor BackdropColor = clNone;
  bool InDraw = false;
  TGIFWarning OnWarningMessage;
  TNotifyEvent OnPaintBegin;
  TNotifyEvent OnFramePaint;
  TNotifyEvent OnFramePainted;
  TNotifyEvent OnLoopRestart;
  TNotifyEvent OnPaintEnd;

 private:
  std::unique_ptr<TGIFHeader> Header_;
  std::unique_ptr<TGIFImageList> Images_;
  std::unique_ptr<TBitmap> ScreenBitmap_;
  // A handler may destroy the image while a call of it further up the main thread's stack waits
  // (RenderTo, a painter playing inside LaunchPainter, the loops that stop painters). Such a call
  // holds a copy of Life_ and touches nothing of the image once the destructor has cleared Alive;
  // the painter registry lives here, so that a lock of it taken before the image went can still
  // be released.
  struct TLife {
    std::atomic<bool> Alive{true};
    TThreadList<TGIFPainter*> Registry;
  };
  std::shared_ptr<TLife> Life_ = std::make_shared<TLife>();
  // Written by the painter itself (construction, Retire), on the main thread.
  TGIFPainter* MainPainter_ = nullptr;
  TPaletteOwner Palette_;
  DrawFlagSet DrawFlags_ = kDefaultDrawFlags;
  bool InPaletteQuery_ = false;
  uint64_t DecodeBudget_ = DefaultDecodeBudget;
  uint64_t HeldPixelBytes_ = 0;
  uint64_t LoadRenderedBytes_ = 0;  // the bitmaps rendered on load since the last Reset

  // Raises the refusal for drawing when drawBytes would pass the budget with the index buffers.
  void CheckDrawBytes(uint64_t drawBytes) const;
};

}  // namespace gif2bmp
