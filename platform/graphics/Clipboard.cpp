/*
 * Keeps a clipboard inside the process: memory blocks named by their address, registered format
 * names and an ordered list of format and block pairs, all in one store. The free functions each
 * take the store's mutex, which is not recursive, so none may call another while holding it.
 * TClipboard builds on them, adding nested opening and one emptying per session before the first
 * addition. Assign turns a graphic into blocks on the clipboard, and AssignTo loads a picture from
 * the first format it supports.
 */
#include "platform/graphics/Clipboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/Picture.h"

namespace gif2bmp {

// A block's handle is the address of this struct. Size keeps the requested size, so it can be 0
// while Bytes holds one byte. OnClipboard means the clipboard owns the block, and GlobalFree then
// refuses it.
struct TGlobalBlock {
  std::unique_ptr<uint8_t[]> Bytes;  // at least one byte, so that a lock never answers null
  size_t Size = 0;
  int Locks = 0;
  bool OnClipboard = false;
};

namespace {

constexpr size_t kMaxBlockSize = 0x7FFFFFFF;
constexpr uint32_t kFirstRegisteredFormat = 0xC000;

// Blocks, formats and the clipboard's contents are shared by every thread of the process.
struct TClipboardStore {
  std::mutex Lock;
  std::unordered_set<const TGlobalBlock*> Blocks;
  std::vector<std::string> FormatNames;                // index i is format 0xC000 + i
  std::vector<std::pair<uint32_t, THandle>> Contents;  // in the order they were put there
  bool Open = false;
};

TClipboardStore& Store() {
  static auto* store = new TClipboardStore;  // never freed: blocks may outlive statics
  return *store;
}

// Compares the address without dereferencing it, so a handle that was already freed can be tested.
// The caller holds store.Lock.
bool IsLive(TClipboardStore& store, THandle block) {
  return block != nullptr && store.Blocks.count(block) != 0;
}

// The caller holds store.Lock and has dropped, or is about to drop, the entry in Contents that
// names the block.
void FreeBlock(TClipboardStore& store, THandle block) {
  store.Blocks.erase(block);
  delete block;
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which a signed char could give.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The palette of a CF_PALETTE block (owned by the caller), or null.
HPALETTE PaletteFromBlock(THandle block) {
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  if (bytes == nullptr) return nullptr;
  // The division drops a trailing partial entry: with 4-byte entries, 1026 bytes give 256.
  const size_t count = GlobalSize(block) / sizeof(TPaletteEntry);
  std::vector<TPaletteEntry> entries(count);
  if (count > 0) std::memcpy(entries.data(), bytes, count * sizeof(TPaletteEntry));
  GlobalUnlock(block);
  return CreatePalette(0x300, entries.data(), static_cast<int>(count));
}

// A CF_PALETTE block with the palette's entries, or null.
THandle PaletteToBlock(HPALETTE palette) {
  // Asking with a null buffer returns the number of entries without copying them.
  const unsigned count = GetPaletteEntries(palette, 0, 0, nullptr);
  if (count == 0) return nullptr;
  THandle block = GlobalAlloc(GHND, count * sizeof(TPaletteEntry));
  if (block == nullptr) return nullptr;
  GetPaletteEntries(palette, 0, count, static_cast<TPaletteEntry*>(GlobalLock(block)));
  GlobalUnlock(block);
  return block;
}

}  // namespace

// ---- global memory blocks

THandle GlobalAlloc(uint32_t /*flags*/, size_t size) {
  if (size > kMaxBlockSize) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto block = std::make_unique<TGlobalBlock>();
  // The nothrow form turns a failed allocation into an error code, and the trailing () zeroes the
  // bytes whatever flags were passed.
  block->Bytes.reset(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]());
  if (block->Bytes == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->Size = size;
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  store.Blocks.insert(block.get());
  // Ownership is released only after the insert, so if that throws, the unique_ptr still frees the
  // block.
  return block.release();
}

void* GlobalLock(THandle block) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  if (!IsLive(store, block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++block->Locks;
  return block->Bytes.get();
}

// True means locks remain. False means either that the last one is gone or that the handle is not
// live; only the second sets the last error.
bool GlobalUnlock(THandle block) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  if (!IsLive(store, block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (block->Locks > 0) --block->Locks;
  return block->Locks > 0;
}

size_t GlobalSize(THandle block) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  return IsLive(store, block) ? block->Size : 0;
}

// Null reports success; getting the same handle back reports failure.
THandle GlobalFree(THandle block) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  if (!IsLive(store, block) || block->OnClipboard) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  FreeBlock(store, block);
  return nullptr;
}

// ---- clipboard formats and data

uint32_t RegisterClipboardFormat(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  const std::string key = Lower(name);
  for (size_t i = 0; i < store.FormatNames.size(); ++i)
    if (Lower(store.FormatNames[i]) == key)
      return kFirstRegisteredFormat + static_cast<uint32_t>(i);
  store.FormatNames.push_back(name);
  return kFirstRegisteredFormat + static_cast<uint32_t>(store.FormatNames.size() - 1);
}

std::string GetClipboardFormatName(uint32_t format) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller
  // formats.
  if (format < kFirstRegisteredFormat ||
      format - kFirstRegisteredFormat >= store.FormatNames.size())
    return std::string();
  return store.FormatNames[format - kFirstRegisteredFormat];
}

bool OpenClipboard() {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  // There is one flag for the whole process, so a second opening fails even on the same thread.
  // TClipboard counts its nested openings to avoid this.
  if (store.Open) return false;
  store.Open = true;
  return true;
}

bool CloseClipboard() {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  const bool wasOpen = store.Open;
  store.Open = false;
  return wasOpen;
}

bool EmptyClipboard() {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  if (!store.Open) return false;
  for (auto& [format, block] : store.Contents) FreeBlock(store, block);
  store.Contents.clear();
  return true;
}

THandle SetClipboardData(uint32_t format, THandle data) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  // IsLive must come before the read of data->OnClipboard, which dereferences the handle. Refusing
  // a block already on the clipboard keeps it from being listed, and later freed, twice. On
  // failure the block stays the caller's.
  if (!store.Open || format == 0 || !IsLive(store, data) || data->OnClipboard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  data->OnClipboard = true;
  // A format already present keeps its place in the list; only its block is exchanged and the old
  // one freed.
  for (auto& [held, block] : store.Contents)
    if (held == format) {
      FreeBlock(store, block);
      block = data;
      return data;
    }
  store.Contents.emplace_back(format, data);
  return data;
}

// The block stays the clipboard's: the caller must not free it, and emptying the clipboard or
// replacing the format ends its life. No opening is required.
THandle GetClipboardData(uint32_t format) {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  for (const auto& [held, block] : store.Contents)
    if (held == format) return block;
  return nullptr;
}

bool IsClipboardFormatAvailable(uint32_t format) { return GetClipboardData(format) != nullptr; }

// ---- TClipboard

void TClipboard::Open() {
  // Only the outermost call opens the clipboard and starts a new session, in which the next
  // addition may empty it again.
  if (OpenRefCount_ == 0) {
    if (!OpenClipboard()) throw EClipboardException("Cannot open clipboard");
    Emptied_ = false;
  }
  ++OpenRefCount_;
}

void TClipboard::Close() {
  if (OpenRefCount_ == 0) return;
  if (--OpenRefCount_ == 0) CloseClipboard();
}

// Two SetAsHandle calls inside one outer Open leave both formats, as only the first empties the
// clipboard. Without the outer Open, each call is its own session and the second wipes out the
// first.
void TClipboard::Adding() {
  if (OpenRefCount_ != 0 && !Emptied_) {
    EmptyClipboard();
    Emptied_ = true;
  }
}

void TClipboard::Clear() {
  Open();
  EmptyClipboard();
  Close();
}

bool TClipboard::HasFormat(uint32_t format) const { return IsClipboardFormatAvailable(format); }

// On success the clipboard owns value; if this throws, the caller still does.
void TClipboard::SetAsHandle(uint32_t format, THandle value) {
  Open();
  try {
    Adding();
    if (SetClipboardData(format, value) == nullptr)
      throw EClipboardException("Cannot set clipboard data");
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

THandle TClipboard::GetAsHandle(uint32_t format) const { return GetClipboardData(format); }

void TClipboard::Assign(TGraphic& graphic) {
  // This opening spans the whole method, so the nested one in SetAsHandle joins the session and
  // the palette lands beside the graphic's data.
  Open();
  uint32_t format = 0;
  THandle data = nullptr;
  HPALETTE palette = nullptr;
  try {
    Adding();
    graphic.SaveToClipboardFormat(format, data, palette);
    // A graphic with nothing to offer (an empty one) leaves data null.
    if (data != nullptr) {
      SetAsHandle(format, data);
      // The clipboard owns the block now, so the handler below must not free it.
      data = nullptr;
    }
    if (palette != nullptr) {
      THandle block = PaletteToBlock(palette);
      // A palette that cannot be stored is dropped without an error, leaving the graphic's data in
      // place.
      if (block != nullptr && SetClipboardData(CF_PALETTE, block) == nullptr) GlobalFree(block);
    }
  } catch (...) {
    if (data != nullptr) GlobalFree(data);
    if (palette != nullptr) DeleteObject(palette);
    Close();
    throw;
  }
  if (palette != nullptr) DeleteObject(palette);
  Close();
}

void TClipboard::AssignTo(TPicture& picture) {
  Open();
  HPALETTE palette = nullptr;
  try {
    // Formats are tried in the order they were put there, so the first supported one wins.
    for (int i = 0; i < FormatCount(); ++i) {
      const uint32_t format = Formats(i);
      if (!TPicture::SupportsClipboardFormat(format)) continue;
      // The palette made here is a temporary copy, deleted on both the normal and the failing
      // path.
      if (THandle paletteBlock = GetClipboardData(CF_PALETTE))
        palette = PaletteFromBlock(paletteBlock);
      picture.LoadFromClipboardFormat(format, GetClipboardData(format), palette);
      if (palette != nullptr) DeleteObject(palette);
      Close();
      return;
    }
    // Thrown inside the try so that the handler closes the clipboard.
    throw EInvalidGraphic("Unsupported clipboard format");
  } catch (...) {
    if (palette != nullptr) DeleteObject(palette);
    Close();
    throw;
  }
}

int TClipboard::FormatCount() const {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  return static_cast<int>(store.Contents.size());
}

uint32_t TClipboard::Formats(int index) const {
  TClipboardStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  // The check and the read share one lock, so the list cannot shrink between them.
  if (index < 0 || static_cast<size_t>(index) >= store.Contents.size()) RaiseListIndexError(index);
  return store.Contents[static_cast<size_t>(index)].first;
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace gif2bmp
