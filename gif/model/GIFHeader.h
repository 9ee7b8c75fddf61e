#pragma once
// TGIFHeader: the signature, the logical screen descriptor and the global colour table at the
// start of every GIF stream.

#include <array>
#include <cstdint>
#include <memory>

#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFItem.h"
#include "platform/core/LittleEndian.h"

namespace gif2bmp {

// The 7-byte logical screen descriptor, kept exactly as in the file (little-endian fields).
class TLogicalScreen {
 public:
  static constexpr size_t kSize = 7;
  uint16_t Width() const { return littleendian::Get16(&Bytes[0]); }
  uint16_t Height() const { return littleendian::Get16(&Bytes[2]); }
  uint8_t ScreenFlags() const { return Bytes[4]; }
  uint8_t BackgroundIndex() const { return Bytes[5]; }
  uint8_t PixelAspect() const { return Bytes[6]; }
  void SetWidth(uint16_t v) { littleendian::Put16(&Bytes[0], v); }
  void SetHeight(uint16_t v) { littleendian::Put16(&Bytes[2], v); }
  void SetScreenFlags(uint8_t v) { Bytes[4] = v; }
  void SetBackgroundIndex(uint8_t v) { Bytes[5] = v; }
  void SetPixelAspect(uint8_t v) { Bytes[6] = v; }

  std::array<uint8_t, kSize> Bytes{};
};

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFOwner* owner);
  ~TGIFHeader() override;
  std::string ClassName() const override { return "TGIFHeader"; }

  TGIFGlobalColorMap* GlobalTable() const { return GlobalTable_.get(); }

  // Empties the global table and zeroes the screen descriptor.
  void Reset();
  // Recomputes ScreenFlags from the colour tables of the image.
  void RefreshFlags();
  void AssignFrom(const TPersistent* source) override;
  GIFVersion RequiredVersion() const override;
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  TColor BackgroundRGB();
  int IndexBits() const { return GlobalTable_->IndexBits(); }
  int ResolutionBits() const { return GlobalTable_->IndexBits() - 1; }

  uint16_t Width() const { return Screen.Width(); }
  uint16_t Height() const { return Screen.Height(); }
  void SetWidth(uint16_t width) { Screen.SetWidth(width); }
  void SetHeight(uint16_t height) { Screen.SetHeight(height); }
  uint8_t BackgroundIndex() const { return Screen.BackgroundIndex(); }

  TLogicalScreen Screen;

 private:
  std::unique_ptr<TGIFGlobalColorMap> GlobalTable_;  // owned
};

}  // namespace gif2bmp
