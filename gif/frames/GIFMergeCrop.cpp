// Frame merge and crop: pixels a frame repeats from the frame drawn before it become transparent,
// and the transparent borders of a frame are cut away. Both keep what the animation shows.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFHeader.h"

namespace gif2bmp {

namespace {

constexpr TColor kBlack = 0;

// The colour each index shows through the table: its entry, black past the table (as frames
// render such indices). Entries appended later are black too, so the copy stays valid.
std::array<uint32_t, 256> ShownColors(const TGIFColorMap* table) {
  std::array<uint32_t, 256> colors{};
  const TGIFColor* triples = table->Triples();
  for (int i = 0; i < table->ColorCount(); ++i)
    colors[static_cast<size_t>(i)] =
        TGIFColorMap::TripleToColor(triples[i].Red, triples[i].Green, triples[i].Blue);
  return colors;
}

bool HasPixels(const TGIFSubImage* frame) {
  return !frame->IsEmpty() && frame->PixelDataSize() >=
                                  static_cast<uint64_t>(frame->FrameWidth()) * frame->FrameHeight();
}

}  // namespace

bool TGIFSubImage::CanAddTransparentColor() const {
  // A full table has no room for a new entry, but one the frame does not use may serve
  // (ChooseTransparentIndex), so any table with entries may give a transparent colour.
  return ActiveColorTable()->ColorCount() > 0;
}

// An index that no pixel of this frame holds, so that making it transparent hides only the
// pixels set to it afterwards. -1 when there is none to be had.
int TGIFSubImage::ChooseTransparentIndex(const TSharedIndexSearch& search) {
  std::array<bool, 256> used{};
  const uint8_t* pixels = PixelData();
  const size_t n = static_cast<size_t>(FrameWidth()) * FrameHeight();
  for (size_t i = 0; i < n; ++i) used[pixels[i]] = true;

  // A table whose entry count is a power of two is written twice as large with one more entry:
  // then an entry this frame does not use serves as well (transparency belongs to the frame).
  auto appendOrSpare = [&used](TGIFColorMap* table) {
    const int count = table->ColorCount();
    if ((count & (count - 1)) == 0)
      for (int i = count - 1; i >= 0; --i)
        if (!used[static_cast<size_t>(i)]) return i;
    // The new entry's index may already hold pixels past the table (shown black).
    if (count >= 256 || used[static_cast<size_t>(count)]) return -1;
    return table->AppendColor(kBlack);
  };

  TGIFColorMap* local = LocalColorTable_.get();
  if (local->ColorCount() > 0) return appendOrSpare(local);
  const int shared = search ? search(used) : SharedTransparentIndex(used);
  if (shared >= 0) return shared;
  return appendOrSpare(OwnerImage()->GIFHeader()->GlobalTable());
}

int TGIFSubImage::SharedTransparentIndex(const std::array<bool, 256>& used) const {
  const TGIFColorMap* global = OwnerImage()->GIFHeader()->GlobalTable();
  const TGIFImageList* frames = OwnerImage()->Frames();
  for (int i = 0; i < frames->ItemCount(); ++i) {
    const TGIFSubImage* other = frames->Frame(i);
    if (other == this || other->LocalColorTable()->ColorCount() > 0) continue;
    const int index = TransparentIndexOrNone(*other);
    if (index >= 0 && index < global->ColorCount() && !used[static_cast<size_t>(index)])
      return index;
  }
  return -1;
}

void TGIFSubImage::MakeUnchangedTransparent(TGIFSubImage* previous,
                                            const TSharedIndexSearch& search) {
  struct ReleaseOnExit {
    TGIFSubImage* frame;
    ~ReleaseOnExit() {
      frame->ReleaseBitmap();
      frame->ReleaseMask();
    }
  } release{this};

  if (previous == nullptr || !HasPixels(this) || !HasPixels(previous)) return;
  if (RestoresAfterDisplay(ControlDisposal(*previous))) return;
  const TRect self = FrameRect(), other = previous->FrameRect();
  const int left = std::max(self.Left, other.Left), right = std::min(self.Right, other.Right);
  const int top = std::max(self.Top, other.Top), bottom = std::min(self.Bottom, other.Bottom);
  if (left >= right || top >= bottom) return;

  int transparent = TransparentIndexOrNone(*this);  // -1 while none is chosen
  const bool hadTransparency = transparent >= 0;
  if (!hadTransparency && !CanAddTransparentColor()) return;
  const int previousTransparent = TransparentIndexOrNone(*previous);

  const std::array<uint32_t, 256> ownColors = ShownColors(ActiveColorTable());
  const std::array<uint32_t, 256> previousColors = ShownColors(previous->ActiveColorTable());
  // When both frames draw with one table whose 256 shown colours all differ, equal colours are
  // equal indices: once the transparent index is known, a row is compared a byte at a time
  // without a branch.
  const bool sameIndices = ownColors == previousColors && [&ownColors] {
    std::array<uint32_t, 256> sorted = ownColors;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }();

  for (int y = top; y < bottom; ++y) {
    uint8_t* row = PixelData() + static_cast<size_t>(y - FrameTop()) * FrameWidth();
    const uint8_t* previousRow =
        previous->PixelData() +
        static_cast<size_t>(y - previous->FrameTop()) * previous->FrameWidth();
    int x = left;
    for (; x < right && !(sameIndices && transparent >= 0); ++x) {
      uint8_t& s = row[x - FrameLeft()];
      const uint8_t p = previousRow[x - previous->FrameLeft()];
      if (s == transparent || p == previousTransparent) continue;
      if (ownColors[s] != previousColors[p]) continue;
      if (transparent < 0) {
        transparent = ChooseTransparentIndex(search);
        if (transparent < 0) return;  // no index to spare: the frame stays as it is
      }
      s = static_cast<uint8_t>(transparent);
    }
    if (x < right) {
      uint8_t* own = row + (x - FrameLeft());
      const uint8_t* before = previousRow + (x - previous->FrameLeft());
      const auto clear = static_cast<uint8_t>(transparent);
      const int n = right - x;
      if (previousTransparent < 0) {
        for (int k = 0; k < n; ++k) own[k] = own[k] == before[k] ? clear : own[k];
      } else {
        const auto kept = static_cast<uint8_t>(previousTransparent);
        for (int k = 0; k < n; ++k)
          own[k] = own[k] == before[k] && before[k] != kept ? clear : own[k];
      }
    }
  }

  if (hadTransparency || transparent < 0) return;
  TGIFGraphicControlExtension& control = EnsureControlExtension(*this);
  control.SetTransparentFlag(true);
  control.SetTransparentIndex(static_cast<uint8_t>(transparent));
}

void TGIFSubImage::TrimTransparentEdges() {
  const int transparent = TransparentIndexOrNone(*this);
  if (!HasPixels(this) || transparent < 0) return;
  // Erasing to the background covers the frame's rectangle: a smaller frame erases less.
  if (RestoresBackground(ControlDisposal(*this))) return;

  const int width = FrameWidth(), height = FrameHeight();
  const uint8_t* pixels = PixelData();
  auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
  auto columnClear = [&](int x, int top, int bottom) {
    for (int y = top; y <= bottom; ++y)
      if (at(x, y) != transparent) return false;
    return true;
  };
  auto rowClear = [&](int y, int left, int right) {
    for (int x = left; x <= right; ++x)
      if (at(x, y) != transparent) return false;
    return true;
  };

  int left = 0, right = width - 1, top = 0, bottom = height - 1;
  while (left <= right && columnClear(left, top, bottom)) ++left;
  while (left <= right && columnClear(right, top, bottom)) --right;
  if (left <= right) {
    while (top <= bottom && rowClear(top, left, right)) ++top;
    while (top <= bottom && rowClear(bottom, left, right)) --bottom;
  }

  // A frame transparent everywhere keeps one transparent pixel rather than being emptied: its
  // extensions (its delay among them) stay with it.
  if (left > right || top > bottom) left = right = top = bottom = 0;
  if (left == 0 && top == 0 && right == width - 1 && bottom == height - 1) return;

  const int newWidth = right - left + 1, newHeight = bottom - top + 1;
  std::vector<uint8_t> kept(static_cast<size_t>(newWidth) * newHeight);
  for (int y = 0; y < newHeight; ++y)
    std::memcpy(&kept[static_cast<size_t>(y) * newWidth],
                pixels + static_cast<size_t>(top + y) * width + left,
                static_cast<size_t>(newWidth));
  // The frame only shrinks inside its old rectangle: the descriptor is set directly, without the
  // logical screen checks of SetFrameBounds.
  Descriptor.SetPosX(static_cast<uint16_t>(FrameLeft() + left));
  Descriptor.SetPosY(static_cast<uint16_t>(FrameTop() + top));
  Descriptor.SetSizeX(static_cast<uint16_t>(newWidth));
  Descriptor.SetSizeY(static_cast<uint16_t>(newHeight));
  AllocatePixels();
  std::memcpy(PixelData(), kept.data(), kept.size());
  ReleaseBitmap();
  ReleaseMask();
}

}  // namespace gif2bmp
