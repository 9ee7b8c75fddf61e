#pragma once
// The process clipboard and the global memory blocks that carry its data: formats registered by
// name, blocks allocated, locked and freed, and TClipboard, which puts graphics on it and back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/core/Persistent.h"

namespace gif2bmp {

class TGraphic;
class TPicture;

// ---- global memory blocks

struct TGlobalBlock;
// A block of bytes; null is no block. Whoever allocates a block owns it until it is handed to the
// clipboard (SetClipboardData), which owns it from then on and frees it when it is replaced or
// the clipboard is emptied.
using THandle = TGlobalBlock*;

constexpr uint32_t GMEM_FIXED = 0x0000;
constexpr uint32_t GMEM_MOVEABLE = 0x0002;
constexpr uint32_t GMEM_ZEROINIT = 0x0040;
constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A zeroed block of size bytes (any flags; blocks never move here). Null, with the last error
// set, when the size exceeds 2^31 - 1 bytes or the memory cannot be had.
THandle GlobalAlloc(uint32_t flags, size_t size);
// The block's bytes (never null for a live block, even of size 0); counts the locks. Null for a
// bad handle.
void* GlobalLock(THandle block);
// True while the block is still locked after this call, false when the count reached 0 or the
// handle is bad.
bool GlobalUnlock(THandle block);
// The size asked for at allocation; 0 for a bad handle.
size_t GlobalSize(THandle block);
// Null when the block was freed; the handle itself when it is bad or belongs to the clipboard.
THandle GlobalFree(THandle block);

// ---- clipboard formats and data

constexpr uint32_t CF_TEXT = 1;
// A bitmap: the block holds the bitmap as a BMP file image.
constexpr uint32_t CF_BITMAP = 2;
// A palette: the block holds the entries, 4 bytes each (red, green, blue, flags).
constexpr uint32_t CF_PALETTE = 9;

// The format registered under name (case-insensitive, as the system's names are): the same id
// for the same name, ids counted from 0xC000. 0 for an empty name.
uint32_t RegisterClipboardFormat(const std::string& name);
// The name of a registered format; empty for the predefined formats and unknown ids.
std::string GetClipboardFormatName(uint32_t format);

// One opener at a time: false when the clipboard is already open.
bool OpenClipboard();
bool CloseClipboard();
// The clipboard must be open: frees every block on it.
bool EmptyClipboard();
// The clipboard must be open. It takes ownership of data and frees any block it held for the
// format. Answers data, or null (the caller keeps the block) when the clipboard is not open or
// the handle is bad.
THandle SetClipboardData(uint32_t format, THandle data);
// The block of the format, owned by the clipboard; null when it is not there.
THandle GetClipboardData(uint32_t format);
bool IsClipboardFormatAvailable(uint32_t format);

class EClipboardException : public Exception {
 public:
  using Exception::Exception;
};

// The process clipboard as an object. Opens nest; the first change after the outermost Open
// empties the clipboard, so that everything put on it within one Open/Close belongs together.
// For the main thread: the object keeps no lock of its own.
class TClipboard : public TObject {
 public:
  std::string ClassName() const override { return "TClipboard"; }

  // Raises EClipboardException "Cannot open clipboard" when another opener holds it.
  void Open();
  void Close();
  void Clear();
  bool HasFormat(uint32_t format) const;
  // The clipboard takes ownership of value; when it refuses, EClipboardException "Cannot set
  // clipboard data" is raised and the block stays the caller's.
  void SetAsHandle(uint32_t format, THandle value);
  // Owned by the clipboard, valid until the clipboard changes; null when it is not there.
  THandle GetAsHandle(uint32_t format) const;

  // Puts the graphic's clipboard form on the clipboard (and its palette as CF_PALETTE).
  void Assign(TGraphic& graphic);
  // Loads the picture from the first format on the clipboard that TPicture has a class for;
  // EInvalidGraphic "Unsupported clipboard format" when there is none.
  void AssignTo(TPicture& picture);

  // The formats on the clipboard in the order they were put there.
  int FormatCount() const;
  uint32_t Formats(int index) const;

 private:
  void Adding();

  int OpenRefCount_ = 0;
  bool Emptied_ = false;
};

// The one clipboard object of the process.
TClipboard& Clipboard();

}  // namespace gif2bmp
