// The colour-table steps that prepare an image of separately imported pictures for the
// optimiser: one global table for the frames whose tables it can stand for, and a transparent
// colour for the merge where the global table leaves no room to add one later.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFOptimize.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"

namespace gif2bmp {

namespace {

bool StartsWith(const TGIFColorMap& whole, const TGIFColorMap& part) {
  return part.ColorCount() > 0 && part.ColorCount() <= whole.ColorCount() &&
         std::equal(part.Triples(), part.Triples() + part.ColorCount(), whole.Triples());
}

// The bytes the table takes in the file: its entries padded to a power of two.
int TableBytes(const TGIFColorMap& table) { return 3 << table.IndexBits(); }

// Whether a frame that draws with the global table holds the data it was loaded with.
bool DrawsLoadedFrames(TGIFImage& image) {
  TGIFImageList* frames = image.Frames();
  for (int i = 0; i < frames->ItemCount(); ++i) {
    const TGIFSubImage* frame = frames->Frame(i);
    if (frame->LoadedCode() != nullptr && frame->LocalColorTable()->ColorCount() == 0) return true;
  }
  return false;
}

}  // namespace

void ShareCommonTable(TGIFImage& image) {
  TGIFImageList* frames = image.Frames();
  std::vector<const TGIFColorMap*> candidates;
  for (int i = 0; i < frames->ItemCount(); ++i) {
    const TGIFColorMap* local = frames->Frame(i)->LocalColorTable();
    if (local->ColorCount() == 0) continue;
    const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const auto* c) {
      return c->ColorCount() == local->ColorCount() && StartsWith(*c, *local);
    });
    if (!seen) candidates.push_back(local);
  }
  const TGIFColorMap* best = nullptr;
  int64_t bestSaving = -1;
  for (const TGIFColorMap* candidate : candidates) {
    int64_t saving = -TableBytes(*candidate);
    for (int i = 0; i < frames->ItemCount(); ++i) {
      const TGIFColorMap* local = frames->Frame(i)->LocalColorTable();
      if (StartsWith(*candidate, *local)) saving += TableBytes(*local);
    }
    if (saving > bestSaving) {
      best = candidate;
      bestSaving = saving;
    }
  }
  if (best == nullptr) return;
  TGIFColorMap* global = image.GIFHeader()->GlobalTable();
  global->AssignFrom(best);
  for (int i = 0; i < frames->ItemCount(); ++i) {
    TGIFSubImage* frame = frames->Frame(i);
    if (!StartsWith(*global, *frame->LocalColorTable())) continue;
    frame->LocalColorTable()->Reset();
    frame->ReleaseBitmap();
    frame->ReleaseMask();
  }
}

void PrepareTransparentColor(TGIFImage& image) {
  TGIFColorMap* global = image.GIFHeader()->GlobalTable();
  TGIFImageList* frames = image.Frames();
  if (global->ColorCount() == 0 || frames->ItemCount() < 2) return;
  int transparent = -1;
  for (int i = 0; i < frames->ItemCount() && transparent < 0; ++i) {
    const TGIFSubImage* frame = frames->Frame(i);
    if (frame->LocalColorTable()->ColorCount() == 0) transparent = TransparentIndexOrNone(*frame);
  }
  if (transparent < 0 || transparent >= global->ColorCount()) {
    if (global->ColorCount() >= 256) return;
    // A GIF input's table filled to a power of two stays as it is: one entry more doubles it and
    // widens the codes of every frame that is encoded anew, more than merging its frames gains
    // where they already come merged; the frames that keep their loaded data keep them as well.
    if (BitsForColorCount(global->ColorCount() + 1) > global->IndexBits() &&
        DrawsLoadedFrames(image))
      return;
    transparent = global->AppendColor(0);
  }
  for (int i = 1; i < frames->ItemCount(); ++i) {
    TGIFSubImage* frame = frames->Frame(i);
    if (frame->IsEmpty() || frame->HasTransparency || frame->LocalColorTable()->ColorCount() > 0)
      continue;
    const uint8_t* pixels = frame->PixelData();
    const size_t count = static_cast<size_t>(frame->FrameWidth()) * frame->FrameHeight();
    if (std::find(pixels, pixels + count, transparent) != pixels + count) continue;
    TGIFGraphicControlExtension& control = EnsureControlExtension(*frame);
    control.SetTransparentFlag(true);
    control.SetTransparentIndex(static_cast<uint8_t>(transparent));
  }
}

}  // namespace gif2bmp
