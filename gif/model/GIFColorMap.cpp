/*
 * Holds a GIF colour table of at most 256 RGB entries, converts it from and to streams, palettes
 * and bitmaps, and sorts it by use. Every change of the entry count goes through SetColorCount,
 * which reports a change of the index width; most edits then end in NotifyChanged, which drops the
 * palette handle of the image or frame. SortAndPack holds the sorting for both kinds of table and
 * leaves counting and renumbering pixels to the subclass: the global table walks the frames that
 * draw with it, a local one handles its own frame.
 */
#include "gif/model/GIFColorMap.h"

#include <algorithm>
#include <cstring>

#include "gif/model/GIFExtension.h"
#include "gif/model/GIFFrameItem.h"
#include "gif/model/GIFHeader.h"

namespace gif2bmp {

// The lowest byte is red: 0xFF8040 gives red 0x40, green 0x80, blue 0xFF. Bits above the lower 24
// are dropped.
TGIFColor TGIFColorMap::ColorToTriple(TColor color) {
  return TGIFColor{static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                   static_cast<uint8_t>((color >> 16) & 0xFF)};
}

TColor TGIFColorMap::TripleToColor(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<TColor>(red) | (static_cast<TColor>(green) << 8) |
         (static_cast<TColor>(blue) << 16);
}

// The hook runs after the new count is stored and gets the old width, so it can compare both.
// Callers that raise the count fill the new entries first, so the hook never sees unset ones.
void TGIFColorMap::SetColorCount(int count) {
  const int oldBits = IndexBits();
  ColorCount_ = count;
  if (IndexBits() != oldBits) IndexBitsChanged(oldBits);
}

// The entries are already gone when the width hook runs, so a hook must not read them. Derived
// destructors call this themselves, while their own overrides still apply.
void TGIFColorMap::Reset() {
  Triples_.reset();
  SetColorCount(0);
  Allocated_ = 0;
  SortedByUse_ = false;
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
  if (ColorCount_ == 0) return;
  stream.WriteBuffer(Triples_.get(), static_cast<int64_t>(ColorCount_) * 3);
  static const uint8_t black[3] = {0, 0, 0};
  // The file format knows only power-of-two tables, so the rest is filled with black: 5 entries at
  // 3 index bits are followed by 3 black ones.
  for (int i = ColorCount_; i < (1 << IndexBits()); ++i) stream.WriteBuffer(black, 3);
}

void TGIFColorMap::LoadFromStream(TStream& stream, int n) {
  Reset();
  Reserve(n);
  ReadExact(stream, Triples_.get(), static_cast<int64_t>(n) * 3);
  // Set only after the read, so a read that throws leaves an empty table.
  SetColorCount(n);
}

// Grows in steps: up to 16 entries take 16, 17 take 32, 33 take 64, and 256 is the ceiling.
// Existing entries are kept.
void TGIFColorMap::Reserve(int n) {
  if (n < Allocated_) return;
  int allocated = n <= 16 ? 16 : (n + 31) / 32 * 32;
  allocated = std::min(allocated, 256);
  auto triples = std::make_unique<TGIFColor[]>(static_cast<size_t>(allocated));
  if (ColorCount_ > 0) std::copy_n(Triples_.get(), ColorCount_, triples.get());
  Triples_ = std::move(triples);
  Allocated_ = allocated;
}

int TGIFColorMap::FindColor(TColor color) const {
  const TGIFColor wanted = ColorToTriple(color);
  // In a sorted table the most used colours come first, so the search starts there; otherwise it
  // starts at the newest entry. With duplicate colours the direction decides which index is
  // returned.
  if (SortedByUse_) {
    for (int i = 0; i < ColorCount_; ++i)
      if (Triples_[i] == wanted) return i;
    return -1;
  }
  for (int i = ColorCount_ - 1; i >= 0; --i)
    if (Triples_[i] == wanted) return i;
  return -1;
}

// Returns the index of the new entry, which is the last one. It stands there whatever its use,
// hence the cleared sort flag. A full table raises an error.
int TGIFColorMap::AppendColor(TColor color) {
  if (ColorCount_ >= 256) RaiseGIFError(GIFMessage::ColorTableOverflow);
  if (ColorCount_ >= Allocated_) Reserve(ColorCount_ + 1);
  Triples_[ColorCount_] = ColorToTriple(color);
  SetColorCount(ColorCount_ + 1);
  SortedByUse_ = false;
  NotifyChanged();
  return ColorCount_ - 1;
}

int TGIFColorMap::FindOrAppendColor(TColor color) {
  const int index = FindColor(color);
  return index >= 0 ? index : AppendColor(color);
}

void TGIFColorMap::DeleteColor(int index) {
  if (index < 0 || index >= ColorCount_) RaiseGIFError(GIFMessage::InvalidColorIndex);
  SetColorCount(ColorCount_ - 1);
  // The count is already lowered, so it equals the number of entries to move plus index: deleting
  // entry 1 of 5 moves 3 entries. Deleting the last one moves nothing.
  if (index < ColorCount_)
    std::memmove(&Triples_[index], &Triples_[index + 1],
                 static_cast<size_t>(ColorCount_ - index) * sizeof(TGIFColor));
  SortedByUse_ = false;
  NotifyChanged();
}

// An index outside the table is reported and answered with entry 0; an empty table has no such
// entry and raises an error.
TColor TGIFColorMap::ColorAt(int index) {
  if (index < 0 || index >= ColorCount_) {
    ReportWarning(severityWarning, GIFMessage::InvalidColorIndex);
    if (ColorCount_ == 0) RaiseGIFError(GIFMessage::ColorTableEmpty);
    index = 0;
  }
  const TGIFColor& c = Triples_[index];
  return TripleToColor(c.Red, c.Green, c.Blue);
}

void TGIFColorMap::LoadFromPalette(HPALETTE palette) {
  Reset();
  TPaletteEntry entries[256];
  const int n = static_cast<int>(GetPaletteEntries(palette, 0, 256, entries));
  if (n == 0) return;
  Reserve(n);
  for (int i = 0; i < n; ++i)
    Triples_[i] = TGIFColor{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
  SetColorCount(n);
  NotifyChanged();
}

void TGIFColorMap::LoadFromRGBQuads(const TRGBQuad* quads, int count) {
  Reset();
  if (count <= 0) return;
  count = std::min(count, 256);
  Reserve(count);
  for (int i = 0; i < count; ++i)
    Triples_[i] = TGIFColor{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue};
  SetColorCount(count);
  NotifyChanged();
}

void TGIFColorMap::LoadFromDeviceContext(HDC dc) {
  Reset();
  auto quads = std::make_unique<TRGBQuad[]>(256);
  const int n = static_cast<int>(GetDIBColorTable(dc, 0, 256, quads.get()));
  LoadFromRGBQuads(quads.get(), n);
  // Needed when the device context yields no colours: LoadFromRGBQuads then returns before it
  // notifies.
  NotifyChanged();
}

// Creates a new palette on each call, or returns null for an empty table.
HPALETTE TGIFColorMap::MakePalette() const {
  if (ColorCount_ == 0) return nullptr;
  TPaletteEntry entries[256];
  for (int i = 0; i < ColorCount_; ++i)
    entries[i] = TPaletteEntry{Triples_[i].Red, Triples_[i].Green, Triples_[i].Blue, PC_NOCOLLAPSE};
  return CreatePalette(0x300, entries, ColorCount_);
}

void TGIFColorMap::AssignFrom(const TPersistent* source) {
  const auto* map = dynamic_cast<const TGIFColorMap*>(source);
  if (map == nullptr) {
    TPersistent::AssignFrom(source);
    return;
  }
  // Reset below would otherwise destroy the entries about to be copied.
  if (map == this) return;
  Reset();
  Allocated_ = map->Allocated_;
  SortedByUse_ = map->SortedByUse_;
  if (Allocated_ > 0) {
    Triples_ = std::make_unique<TGIFColor[]>(static_cast<size_t>(Allocated_));
    std::copy_n(map->Triples_.get(), map->ColorCount_, Triples_.get());
  }
  SetColorCount(map->ColorCount_);
  NotifyChanged();
}

namespace {

struct TColorUse {
  int64_t Uses;
  int32_t OldIndex;
};

// Quicksort by decreasing use. Records equal to the pivot stop both scans and are swapped, which
// decides the order of equally used entries; callers rely on that order.
void SortUses(TColorUse* records, int left, int right) {
  int i = 0;
  do {
    i = left;
    int j = right;
    // Equal records really change places: two entries with the same use come out reversed. A
    // stable sort would therefore give different tables.
    const int64_t pivot = records[(left + right) / 2].Uses;
    do {
      while (records[i].Uses > pivot) ++i;
      while (records[j].Uses < pivot) --j;
      if (i <= j) {
        std::swap(records[i], records[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurses into the left part only; the outer loop goes on with the right part.
    if (left < j) SortUses(records, left, j);
    left = i;
  } while (i < right);
}

}  // namespace

// Returns false only for tables of fewer than two entries. A table already in order is left as it
// is, an unused last entry included.
bool TGIFColorMap::SortAndPack() {
  if (ColorCount_ <= 1) return false;
  SortedByUse_ = true;
  TColorUsage usage{};
  CountUsage(usage);
  // Counting the kept entry as used once ranks it above the unused ones, so the cut below cannot
  // remove it.
  const int kept = KeptIndex();
  if (kept >= 0 && kept < ColorCount_ && usage[static_cast<size_t>(kept)] == 0)
    usage[static_cast<size_t>(kept)] = 1;
  TColorUse records[256];
  for (int i = 0; i < ColorCount_; ++i)
    records[i] = TColorUse{static_cast<int64_t>(usage[static_cast<size_t>(i)]), i};
  SortUses(records, 0, ColorCount_ - 1);
  bool unchanged = true;
  for (int k = 0; k < ColorCount_; ++k) unchanged = unchanged && records[k].OldIndex == k;
  if (unchanged) return true;

  // Indices the table has no entry for keep their value.
  TIndexMap map{};
  for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // Maps old index to new: uses 2, 0, 7 sort as entries 2, 0, 1, so map[2] = 0, map[0] = 1 and
  // map[1] = 2. If entry 1 is not the kept one, the table is then cut to 2 entries.
  for (int k = 0; k < ColorCount_; ++k)
    map[static_cast<size_t>(records[k].OldIndex)] = static_cast<uint8_t>(k);
  // Must run before the count shrinks: the subclasses compare transparent and background indices
  // with the old count to tell whether they name an entry.
  RemapPixels(map);

  // The entries move within the same array, so they are read from a copy.
  TGIFColor old[256];
  std::copy_n(Triples_.get(), ColorCount_, old);
  for (int i = 0; i < ColorCount_; ++i) Triples_[map[static_cast<size_t>(i)]] = old[i];
  // Pixels past the table (shown black) must stay encodable: with any of them the table keeps its
  // size, since fewer entries could mean fewer index bits than those pixels need.
  const bool pixelsPastTable =
      std::any_of(usage.begin() + ColorCount_, usage.end(), [](uint64_t uses) { return uses > 0; });
  int count = ColorCount_;
  for (int k = 0; k < ColorCount_ && !pixelsPastTable; ++k)
    if (records[k].Uses == 0) {
      // Sorting put the unused entries last, so the first one found marks the new size.
      count = k;
      break;
    }
  SetColorCount(count);
  NotifyChanged();
  return true;
}

// ---- histogram and remapping over the frames that draw with a table

namespace {

void CountFrame(const TGIFFrameItem* frame, TColorUsage& histogram) {
  frame->CountPixelUsage(histogram);
}

// Pixels past the table keep their value (the map is the identity there), and so does a
// transparent index past the table: it names no entry, so renumbering cannot move it.
void RemapFrame(TGIFFrameItem* frame, const TIndexMap& map, int tableCount) {
  frame->RemapPixelIndices(map);
  const int transparent = TransparentIndexOrNone(*frame);
  if (transparent >= 0 && transparent < tableCount)
    frame->ControlExtension->SetTransparentIndex(map[transparent]);
}

}  // namespace

TGIFGlobalColorMap::~TGIFGlobalColorMap() {
  Reset();
  NotifyChanged();
}

void TGIFGlobalColorMap::ReportWarning(WarningSeverity severity, const std::string& message) {
  OwnerHeader_->OwnerImage()->DispatchWarning(this, severity, message);
}

void TGIFGlobalColorMap::CountUsage(TColorUsage& histogram) {
  histogram.fill(0);
  TGIFOwner* image = OwnerHeader_->OwnerImage();
  for (int i = 0; i < image->FrameCount(); ++i) {
    TGIFFrameItem* frame = image->FrameItem(i);
    // Frames drawing with a local table are skipped, as their indices refer to other colours.
    if (frame->ActiveColorTable() == this) CountFrame(frame, histogram);
  }
}

void TGIFGlobalColorMap::RemapPixels(const TIndexMap& map) {
  TGIFOwner* image = OwnerHeader_->OwnerImage();
  for (int i = 0; i < image->FrameCount(); ++i) {
    TGIFFrameItem* frame = image->FrameItem(i);
    if (frame->ActiveColorTable() == this) RemapFrame(frame, map, ColorCount());
  }
  // The background colour follows its entry. An index past the table shows entry 0; it is
  // pointed at that entry's new place so that the colour stays.
  TLogicalScreen& screen = OwnerHeader_->Screen;
  screen.SetBackgroundIndex(map[static_cast<size_t>(KeptIndex())]);
}

// The entry the background shows, which sorting must not drop: background 9 in a table of 4 gives
// 0.
int TGIFGlobalColorMap::KeptIndex() {
  const int background = OwnerHeader_->BackgroundIndex();
  return background < ColorCount() ? background : 0;
}

bool TGIFGlobalColorMap::SortByUse() {
  // Without frames all counts but the kept entry's would be 0, and packing could cut the table
  // down to that entry.
  if (OwnerHeader_->OwnerImage()->FrameCount() == 0) return false;
  return SortAndPack();
}

void TGIFGlobalColorMap::NotifyChanged() {
  TGIFOwner* image = OwnerHeader_->OwnerImage();
  if (image != nullptr) image->SetPaletteHandle(nullptr);
}

TGIFLocalColorMap::~TGIFLocalColorMap() {
  Reset();
  NotifyChanged();
}

void TGIFLocalColorMap::ReportWarning(WarningSeverity severity, const std::string& message) {
  OwnerFrame_->OwnerImage()->DispatchWarning(this, severity, message);
}

void TGIFLocalColorMap::CountUsage(TColorUsage& histogram) {
  histogram.fill(0);
  CountFrame(OwnerFrame_, histogram);
}

void TGIFLocalColorMap::RemapPixels(const TIndexMap& map) {
  RemapFrame(OwnerFrame_, map, ColorCount());
}

bool TGIFLocalColorMap::SortByUse() { return SortAndPack(); }

void TGIFLocalColorMap::NotifyChanged() { OwnerFrame_->SetPaletteHandle(nullptr); }

void TGIFLocalColorMap::IndexBitsChanged(int oldBits) {
  // A frame that is in no list has nobody to tell.
  if (TGIFList* list = OwnerFrame_->ListedIn())
    list->ItemTableResized(*OwnerFrame_, *this, oldBits);
}

}  // namespace gif2bmp
