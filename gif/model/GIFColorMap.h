#pragma once
// GIF colour tables: the entries of a global or local table in file order (red, green, blue),
// their reading and writing, lookups, and conversion to and from platform palettes.

#include <array>
#include <cstdint>
#include <memory>

#include "gif/model/GIFItem.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

class TGIFHeader;
class TGIFFrameItem;

using TColor = uint32_t;

struct TGIFColor {
  uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const TGIFColor&) const = default;
};

// Histogram of pixel indices, used when tables are sorted by use. 64-bit: one frame may hold
// 65535 x 65535 pixels of one index.
using TColorUsage = std::array<uint64_t, 256>;
using TIndexMap = std::array<uint8_t, 256>;

class TGIFColorMap : public TPersistent {
 public:
  TGIFColorMap() = default;
  ~TGIFColorMap() override = default;  // descendants run Reset + NotifyChanged (see theirs)
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;
  std::string ClassName() const override { return "TGIFColorMap"; }

  static TGIFColor ColorToTriple(TColor color);
  static TColor TripleToColor(uint8_t red, uint8_t green, uint8_t blue);

  int ColorCount() const { return ColorCount_; }
  int Allocated() const { return Allocated_; }
  bool SortedByUse() const { return SortedByUse_; }
  void SetSortedByUse(bool sorted) { SortedByUse_ = sorted; }
  // The entries in use (ColorCount of them); null when nothing is allocated.
  const TGIFColor* Triples() const { return Triples_.get(); }
  TGIFColor* Triples() { return Triples_.get(); }
  // 0 for an empty table, else 1 to 8.
  int IndexBits() const { return BitsForColorCount(ColorCount_); }

  void Reset();
  // Writes the entries padded with black up to 2^IndexBits entries; nothing for an empty table.
  void SaveToStream(TStream& stream) const;
  // Replaces the table with n entries read from the stream (no change notification, unsorted).
  void LoadFromStream(TStream& stream, int n);
  // Grows the array to hold n entries (16, then multiples of 32, at most 256).
  void Reserve(int n);
  // Sorted tables answer the lowest matching index, unsorted ones the highest; -1 when none.
  int FindColor(TColor color) const;
  int AppendColor(TColor color);
  int FindOrAppendColor(TColor color);
  void DeleteColor(int index);
  // The colour at index; outside the table a warning and entry 0 (error when empty).
  TColor ColorAt(int index);

  void LoadFromPalette(HPALETTE palette);
  void LoadFromRGBQuads(const TRGBQuad* quads, int count);
  void LoadFromDeviceContext(HDC dc);
  // A new palette of ColorCount entries (owned by the caller); null for an empty table.
  HPALETTE MakePalette() const;

  void AssignFrom(const TPersistent* source) override;

  // Sorts the entries by decreasing use, renumbers the pixels that use the table and drops the
  // unused entries from the end; false (nothing done) for fewer than 2 entries.
  bool SortAndPack();

  virtual void ReportWarning(WarningSeverity severity, const std::string& message) = 0;
  virtual void CountUsage(TColorUsage& histogram) = 0;
  virtual void RemapPixels(const TIndexMap& map) = 0;
  virtual bool SortByUse() = 0;
  virtual void NotifyChanged() = 0;
  // An entry that packing must keep even when no pixel uses it; -1 for none.
  virtual int KeptIndex() { return -1; }

 protected:
  // The table has just taken another number of index bits than oldBits.
  virtual void IndexBitsChanged(int /*oldBits*/) {}

 private:
  // Every change of ColorCount_ goes through here.
  void SetColorCount(int count);

  std::unique_ptr<TGIFColor[]> Triples_;  // owned; room for Allocated_ entries
  int ColorCount_ = 0;
  int Allocated_ = 0;
  bool SortedByUse_ = false;
};

// The global colour table; belongs to the header.
class TGIFGlobalColorMap : public TGIFColorMap {
 public:
  explicit TGIFGlobalColorMap(TGIFHeader* owner) : OwnerHeader_(owner) {}
  ~TGIFGlobalColorMap() override;
  std::string ClassName() const override { return "TGIFGlobalColorMap"; }

  TGIFHeader* OwnerHeader() const { return OwnerHeader_; }

  void ReportWarning(WarningSeverity severity, const std::string& message) override;
  void CountUsage(TColorUsage& histogram) override;
  void RemapPixels(const TIndexMap& map) override;
  bool SortByUse() override;
  void NotifyChanged() override;
  // The entry the header's background colour shows (entry 0 when its index is past the table).
  int KeptIndex() override;

 private:
  TGIFHeader* OwnerHeader_;  // not owned
};

// The local colour table of one frame.
class TGIFLocalColorMap : public TGIFColorMap {
 public:
  explicit TGIFLocalColorMap(TGIFFrameItem* owner) : OwnerFrame_(owner) {}
  ~TGIFLocalColorMap() override;
  std::string ClassName() const override { return "TGIFLocalColorMap"; }

  TGIFFrameItem* OwnerFrame() const { return OwnerFrame_; }

  void ReportWarning(WarningSeverity severity, const std::string& message) override;
  void CountUsage(TColorUsage& histogram) override;
  void RemapPixels(const TIndexMap& map) override;
  bool SortByUse() override;
  void NotifyChanged() override;

 protected:
  // Tells the list that holds the frame (the image's frame list keeps count of its frames' table
  // sizes: the image's index bits).
  void IndexBitsChanged(int oldBits) override;

 private:
  TGIFFrameItem* OwnerFrame_;  // not owned
};

}  // namespace gif2bmp
