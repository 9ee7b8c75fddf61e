#pragma once
// The GIF format named once: block introducers, extension labels, flag masks of the screen and
// image descriptors, the interlace passes, and the library's fixed message texts. Its 16-bit
// fields are little-endian: see platform/core/LittleEndian.h.

#include <cstdint>

namespace gif2bmp {

enum GIFVersion : uint8_t { versionUnknown = 0, version87a = 1, version89a = 2 };

// ---- block introducers (GIF89a sections 20, 23, 27)
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kBlockTerminator = 0x00;

// ---- extension labels
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// ---- logical screen descriptor, packed fields
constexpr uint8_t kScreenGlobalTable = 0x80;     // a global colour table follows
constexpr uint8_t kScreenResolutionMask = 0x70;  // colour resolution - 1, bits 4 to 6
constexpr uint8_t kScreenSorted = 0x08;          // the global table is sorted by use
constexpr uint8_t kTableSizeMask = 0x07;         // table holds 2 << (flags & 7) entries

// ---- image descriptor, packed fields
constexpr uint8_t kImageLocalTable = 0x80;  // a local colour table follows
constexpr uint8_t kImageInterlaced = 0x40;
constexpr uint8_t kImageSorted = 0x20;  // the local table is sorted by use
// The bits a frame without a local table keeps: interlace and the reserved bits.
constexpr uint8_t kImageKeepWithoutTable = 0x58;

// ---- graphic control extension, packed fields
constexpr uint8_t kControlTransparent = 0x01;
constexpr uint8_t kControlUserInput = 0x02;
constexpr uint8_t kControlDisposalMask = 0x1C;

// Number of entries of a colour table whose packed size field is flags & 7.
constexpr int TableEntries(uint8_t flags) { return 2 << (flags & kTableSizeMask); }

// ---- interlaced row order (GIF89a appendix E): rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...;
// 1, 3, 5, ...
constexpr int kInterlacePasses = 4;
constexpr int kInterlaceFirstRow[kInterlacePasses] = {0, 4, 2, 1};
constexpr int kInterlaceStep[kInterlacePasses] = {8, 8, 4, 2};

// ---- the library's fixed message texts
namespace GIFMessage {
inline constexpr const char* AnimationError = "Animation stopped by an error";
inline constexpr const char* CircularTableEntry = "Circular decoder table entry";
inline constexpr const char* ColorNotInTable = "Color not in color table";
inline constexpr const char* ColorTableEmpty = "Color table is empty";
inline constexpr const char* ColorTableOverflow = "Color table overflow";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* DIBAllocationFailed = "Failed to allocate memory for GIF DIB";
inline constexpr const char* ClipboardStoreFailed = "Failed to store GIF on clipboard";
inline constexpr const char* ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* ImageHasNoDIB = "Image has no DIB";
inline constexpr const char* ScreenHeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* ImageEmpty = "Image is empty";
inline constexpr const char* ScreenWidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* ExtensionLabelMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* InvalidSignature = "Invalid GIF signature";
inline constexpr const char* InvalidTrailer = "Invalid Image trailer";
inline constexpr const char* InvalidColorIndex = "Invalid color index";
inline constexpr const char* InvalidExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* InvalidDimensions = "Invalid image dimensions";
inline constexpr const char* InvalidPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* NoColorTable = "No global or local color table defined";
inline constexpr const char* ObjectTypeNotSupported = "Object type not supported for operation";
inline constexpr const char* OutOfResources = "Out of system resources";
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* ScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* UnknownBlockType = "Unknown GIF block type";
inline constexpr const char* UnknownExtensionType = "Unknown extension type";
inline constexpr const char* UnsupportedAppBlockSize =
    "Unsupported Application Extension block size";
inline constexpr const char* UnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* UnsupportedClipboardFormat = "Unsupported clipboard format";
inline constexpr const char* InvalidStreamOperation = "Invalid stream operation";
inline constexpr const char* InvalidReductionMethod = "Invalid reduction method";
// A picture whose colour reduction made nothing: no custom palette, or an unknown kind or dither.
inline constexpr const char* ReductionGaveNoPicture =
    "Color reduction gave no picture: check the reduction method, palette and dither kind";
// Refusals of the decode budget, completed with a width, a height and the limit ("2048 MiB"):
// pixels that would pass the bytes an image may hold at once.
inline constexpr const char* TooLargeFrames =
    "Image too large: %u x %u frames exceed the %s decode limit";
inline constexpr const char* TooLargeScreen =
    "Image too large: drawing its %u x %u screen exceeds the %s decode limit";
// Part of both refusals: a caller that lets the limit be raised recognises them by it.
inline constexpr const char* DecodeLimit = "decode limit";
// Progress captions.
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* Copying = "Copying...";
inline constexpr const char* Converting = "Converting...";
inline constexpr const char* Optimizing = "Optimizing...";
}  // namespace GIFMessage

}  // namespace gif2bmp
