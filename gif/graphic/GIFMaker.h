#pragma once
// TGIFMaker: pictures (bitmaps, icons, 32-bit pixels) and the frames of other GIFs made into one
// optimised GIF, in the order added: colour reduction, the optimiser's passes and an encoder,
// written to a stream or through a temporary file renamed over the target.
// Like everything the library installs, it lives in namespace gif2bmp.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gif/color/ColorKinds.h"
#include "gif/color/QualityPalette.h"
#include "gif/encode/GIFCompression.h"
#include "gif/graphic/GIFOptimize.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"

namespace gif2bmp {

class TGIFImage;
class TGraphic;
class TStream;

// Where the palette of reduced pictures comes from: one octree over every picture, written once
// as the global table; or each picture quantised on its own.
enum class TPaletteScope : uint8_t { Shared, PerFrame };

struct TGIFMakeOptions {
  // The reduction of true-colour pictures (indexed bitmaps keep their indices and colours);
  // reduceNone keeps their colours, and a picture of more than 256 then fails. reduceQuality:
  // the palette of TQualityPaletteBuilder (QualityPalette.h).
  ReductionKind Reduction = reduceQuality;
  // Colours of a quantised palette: 2 to 256; reduceQuantize rounds up to a power of two,
  // reduceQuality takes at most this many.
  int Colors = 256;
  // Shared: one palette over every picture (with reduceQuantize and reduceQuality); PerFrame:
  // each picture quantised on its own. reduceQuantizeWindows always quantises each picture on its
  // own.
  TPaletteScope Palette = TPaletteScope::Shared;
  // ditherStable dithers reduceQuality's pictures; with any other reduction it is
  // ditherFloydSteinberg.
  DitherAlgorithm Dither = ditherStable;
  // reduceQuality's fidelity, 1 (smallest file) to 100 (closest to the pictures; clamped): the
  // stable dither's damping and the smallest error it spreads, and below kDefaultQuality fewer
  // colours (QualityColors).
  int Quality = kDefaultQuality;
  // The optimiser's passes; 0 writes the frames as they are made. Once a picture is reduced with
  // reduceQuality, the merge is optimizeMergeSampled's.
  OptimizeOptions Optimize = optimizeAll;
  GIFCompression Encoder = compressLZW;
  // The loop extension's count as stored (0: for ever), on the first frame; none: no loop
  // extension.
  std::optional<uint16_t> Loop = 0;
  // When set and a GIF was added, the first GIF's looping replaces Loop: the count of its first
  // loop extension, or none when it has none (an animation that played once still does). The
  // loop extensions of the GIFs added are dropped either way.
  bool LoopFromGifInput = true;
  // The decode budget (bytes) of the GIFs read and of the GIF made; none: DefaultDecodeBudget as
  // it is when the maker is made.
  std::optional<uint64_t> DecodeBudget;
};

// The colour bits that hold colors colours (1 to 8).
int ColorBitsFor(int colors);

// The steps of Make and of a save, as the progress callback names them.
enum class TGIFMakeStage : uint8_t {
  Palette,     // the shared palette's pass over the pictures: input done of total
  Reading,     // every input read, reduced and added as frames: input done of total
  Optimizing,  // the optimiser's passes (done = total = 0)
  Writing,     // the GIF written (done = total = 0)
};

// Called at the start of each input of a pass and before each later step; answers false to
// cancel, which makes the call that reported it raise EAbort (what is left: see Make).
using TGIFMakeProgress = std::function<bool(TGIFMakeStage stage, int done, int total)>;

// How SaveToFile replaces its file: write(path) writes the whole GIF into the file at path; the
// function answers once fileName holds it, or raises and leaves fileName as it was.
using TGIFWriteThrough = std::function<void(
    const std::string& fileName, const std::function<void(const std::string& path)>& write)>;

// SaveToFile's own way: write(path) into a new file beside fileName (TTemporaryFile, with
// fileName's permissions or those of a new file), renamed over fileName once written; removed on
// a failure. A program that wants the temporary file removed on an interrupt too passes
// TOnInterrupt::RemoveFile, which installs signal handlers meanwhile (the maker never does).
// Raises EFCreateError "cannot create a file in FOLDER: why" and EWriteError "cannot replace it:
// why", and whatever write raises.
void WriteThroughTemporary(const std::string& fileName,
                           const std::function<void(const std::string& path)>& write,
                           TOnInterrupt onInterrupt = TOnInterrupt::Leave);

// A failure that concerns one of the maker's inputs, raised by Make: the input's index (in the
// order added) and the file it was added from (empty for one added from memory). Its message is
// the failure's own; Cause rethrows it, to tell its kind (EGIFDecodeBudget, GIFException, ...).
class EGIFMakerInput : public Exception {
 public:
  EGIFMakerInput(int input, std::string file, std::string message, std::exception_ptr cause)
      : Exception(std::move(message)), Input(input), File(std::move(file)), Cause(cause) {}
  int Input;
  std::string File;
  std::exception_ptr Cause;
};

// The byte order of 32-bit pixels handed to AddPixels.
enum class TPixelOrder : uint8_t { Rgba, Bgra };

// Makes one GIF of its inputs. Each picture becomes one frame at the top left of the logical
// screen with disposal "keep" (a smaller picture leaves the one before it showing around it);
// each GIF gives all its frames with their own positions, timing, transparency and disposal; the
// screen grows to hold every input. True-colour pictures are reduced as the options say (a shared
// palette keeps one entry free for the merge from 16 colours up; where a picture has the colours
// of the one before it, its frame keeps that frame's indices); frames whose tables are alike
// draw with one global table; then the optimiser runs. GIF frames the optimiser leaves as they
// were keep their compressed data where that is shorter than a new encoding.
//
// Inputs are only recorded when added; Make reads and reduces them in order, holding at most a
// bounded amount of pictures between its passes (files are read again past it). A maker belongs
// to the thread that uses it (it reduces a large batch in two parts on a second thread of its
// own).
class TGIFMaker {
 public:
  // Raises GIFException "Invalid reduction method" for reduceCustomPalette (the maker takes no
  // palette of the caller's) and for a reduction or dither past the last (reduceQuality,
  // ditherStable).
  explicit TGIFMaker(const TGIFMakeOptions& options = {});
  ~TGIFMaker();
  TGIFMaker(const TGIFMaker&) = delete;
  TGIFMaker& operator=(const TGIFMaker&) = delete;

  // A picture shown for delay hundredths of a second; the maker keeps a copy. A bitmap's
  // transparency (its transparent colour, or alpha 0) and an icon's mask become transparent
  // pixels; any other graphic is added as the TBitmap it assigns to (a TGIFImage: its still
  // picture; EConvertError where there is none). Raises EInvalidGraphic "the picture is empty"
  // for an empty one.
  void AddPicture(const TGraphic& picture, uint16_t delay);
  // A picture of width x height 32-bit pixels in the order given, rows top down, stride bytes
  // from the start of one row to the next (pixels holds them all); alpha 0 is transparent, any
  // other alpha opaque. The pixels are copied. Raises EInvalidGraphic for a size not above 0.
  void AddPixels(const uint8_t* pixels, int width, int height, ptrdiff_t stride, TPixelOrder order,
                 uint16_t delay);
  // Every frame of the GIF, copied (an empty frame, which shows nothing, is left out; a frame
  // that drew with the global table takes a copy of it).
  void AddGIF(const TGIFImage& gif);
  // A file by its first bytes: a BMP, ICO (its largest image), PNG or JPEG file is a picture of
  // delay, a GIF gives its frames (as AddGIF). Only its first bytes are read here; Make reads it
  // (within the platform's PictureMemoryLimit). Raises EInvalidGraphic "not a BMP, ICO, GIF, PNG
  // or JPEG file", or the stream's error.
  void AddFile(const std::string& fileName, uint16_t delay);
  int InputCount() const;

  // Progress of Make and of the saves, with a way to cancel; none by default.
  TGIFMakeProgress OnProgress;
  // Warnings, such as a transparent picture whose table has no entry left for transparency.
  std::function<void(const std::string& message)> OnWarning;

  // Makes the GIF from the inputs added; once: a later call answers the same image, and inputs
  // can no longer be added. The image is owned by the maker. Raises EGIFMakerInput for a failure
  // of an input, EInvalidGraphicOperation "no frame to write" without frames, EAbort when
  // cancelled, and the optimiser's errors. A Make that failed or was cancelled leaves the maker
  // spent: every later Make, save or add raises EInvalidGraphicOperation "the GIF could not be
  // made". (A save that fails or is cancelled after Make leaves the GIF made, to be saved again.)
  TGIFImage& Make();
  // Make, then the GIF written at the stream's position.
  void SaveToStream(TStream& stream);
  // Make, then the GIF written to fileName through writeThrough (none: WriteThroughTemporary):
  // fileName is only ever replaced whole.
  void SaveToFile(const std::string& fileName, const TGIFWriteThrough& writeThrough = {});

 private:
  class TImpl;
  std::unique_ptr<TImpl> Impl_;
};

}  // namespace gif2bmp
