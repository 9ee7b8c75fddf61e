/*
 * Emulates a subset of the Windows GDI in memory: bitmaps, palettes and device contexts are heap
 * objects whose addresses serve as handles. The base constructor and destructor enter and remove
 * each address in a locked registry, which calls such as DeleteObject and SelectObject consult
 * before they read a handle. A device context points to one bitmap and one palette without owning
 * them, and a non-stock bitmap selected into a memory DC points back to it, which blocks a second
 * selection and its deletion. Pixel calls go from the DC to its bitmap's rows and through the
 * pixelrows helpers. Many failures return null, 0 or false and leave a per-thread error code that
 * RaiseLastGdiError can turn into an exception.
 */
#include "platform/graphics/Gdi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/core/Exceptions.h"

namespace gif2bmp {

namespace {

// A set of object addresses in one array (open addressing, linear probing, at most half full):
// each look-up, insertion or removal reads one or two cache lines, also with hundreds of
// thousands of objects alive (an animation keeps a bitmap, a palette and a mask per frame).
class TAddressSet {
 public:
  // The search ends at the object or at the first empty slot. Half the slots at least stay empty,
  // so the loop cannot run forever.
  bool Contains(const TGdiObject* object) const {
    if (Slots_.empty()) return false;
    for (size_t i = Home(object);; i = Next(i)) {
      if (Slots_[i] == object) return true;
      if (Slots_[i] == nullptr) return false;
    }
  }
  // Room is made before the search, so the probe below is sure to meet an empty slot. The first
  // insertion makes 64 slots; with 32 objects held, the next one gives 2 * 33 = 66 > 64 and
  // doubles them to 128. Inserting an address twice leaves one entry.
  void Insert(const TGdiObject* object) {
    if (2 * (Count_ + 1) > Slots_.size()) Grow();
    size_t i = Home(object);
    while (Slots_[i] != nullptr) {
      if (Slots_[i] == object) return;
      i = Next(i);
    }
    Slots_[i] = object;
    ++Count_;
  }
  // Simply emptying the slot would cut a run of probes in two and hide the entries behind it, so
  // the gap is closed by moving entries back. An absent address changes nothing.
  void Erase(const TGdiObject* object) {
    if (Slots_.empty()) return;
    size_t hole = Home(object);
    while (Slots_[hole] != object) {
      if (Slots_[hole] == nullptr) return;
      hole = Next(hole);
    }
    // Moves back each later entry of the run that may take the hole (its home is not between
    // the hole and itself), so that every search still reaches what it looks for.
    for (size_t i = Next(hole); Slots_[i] != nullptr; i = Next(i)) {
      const size_t home = Home(Slots_[i]);
      // The second form serves a run that wraps past the end of the array. With 64 slots, hole 62
      // and i 1, an entry whose home is 63 stays, since its search starts after the hole; one
      // whose home is 62 must move, since its search would stop at the hole.
      const bool reachable = hole < i ? home > hole && home <= i : home > hole || home <= i;
      if (reachable) continue;
      Slots_[hole] = Slots_[i];
      hole = i;
    }
    Slots_[hole] = nullptr;
    --Count_;
  }

 private:
  size_t Home(const TGdiObject* object) const {
    // Fibonacci hashing of the address, whose low bits vary little between allocations.
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
    // The top bits of the product select the slot: with 64 slots Shift_ is 58, which leaves 6
    // bits, 0 to 63. While there are no slots Shift_ is 64, too large a shift for a 64-bit value,
    // so callers must check for an empty table or grow it first.
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> Shift_);
  }
  // Wraps by masking, which works because the slot count is a power of two.
  size_t Next(size_t i) const { return (i + 1) & (Slots_.size() - 1); }
  // Every address is placed afresh, because its home depends on the slot count. Shift_ must be set
  // before the first Insert, and Count_ restarts at 0 because Insert counts the entries again.
  // Those insertions cannot grow the table once more, as it has just doubled.
  void Grow() {
    std::vector<const TGdiObject*> old(Slots_.empty() ? 64 : 2 * Slots_.size(), nullptr);
    old.swap(Slots_);
    Shift_ = 64;
    for (size_t n = Slots_.size(); n > 1; n >>= 1) --Shift_;
    Count_ = 0;
    for (const TGdiObject* object : old)
      if (object != nullptr) Insert(object);
  }

  std::vector<const TGdiObject*> Slots_;  // a power of two of them, or none
  size_t Count_ = 0;
  int Shift_ = 64;
};

// Live objects, so that a freed handle answers type 0 instead of being read. Objects are made
// and freed on the painter threads as well as on the main thread.
struct TObjectRegistry {
  // Guards Live; hold it for every look-up or change, since an insertion may replace the whole
  // slot array.
  std::mutex Lock;
  TAddressSet Live;
};

TObjectRegistry& Registry() {
  static auto* registry = new TObjectRegistry;  // never freed: stock objects outlive statics
  return *registry;
}

// Compares the address and does not read through it, so a handle to a freed object may be passed.
// The lock is released on return, so the answer says nothing about what another thread does to the
// object afterwards.
bool IsLive(const TGdiObject* object) {
  if (object == nullptr) return false;
  TObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  return registry.Live.Contains(object);
}

// One error code per thread, so a failure on a painter thread does not overwrite the code the main
// thread is about to read.
thread_local uint32_t LastError = ERROR_SUCCESS;
std::atomic<int> ScreenBits{32};
std::atomic<bool> ScreenAvailable{true};

// The 20 static colours of the default palette, in the order of the stock palette.
constexpr TPaletteEntry kStaticColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

// The liveness test must come first: ObjectType reads the object, which a freed handle would not
// allow.
bool IsDC(HDC dc) {
  return IsLive(dc) && (dc->ObjectType() == OBJ_DC || dc->ObjectType() == OBJ_MEMDC);
}

// The back pointer is set for memory DCs alone. Stock bitmaps are left out because many DCs hold
// the same one at once, and a single pointer could not name them all.
HDC NewDC(uint32_t type, HBITMAP bitmap) {
  auto* dc = new TGdiDC(type);
  dc->Bitmap = bitmap;
  dc->Palette = GetStockDefaultPalette();
  if (type == OBJ_MEMDC && bitmap != nullptr && !bitmap->IsStock()) bitmap->SelectedInto = dc;
  return dc;
}

}  // namespace

// ---- objects

TGdiObject::TGdiObject(uint32_t type) : Type_(type) {
  TObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Live.Insert(this);
}

TGdiObject::~TGdiObject() {
  TObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // This runs before the memory is released, so a new object given the same address registers
  // after the removal and is not erased by it.
  registry.Live.Erase(this);
}

// ---- colour tables

namespace {

// The table a bitmap of an indexed layout starts with: black and white for 1 bit, else all black.
// One store for every bitmap, made once and never freed (stock bitmaps outlive statics).
const TColorTable& InitialTable(TPixelLayout layout) {
  static const uint32_t kBlackWhite[2] = {0xFF000000u, 0xFFFFFFFFu};
  static const auto* tables = new std::array<TColorTable, 3>{
      TColorTable(2, kBlackWhite, 2), TColorTable(16, nullptr, 0), TColorTable(256, nullptr, 0)};
  // Tables 0, 1 and 2 have 2, 16 and 256 entries; any layout other than Bits1 and Bits4 gets the
  // last one, so callers ask for indexed layouts only.
  return (*tables)[layout == TPixelLayout::Bits1 ? 0 : layout == TPixelLayout::Bits4 ? 1 : 2];
}

}  // namespace

// Builds the entries on the stack first, then allocates a store only if they differ from the
// previous table. Alpha is forced to 0xFF and unused places become opaque black: size 16 with
// count 3 gives 3 given colours and 13 blacks. Since several tables may share one store, colours
// are changed by building a new table, not by writing into an existing one.
TColorTable::TColorTable(int size, const uint32_t* bgra, int count) {
  std::array<uint32_t, 256> entries;
  size = std::clamp(size, 0, static_cast<int>(entries.size()));
  count = std::clamp(count, 0, size);
  for (int i = 0; i < count; ++i) entries[static_cast<size_t>(i)] = bgra[i] | 0xFF000000u;
  std::fill(entries.begin() + count, entries.begin() + size, 0xFF000000u);
  // The table made last on this thread, shared when this one is the same.
  thread_local TColorTable last;
  const auto n = static_cast<size_t>(size);
  if (last.Size_ != n || !std::equal(entries.begin(), entries.begin() + size, last.begin())) {
    std::shared_ptr<uint32_t[]> store = std::make_shared<uint32_t[]>(n);
    std::copy_n(entries.begin(), n, store.get());
    last.Store_ = std::move(store);
    last.Size_ = n;
  }
  *this = last;
}

// Tables that share a store are equal without comparing their entries.
bool operator==(const TColorTable& a, const TColorTable& b) {
  return a.Size_ == b.Size_ && (a.Store_ == b.Store_ || std::equal(a.begin(), a.end(), b.begin()));
}

// ---- bitmap storage

bool TGdiBitmap::Allocate(TPixelLayout layout, int width, int height) {
  // All checks and the allocation come before the first member is assigned, so a failed call
  // leaves the bitmap as it was.
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t stride = RowStride(layout, width);
  // Computed in 64 bits so that a large product can be compared with the limit: 40000 by 40000
  // pixels at 4 bytes each is 6.4 billion bytes, which would not fit an int.
  const int64_t bytes = stride * height;
  if (bytes > INT32_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // A width or height of 0 succeeds with null Pixels, which is why PixelSurface tests the pointer.
  // Otherwise calloc supplies zeroed rows.
  std::unique_ptr<uint8_t[], TFreeDeleter> pixels;
  if (bytes > 0) {
    pixels.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1)));
    if (!pixels) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  Pixels = std::move(pixels);
  Width = width;
  Height = height;
  Stride = static_cast<int>(stride);
  Layout = layout;
  // Callers that want a monochrome bitmap must set the flag after Allocate, because it is reset
  // here. Device is left untouched.
  Monochrome = false;
  ColorTable = IsIndexed(layout) ? InitialTable(layout) : TColorTable();
  // A new 4-bit or 8-bit bitmap counts no colours in use, although its table is already full of
  // black entries.
  ColorCount = layout == TPixelLayout::Bits1 ? 2 : 0;
  return true;
}

// The table has the full size of the layout while ColorCount keeps the number in use. For Bits4
// with 3 colours, 16 entries exist, so any pixel index can be looked up, but SetPixel matches
// against the first 3.
void TGdiBitmap::SetColorTable(const uint32_t* bgra, int count) {
  if (!IsIndexed(Layout)) return;
  const int size = 1 << BitsPerPixel(Layout);
  ColorCount = std::clamp(count, 0, size);
  ColorTable = TColorTable(size, bgra, ColorCount);
}

// The source keeps its dimensions but loses its pixels, so GetPixel and SetPixel refuse it
// afterwards. SelectedInto is not carried over: a selection belongs to the object, not to its
// pixels.
void TGdiBitmap::TakePixels(TGdiBitmap& source) {
  Width = source.Width;
  Height = source.Height;
  Layout = source.Layout;
  Monochrome = source.Monochrome;
  Device = source.Device;
  Stride = source.Stride;
  Pixels = std::move(source.Pixels);
  ColorTable = std::move(source.ColorTable);
  ColorCount = source.ColorCount;
}

// Stock objects report success and stay alive, so callers need not tell them apart. A bitmap still
// selected into a memory DC is refused and must be selected out first. Device contexts are refused
// too; they end through DeleteDC or ReleaseDC. Those two refusals set no error code.
bool DeleteObject(HGDIOBJ object) {
  if (!IsLive(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (object->IsStock()) return true;
  switch (object->ObjectType()) {
    case OBJ_BITMAP:
      if (static_cast<HBITMAP>(object)->SelectedInto != nullptr) return false;
      break;
    case OBJ_PAL:
      break;
    default:
      return false;
  }
  delete object;
  return true;
}

uint32_t GetObjectType(HGDIOBJ object) { return IsLive(object) ? object->ObjectType() : 0; }

// Accepts bitmaps into memory DCs only. The bitmap returned is the one that was selected before,
// which the caller can select again to free its own for deletion.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!IsDC(dc) || !IsLive(object) || dc->ObjectType() != OBJ_MEMDC ||
      object->ObjectType() != OBJ_BITMAP) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* bitmap = static_cast<HBITMAP>(object);
  // Must precede the test below, which would otherwise refuse a bitmap for being selected into
  // this very DC.
  if (bitmap == dc->Bitmap) return bitmap;
  if (bitmap->SelectedInto != nullptr && !bitmap->IsStock()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP previous = dc->Bitmap;
  if (previous != nullptr) previous->SelectedInto = nullptr;
  dc->Bitmap = bitmap;
  if (!bitmap->IsStock()) bitmap->SelectedInto = dc;
  return previous;
}

bool GdiFlush() { return true; }

// ---- palettes

HPALETTE CreatePalette(uint16_t version, const TPaletteEntry* entries, int count) {
  if (version != 0x300 || count < 1 || count > 1024 || entries == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* palette = new TGdiPalette;
  // The entries are copied, so the caller's array may go away after the call.
  palette->Entries.assign(entries, entries + count);
  return palette;
}

// Makes an independent palette which the caller has to delete. A null or empty source gives null
// without setting an error code.
HPALETTE CopyPalette(HPALETTE palette) {
  if (palette == nullptr || palette->Entries.empty()) return nullptr;
  return CreatePalette(0x300, palette->Entries.data(), static_cast<int>(palette->Entries.size()));
}

// With a null output pointer it answers the total number of entries. Otherwise the range is cut at
// the end: from 20 entries, start 16 and count 10 copy 4.
unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count,
                           TPaletteEntry* entries) {
  if (palette == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto size = static_cast<unsigned>(palette->Entries.size());
  if (entries == nullptr) return size;
  if (start >= size) return 0;
  const unsigned n = std::min(count, size - start);
  std::copy_n(palette->Entries.begin() + start, n, entries);
  return n;
}

unsigned GetNearestPaletteIndex(HPALETTE palette, TColor color) {
  if (palette == nullptr || palette->Entries.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  // Searched in place over the entries (no copy): colour lookups ask this once per pixel. Least
  // squared distance, the lowest index on ties, as pixelrows::NearestEntry.
  const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  const TPaletteEntry* entries = palette->Entries.data();
  const size_t count = palette->Entries.size();
  if (count <= 256) {
    // One key per entry, distance × 256 + index: the least key is the nearest entry with the
    // lowest index, found without a branch per entry.
    int least = INT_MAX;
    for (size_t i = 0; i < count; ++i) {
      const int dr = entries[i].peRed - r, dg = entries[i].peGreen - g, db = entries[i].peBlue - b;
      // The greatest distance is 3 * 255 * 255 = 195075, so the key stays below 50 million and
      // fits an int. A distance of 5 at index 3 gives 1283 and at index 7 gives 1287, so index 3
      // wins.
      least = std::min(least, (dr * dr + dg * dg + db * db) << 8 | static_cast<int>(i));
    }
    return static_cast<unsigned>(least & 0xFF);
  }
  // Above 256 entries the index no longer fits the low byte of a key, so distance and index are
  // kept apart. The strict comparison keeps the lowest index on ties, and an exact match ends the
  // search.
  unsigned best = 0;
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < count; ++i) {
    const int dr = entries[i].peRed - r, dg = entries[i].peGreen - g, db = entries[i].peBlue - b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<unsigned>(i);
      if (distance == 0) break;
    }
  }
  return best;
}

// Made once, on first use, and marked stock so that DeleteObject leaves it alive for the DCs that
// hold it by default.
HPALETTE GetStockDefaultPalette() {
  static HPALETTE palette = [] {
    HPALETTE p = CreatePalette(0x300, kStaticColors, 20);
    p->MarkStock();
    return p;
  }();
  return palette;
}

// Fills exactly 256 entries: 10 static colours, a 6 * 6 * 6 cube of 216, 20 greys and the other 10
// static colours. The caller owns the palette.
HPALETTE CreateHalftonePalette(HDC /*dc*/) {
  std::vector<TPaletteEntry> entries;
  entries.reserve(256);
  entries.insert(entries.end(), kStaticColors, kStaticColors + 10);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        entries.push_back(TPaletteEntry{static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g),
                                        static_cast<uint8_t>(51 * b), 0});
  // Grey levels between those of the cube (none falls on a multiple of 51).
  for (int k = 1; k <= 20; ++k) {
    // Spreads the greys evenly between black and white: k = 1 gives 265 / 21 = 12 and k = 20 gives
    // 5110 / 21 = 243.
    const auto v = static_cast<uint8_t>((255 * k + 10) / 21);
    entries.push_back(TPaletteEntry{v, v, v, 0});
  }
  entries.insert(entries.end(), kStaticColors + 10, kStaticColors + 20);
  return CreatePalette(0x300, entries.data(), static_cast<int>(entries.size()));
}

// Null selects the default palette, so a DC is not left without one. The palette is borrowed and,
// unlike a bitmap, gets no mark of its selection, so select another before deleting it.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool /*forceBackground*/) {
  if (!IsDC(dc) || (palette != nullptr && GetObjectType(palette) != OBJ_PAL)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HPALETTE previous = dc->Palette;
  dc->Palette = palette != nullptr ? palette : GetStockDefaultPalette();
  return previous;
}

// No colours are mapped here; the answer is the number of entries in the selected palette, or
// 0xFFFFFFFF for a bad handle.
unsigned RealizePalette(HDC dc) {
  if (!IsDC(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  return dc->Palette != nullptr ? static_cast<unsigned>(dc->Palette->Entries.size()) : 0;
}

// Reads the table of the selected bitmap, up to ColorCount rather than the table's full size: with
// 3 colours in use, start 1 and count 10 give 2. Monochrome bitmaps answer 0, as do those without
// an indexed layout.
unsigned GetDIBColorTable(HDC dc, unsigned start, unsigned count, TRGBQuad* colors) {
  if (!IsDC(dc) || dc->Bitmap == nullptr || colors == nullptr) return 0;
  const TGdiBitmap& bitmap = *dc->Bitmap;
  if (!IsIndexed(bitmap.Layout) || bitmap.Monochrome) return 0;
  const auto size = static_cast<unsigned>(bitmap.ColorCount);
  if (start >= size) return 0;
  const unsigned n = std::min(count, size - start);
  for (unsigned i = 0; i < n; ++i) {
    const uint32_t c = bitmap.ColorTable[start + i];
    colors[i] = TRGBQuad{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                         static_cast<uint8_t>(c >> 16), 0};
  }
  return n;
}

// ---- device contexts

HDC GetDC(HWND window) {
  // Only the whole screen, a null window, can be asked for. Each success makes a new DC without a
  // bitmap, which ReleaseDC must free; pixel calls on it fail.
  if (window != nullptr || !ScreenAvailable.load()) {
    SetLastError(ERROR_DC_NOT_FOUND);
    return nullptr;
  }
  return NewDC(OBJ_DC, nullptr);
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  if (!IsDC(dc) || dc->ObjectType() != OBJ_DC) return 0;
  delete dc;
  return 1;
}

// The surface is drawn on but not marked as selected, so it must outlive the DC by the caller's
// own care.
HDC CreateDisplayDC(HBITMAP surface) { return NewDC(OBJ_DC, surface); }

HDC CreateCompatibleDC(HDC dc) {
  if (dc != nullptr && !IsDC(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A new memory DC holds the 1 by 1 monochrome stock bitmap until another is selected.
  return NewDC(OBJ_MEMDC, GetStockMonoBitmap());
}

bool DeleteDC(HDC dc) {
  if (!IsDC(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Releases the bitmap from the DC before the DC goes; otherwise DeleteObject would keep refusing
  // it and SelectedInto would point to freed memory. The bitmap itself is not deleted.
  if (dc->ObjectType() == OBJ_MEMDC && dc->Bitmap != nullptr && dc->Bitmap->SelectedInto == dc)
    dc->Bitmap->SelectedInto = nullptr;
  delete dc;
  return true;
}

// Answers the previous colour so that it can be restored, or 0xFFFFFFFF for a null DC. The value
// is stored unresolved, system colours included.
TColor SetTextColor(HDC dc, TColor color) {
  if (dc == nullptr) return 0xFFFFFFFFu;
  const TColor previous = dc->TextColor;
  dc->TextColor = color;
  return previous;
}

TColor SetBkColor(HDC dc, TColor color) {
  if (dc == nullptr) return 0xFFFFFFFFu;
  const TColor previous = dc->BkColor;
  dc->BkColor = color;
  return previous;
}

TColor GetTextColor(HDC dc) { return dc != nullptr ? dc->TextColor : 0xFFFFFFFFu; }
TColor GetBkColor(HDC dc) { return dc != nullptr ? dc->BkColor : 0xFFFFFFFFu; }

int GetDeviceCaps(HDC dc, int index) {
  if (!IsDC(dc)) return 0;
  const bool display = dc->ObjectType() == OBJ_DC;
  const int screenBits = ScreenBitsPerPixel();
  switch (index) {
    case BITSPIXEL:
      // A memory DC reports the depth of its bitmap, a display DC that of the screen setting.
      // Palette support is reported for displays of at most 8 bits.
      if (display || dc->Bitmap == nullptr) return screenBits;
      return BitsPerPixel(dc->Bitmap->Layout);
    case PLANES:
      return 1;
    case HORZRES:
      return dc->Bitmap != nullptr ? dc->Bitmap->Width : 0;
    case VERTRES:
      return dc->Bitmap != nullptr ? dc->Bitmap->Height : 0;
    case RASTERCAPS:
      return RC_BITBLT | RC_STRETCHBLT | (display && screenBits <= 8 ? RC_PALETTE : 0);
    case SIZEPALETTE:
      return display && screenBits <= 8 ? 256 : 0;
    default:
      return 0;
  }
}

namespace {

// The common check of GetPixel and SetPixel: null unless the DC is live and its bitmap has storage
// that contains the point.
HBITMAP PixelSurface(HDC dc, int x, int y) {
  if (!IsDC(dc)) return nullptr;
  HBITMAP bitmap = dc->Bitmap;
  if (bitmap == nullptr || bitmap->Pixels == nullptr || x < 0 || y < 0 || x >= bitmap->Width ||
      y >= bitmap->Height)
    return nullptr;
  return bitmap;
}

// Swaps red and blue and drops alpha: 0xFF112233 becomes 0x00332211.
TColor BgraToColor(uint32_t bgra) {
  return RGB(static_cast<uint8_t>(bgra >> 16), static_cast<uint8_t>(bgra >> 8),
             static_cast<uint8_t>(bgra));
}

}  // namespace

// Indexed pixels are resolved through the bitmap's colour table. The failure value 0xFFFFFFFF
// cannot be confused with a pixel, whose top byte is 0.
TColor GetPixel(HDC dc, int x, int y) {
  HBITMAP bitmap = PixelSurface(dc, x, y);
  if (bitmap == nullptr) return 0xFFFFFFFFu;
  uint32_t bgra;
  pixelrows::ReadBgra(bitmap->Layout, bitmap->Row(y), x, 1, bitmap->ColorTable.data(), &bgra);
  return BgraToColor(bgra);
}

TColor SetPixel(HDC dc, int x, int y, TColor color) {
  HBITMAP bitmap = PixelSurface(dc, x, y);
  if (bitmap == nullptr) return 0xFFFFFFFFu;
  const uint32_t bgra = ColorToBgra(ColorToRGB(color));
  uint32_t value;
  if (bitmap->Monochrome) {
    // In a monochrome bitmap 1 stands for the DC's background colour and 0 for everything else:
    // with a white background, white stores 1 and grey stores 0. Both colours are resolved first,
    // so a system colour matches its RGB equal.
    value = (bgra & 0x00FFFFFFu) == (ColorToBgra(ColorToRGB(dc->BkColor)) & 0x00FFFFFFu) ? 1 : 0;
  } else if (IsIndexed(bitmap->Layout)) {
    // The count is raised to at least 1 because a new 4-bit or 8-bit bitmap has a ColorCount of 0;
    // the search then finds entry 0.
    value = static_cast<uint32_t>(
        pixelrows::NearestEntry(bitmap->ColorTable.data(), std::max(bitmap->ColorCount, 1), bgra));
  } else {
    value = pixelrows::BgraToRaw(bitmap->Layout, bgra);
  }
  pixelrows::WriteRaw(bitmap->Layout, &value, 1, bitmap->Row(y), x);
  uint32_t stored;
  // Reads the pixel back, because the layout or the colour table may hold only an approximation;
  // the caller gets the colour really stored.
  pixelrows::ReadBgra(bitmap->Layout, bitmap->Row(y), x, 1, bitmap->ColorTable.data(), &stored);
  return BgraToColor(stored);
}

void SetScreenBitsPerPixel(int bits) { ScreenBits.store(bits); }
int ScreenBitsPerPixel() { return ScreenBits.load(); }
void SetScreenAvailable(bool available) { ScreenAvailable.store(available); }

// ---- bitmaps

HBITMAP GetStockMonoBitmap() {
  static HBITMAP bitmap = [] {
    auto* b = new TGdiBitmap;
    b->Allocate(TPixelLayout::Bits1, 1, 1);
    // Set after Allocate, which clears the flag.
    b->Monochrome = true;
    b->MarkStock();
    return b;
  }();
  return bitmap;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (dc != nullptr && !IsDC(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A memory DC passes on its bitmap's layout, so one that still holds the stock bitmap yields a
  // monochrome bitmap. For a colour bitmap, pass a display DC or null, or select a colour bitmap
  // first.
  const TGdiBitmap* model = dc != nullptr && dc->ObjectType() == OBJ_MEMDC ? dc->Bitmap : nullptr;
  auto bitmap = std::make_unique<TGdiBitmap>();
  const TPixelLayout layout = model != nullptr ? model->Layout : TPixelLayout::Bgra32;
  if (!bitmap->Allocate(layout, width, height)) return nullptr;
  if (model != nullptr) {
    bitmap->Monochrome = model->Monochrome;
    bitmap->Device = model->Device;
    // Allocate has installed the initial table, so the model's colours have to be copied over it.
    if (IsIndexed(layout)) bitmap->SetColorTable(model->ColorTable.data(), model->ColorCount);
  } else {
    bitmap->Device = true;
  }
  return bitmap.release();
}

HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel,
                     const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_unique<TGdiBitmap>();
  const bool mono = bitsPerPixel == 1;
  if (!bitmap->Allocate(mono ? TPixelLayout::Bits1 : TPixelLayout::Bgra32, width, height))
    return nullptr;
  bitmap->Monochrome = mono;
  bitmap->Device = !mono;
  if (bits != nullptr) {
    // The caller's rows are padded to 16 bits, ours to 32.
    const size_t sourceStride = static_cast<size_t>((int64_t{width} * bitsPerPixel + 15) / 16 * 2);
    const auto* source = static_cast<const uint8_t*>(bits);
    for (int y = 0; y < height; ++y)
      std::memcpy(bitmap->Row(y), source + static_cast<size_t>(y) * sourceStride, sourceStride);
  }
  return bitmap.release();
}

// ---- last error

uint32_t GetLastError() { return LastError; }
void SetLastError(uint32_t code) { LastError = code; }

// Codes not listed give an empty string, which RaiseLastGdiError replaces with a general message.
std::string SystemErrorMessage(uint32_t code) {
  switch (code) {
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_DC_NOT_FOUND:
      return "Invalid device context (DC) handle.";
    default:
      return std::string();
  }
}

// Does not return. Call it directly after the failure, on the same thread, since a later call may
// set another code; the code is not cleared here.
void RaiseLastGdiError() {
  const uint32_t code = GetLastError();
  std::string text = code != ERROR_SUCCESS ? SystemErrorMessage(code) : std::string();
  if (text.empty()) text = "Out of system resources";
  throw EOutOfResources(text);
}

}  // namespace gif2bmp
