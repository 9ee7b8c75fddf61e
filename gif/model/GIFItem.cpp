/*
 * Holds the shared mechanics of the document model: stream helpers for bytes and sub-blocks, and
 * the list that owns items. Ownership and an item's List_ pointer change together: Append sets it,
 * and each way out calls ItemUnlisted, then clears List_, and only then destroys the item or hands
 * it over. An item whose destructor asks its list to detach it therefore just gets -1.
 */
#include "gif/model/GIFItem.h"

#include <algorithm>
#include <cstring>

namespace gif2bmp {

void RaiseGIFError(const std::string& message) { throw GIFException(message); }

int64_t ReadFully(TStream& stream, void* buffer, int64_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const int64_t got = stream.Read(out + done, n - done);
    // A negative count ends the loop like a zero one, so done never shrinks.
    if (got <= 0) break;
    done += got;
  }
  return done;
}

void ReadExact(TStream& stream, void* buffer, int64_t n) {
  if (n > 0 && ReadFully(stream, buffer, n) < n) RaiseGIFError(GIFMessage::PrematureEnd);
}

uint8_t ReadOneByte(TStream& stream) {
  uint8_t value = 0;
  stream.Read(&value, 1);
  return value;
}

void WriteOneByte(TStream& stream, uint8_t value) { stream.Write(&value, 1); }

void WriteTextBlocks(TStream& stream, const TStrings& strings) {
  for (const std::string& text : strings) {
    size_t offset = 0;
    // A 300-byte string becomes blocks of 255 and 45, which ReadTextBlocks returns as two strings.
    // An empty string writes nothing, since a length of 0 would end the chain early.
    while (offset < text.size()) {
      const uint8_t chunk = static_cast<uint8_t>(std::min<size_t>(255, text.size() - offset));
      WriteOneByte(stream, chunk);
      stream.Write(text.data() + offset, chunk);
      offset += chunk;
    }
  }
  WriteOneByte(stream, 0);
}

void ReadTextBlocks(TStream& stream, TStrings& strings) {
  strings.clear();
  // Room for the longest block, 255 bytes, and the 0 that strlen needs.
  char buffer[256];
  for (;;) {
    uint8_t length = 0;
    if (stream.Read(&length, 1) != 1 || length == 0) return;
    ReadExact(stream, buffer, length);
    buffer[length] = 0;
    strings.emplace_back(buffer, std::strlen(buffer));
  }
}

// One colour still takes 1 bit; 3 colours take 2 and 256 take 8.
int BitsForColorCount(int count) {
  if (count <= 0) return 0;
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  return bits;
}

int64_t AlignedRowBytes(int64_t pixels, int bitsPerPixel, int alignBits) {
  const int64_t bits = pixels * bitsPerPixel;
  // The mask works only for an alignBits that is a power of two. Ten pixels of 24 bits aligned to
  // 32: (240 + 31) & ~31 = 256 bits, 32 bytes.
  return ((bits + alignBits - 1) & ~static_cast<int64_t>(alignBits - 1)) / 8;
}

// ---- TGIFItem

void TGIFItem::ReportWarning(WarningSeverity severity, const std::string& message) {
  OwnerImage_->DispatchWarning(this, severity, message);
}

void TGIFItem::SaveToPath(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TGIFItem::LoadFromPath(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---- TGIFList

TGIFItem* TGIFList::ItemAt(int index) const {
  if (index < 0 || index >= ItemCount()) RaiseListIndexError(index);
  return Entries_[static_cast<size_t>(index)].get();
}

int TGIFList::Append(std::unique_ptr<TGIFItem> item) {
  // The reference outlives the move of item into the vector, so the hook can be told about an item
  // that is already listed.
  TGIFItem& listed = *item;
  item->List_ = this;
  Entries_.push_back(std::move(item));
  ItemListed(listed);
  return ItemCount() - 1;
}

void TGIFList::DeleteAt(int index) {
  if (index < 0 || index >= ItemCount()) RaiseListIndexError(index);
  // Out of the list first: the item's destructor may look for itself in it.
  ItemUnlisted(*Entries_[static_cast<size_t>(index)]);
  // Moving the item to a local keeps erase from destroying it while the vector is being changed.
  std::unique_ptr<TGIFItem> item = std::move(Entries_[static_cast<size_t>(index)]);
  Entries_.erase(Entries_.begin() + index);
  item->List_ = nullptr;
  item.reset();
}

void TGIFList::DeleteAll() {
  // Front to back, each item out of the list before it is destroyed, as DeleteAt(0) would: but all
  // leave it at once, so that the rest are not moved up each time.
  while (!Entries_.empty()) {
    std::vector<std::unique_ptr<TGIFItem>> items;
    // Entries_ is empty from here on, so anything a hook or destructor appends lands there and is
    // handled by another turn of the outer loop.
    items.swap(Entries_);
    for (const auto& item : items) {
      // When ~TGIFList runs this, the call reaches the empty base version, because the derived
      // part is already gone.
      ItemUnlisted(*item);
      item->List_ = nullptr;
    }
    // Explicit resets fix the order front to back; the vector's own destructor promises none.
    for (auto& item : items) item.reset();
  }
}

int TGIFList::DeleteWhere(const std::function<bool(int index)>& doomed) {
  std::vector<bool> marked(Entries_.size());
  size_t count = 0;
  for (size_t i = 0; i < Entries_.size(); ++i) {
    // All answers are collected before anything moves, so doomed sees the original indices and a
    // complete list.
    marked[i] = doomed(static_cast<int>(i));
    count += marked[i] ? 1 : 0;
  }
  std::vector<std::unique_ptr<TGIFItem>> removed;
  removed.reserve(count);
  size_t kept = 0;
  for (size_t i = 0; i < Entries_.size(); ++i) {
    if (marked[i]) {
      // Earlier slots may already be null here, so the hook must not walk the list.
      ItemUnlisted(*Entries_[i]);
      Entries_[i]->List_ = nullptr;
      removed.push_back(std::move(Entries_[i]));
    } else {
      // Survivors close up in order: with 1 and 3 of five items doomed, item 2 moves to slot 1 and
      // item 4 to slot 2.
      if (kept != i) Entries_[kept] = std::move(Entries_[i]);
      ++kept;
    }
  }
  // The slots cut off have all been moved from, so nothing is destroyed here.
  Entries_.resize(kept);
  // The last first, as a walk from the end of the list deleting each in turn destroys them.
  while (!removed.empty()) removed.pop_back();
  return static_cast<int>(count);
}

int TGIFList::Detach(TGIFItem* item) {
  if (item == nullptr || item->List_ != this) return -1;
  const auto found =
      std::find_if(Entries_.begin(), Entries_.end(),
                   [item](const std::unique_ptr<TGIFItem>& e) { return e.get() == item; });
  if (found == Entries_.end()) return -1;
  ItemUnlisted(*item);
  const int index = static_cast<int>(found - Entries_.begin());
  (void)found->release();  // ownership goes back to the caller
  // The released slot is null, so erase destroys nothing; index was computed earlier because erase
  // invalidates found.
  Entries_.erase(found);
  item->List_ = nullptr;
  return index;
}

std::unique_ptr<TGIFItem> TGIFList::Take(TGIFItem* item) {
  // The pointer is wrapped only after a successful Detach; otherwise the item may still have
  // another owner.
  return Detach(item) < 0 ? nullptr : std::unique_ptr<TGIFItem>(item);
}

void TGIFList::ReportWarning(WarningSeverity severity, const std::string& message) {
  OwnerImage_->DispatchWarning(this, severity, message);
}

void TGIFList::SaveToStream(TStream& stream) {
  // Items go out in list order with nothing written between them.
  for (const auto& item : Entries_) item->SaveToStream(stream);
}

}  // namespace gif2bmp
