/*
 * Loads, saves and recomputes the start of a GIF stream. On loading, the descriptor's flag byte
 * decides whether a global table follows and how many entries it has. On saving the direction is
 * reversed: the flags are derived from the colour tables first, so that the descriptor written
 * describes the table after it.
 */
#include "gif/model/GIFHeader.h"

#include <cstring>

namespace gif2bmp {

TGIFHeader::TGIFHeader(TGIFOwner* owner)
    : TGIFItem(owner), GlobalTable_(std::make_unique<TGIFGlobalColorMap>(this)) {
  Reset();
}

TGIFHeader::~TGIFHeader() { GlobalTable_.reset(); }

void TGIFHeader::Reset() {
  GlobalTable_->Reset();
  Screen.Bytes.fill(0);
}

namespace {
bool IsSignature(const uint8_t* bytes) {
  // OR with 0x20 folds upper case to lower ('G' 0x47 becomes 0x67), so GIF and gif both pass; the
  // version characters are not compared.
  return (bytes[0] | 0x20) == 'g' && (bytes[1] | 0x20) == 'i' && (bytes[2] | 0x20) == 'f';
}
}  // namespace

void TGIFHeader::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t signature[6];
  ReadExact(stream, signature, 6);
  if (!IsSignature(signature)) {
    // Tolerate exactly four bytes of anything in front of the signature.
    stream.SetPosition(start);
    stream.Seek(4, TSeekOrigin::soCurrent);
    ReadExact(stream, signature, 6);
    if (!IsSignature(signature)) RaiseGIFError(GIFMessage::InvalidSignature);
  }
  ReadExact(stream, Screen.Bytes.data(), TLogicalScreen::kSize);
  if (Screen.ScreenFlags() & kScreenGlobalTable)
    GlobalTable_->LoadFromStream(stream, TableEntries(Screen.ScreenFlags()));
  else
    GlobalTable_->Reset();
}

void TGIFHeader::SaveToStream(TStream& stream) {
  const GIFVersion version = OwnerImage()->RequiredVersion();
  // Raised before the first write, so an unknown version leaves the stream untouched.
  if (version == versionUnknown) RaiseGIFError(GIFMessage::UnsupportedVersion);
  stream.Write(version == version87a ? "GIF87a" : "GIF89a", 6);
  RefreshFlags();
  stream.Write(Screen.Bytes.data(), TLogicalScreen::kSize);
  if (Screen.ScreenFlags() & kScreenGlobalTable) GlobalTable_->SaveToStream(stream);
}

void TGIFHeader::RefreshFlags() {
  int flags = 0;
  const bool hasTable = GlobalTable_->ColorCount() > 0;
  if (hasTable) {
    flags = kScreenGlobalTable;
    if (GlobalTable_->SortedByUse()) flags |= kScreenSorted;
  }
  // With ResolutionBits 7 and IndexBits 8, an unsorted table gives 0x80 | 0x70 | 7 = 0xF7, which
  // TableEntries turns back into 256.
  flags |= (OwnerImage()->ResolutionBits() * 16) & kScreenResolutionMask;
  // Masking the signed value makes -1 (no colours at all) give 7.
  if (hasTable)
    flags |= (GlobalTable_->IndexBits() - 1) & kTableSizeMask;
  else
    flags |= (OwnerImage()->IndexBits() - 1) & kTableSizeMask;
  Screen.SetScreenFlags(static_cast<uint8_t>(flags));
}

void TGIFHeader::AssignFrom(const TPersistent* source) {
  if (const auto* header = dynamic_cast<const TGIFHeader*>(source)) {
    if (header == this) return;
    GlobalTable_->AssignFrom(header->GlobalTable());
    Screen = header->Screen;
    return;
  }
  if (const auto* map = dynamic_cast<const TGIFColorMap*>(source)) {
    // Reset zeroes the screen too, so a header assigned from a bare colour map has width and
    // height 0.
    Reset();
    GlobalTable_->AssignFrom(map);
    return;
  }
  TGIFItem::AssignFrom(source);
}

GIFVersion TGIFHeader::RequiredVersion() const {
  // GIF87a defines neither the sort flag nor the aspect byte, so either one needs 89a.
  return GlobalTable_->SortedByUse() || Screen.PixelAspect() != 0 ? version89a : version87a;
}

TColor TGIFHeader::BackgroundRGB() { return GlobalTable_->ColorAt(Screen.BackgroundIndex()); }

}  // namespace gif2bmp
