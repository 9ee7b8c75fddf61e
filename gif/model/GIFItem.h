#pragma once
// The base of the GIF document model: GIFException and the warning/progress conventions, the
// stream utilities every reader and writer uses, and the item and list base classes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/model/GIFFormat.h"
#include "gif/model/GIFOwner.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Persistent.h"
#include "platform/core/Streams.h"
#include "platform/core/Types.h"

namespace gif2bmp {

// The library's one exception class; the message is one of the library's fixed texts.
class GIFException : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

// The refusal of a picture whose decoded pixels would pass the decode budget ("Image too large:
// ... decode limit"): a GIFException that a caller can tell from the others by its type.
class EGIFDecodeBudget : public GIFException {
 public:
  using GIFException::GIFException;
};

using TStrings = std::vector<std::string>;

class TGIFColorMap;
class TGIFList;

[[noreturn]] void RaiseGIFError(const std::string& message);

// Reads until n bytes have arrived or the stream delivers nothing more; returns the count. A
// stream may hand out fewer bytes than asked for before its end.
int64_t ReadFully(TStream& stream, void* buffer, int64_t n);
// Reads exactly n bytes; raises "Premature end of data" when fewer arrive (those stay in buffer).
void ReadExact(TStream& stream, void* buffer, int64_t n);
// Reads one byte without checking that it arrived: at the end of the stream it yields 0, which
// ends every sub-block chain and loop that reads lengths or identifiers with it.
uint8_t ReadOneByte(TStream& stream);
// Writes one byte with the stream's plain write (a short write is not detected).
void WriteOneByte(TStream& stream, uint8_t value);
// Writes the strings as one data sub-block chain: each string its own run of sub-blocks of at most
// 255 bytes, then the terminator 0.
void WriteTextBlocks(TStream& stream, const TStrings& strings);
// Replaces strings with the contents of one sub-block chain, one string per sub-block (cut at its
// first 0 byte). A missing length byte ends the chain quietly.
void ReadTextBlocks(TStream& stream, TStrings& strings);
// 0 for 0 colours; otherwise the smallest n >= 1 with 2^n >= count.
int BitsForColorCount(int count);
// pixels × bitsPerPixel rounded up to a multiple of alignBits, in bytes.
int64_t AlignedRowBytes(int64_t pixels, int bitsPerPixel, int alignBits);

// Base of every element of a GIF stream. The owning image is fixed at construction, never null,
// and not owned.
class TGIFItem : public TPersistent {
 public:
  explicit TGIFItem(TGIFOwner* owner) : OwnerImage_(owner) {}
  std::string ClassName() const override { return "TGIFItem"; }

  TGIFOwner* OwnerImage() const { return OwnerImage_; }
  // The list that holds the item; null when none does.
  TGIFList* ListedIn() const { return List_; }

  virtual GIFVersion RequiredVersion() const { return version87a; }
  // Forwards the warning to the owning image with this item as sender.
  virtual void ReportWarning(WarningSeverity severity, const std::string& message);
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  // Writes the item alone to a new file (an existing file is replaced).
  virtual void SaveToPath(const std::string& fileName);
  // Reads the item alone from a file.
  virtual void LoadFromPath(const std::string& fileName);

 private:
  friend class TGIFList;
  TGIFOwner* OwnerImage_;
  TGIFList* List_ = nullptr;  // not owned
};

// Base of the owned item lists (the frames of an image, the extensions of a frame). The list owns
// its items; they are destroyed front to back with the list. An image may hold 100 000 frames:
// DeleteAll and DeleteWhere take one pass over the list, and an item that looks for itself in the
// list as it is destroyed (Detach) finds at once that it is no longer there.
class TGIFList : public TPersistent {
 public:
  explicit TGIFList(TGIFOwner* owner) : OwnerImage_(owner) {}
  ~TGIFList() override { DeleteAll(); }
  TGIFList(const TGIFList&) = delete;
  TGIFList& operator=(const TGIFList&) = delete;
  std::string ClassName() const override { return "TGIFList"; }

  TGIFOwner* OwnerImage() const { return OwnerImage_; }

  // Raises EListError "List index out of bounds (%d)" outside 0 .. count - 1.
  TGIFItem* ItemAt(int index) const;
  int ItemCount() const { return static_cast<int>(Entries_.size()); }
  // Takes ownership; returns the index (always the end).
  int Append(std::unique_ptr<TGIFItem> item);
  // Removes the entry first, then destroys the item.
  void DeleteAt(int index);
  void DeleteAll();
  // Deletes the items at the indices for which doomed is true, in one pass over the list: all of
  // them leave the list first, then they are destroyed from the last to the first. Returns how
  // many went.
  int DeleteWhere(const std::function<bool(int index)>& doomed);
  // Removes the item without destroying it and hands ownership back; -1 when not in the list (the
  // item is then left alone; that answer costs no search).
  int Detach(TGIFItem* item);
  // Like Detach, returning the owning pointer (null when not in the list).
  std::unique_ptr<TGIFItem> Take(TGIFItem* item);

  virtual void ReportWarning(WarningSeverity severity, const std::string& message);
  virtual void SaveToStream(TStream& stream);
  virtual void LoadFromStream(TStream& stream, TObject* parent) = 0;
  // Told by a colour table whose owner is an item of this list that it now takes another number
  // of index bits than oldBits (the table need not be the item's own).
  virtual void ItemTableResized(TGIFItem& /*item*/, const TGIFColorMap& /*table*/,
                                int /*oldBits*/) {}

 protected:
  // An item has entered the list; an item is about to leave it (before it is destroyed).
  virtual void ItemListed(TGIFItem& /*item*/) {}
  virtual void ItemUnlisted(TGIFItem& /*item*/) {}

 private:
  TGIFOwner* OwnerImage_;
  std::vector<std::unique_ptr<TGIFItem>> Entries_;
};

}  // namespace gif2bmp
