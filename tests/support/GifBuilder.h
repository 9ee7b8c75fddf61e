#pragma once
// A small builder of GIF byte sequences for tests, so that a fixture reads top to bottom:
// GifBuilder().Header(4, 4).Image(...).Trailer().Bytes().

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/core/Streams.h"
#include "platform/core/Types.h"
#include "support/LzwCodes.h"

namespace gif2bmp {

class GifBuilder {
 public:
  GifBuilder& Byte(uint8_t b) {
    Bytes_.push_back(b);
    return *this;
  }
  GifBuilder& Raw(std::initializer_list<uint8_t> bytes) {
    Bytes_.insert(Bytes_.end(), bytes);
    return *this;
  }
  GifBuilder& Raw(const std::vector<uint8_t>& bytes) {
    Bytes_.insert(Bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  GifBuilder& Word(uint16_t w) { return Byte(w & 0xFF).Byte(w >> 8); }
  GifBuilder& Text(const std::string& s) {
    Bytes_.insert(Bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // Signature, version and logical screen descriptor; a global table of 2 << (flags & 7) grey
  // entries follows when flags has bit 7.
  GifBuilder& Header(uint16_t width, uint16_t height, uint8_t flags = 0, uint8_t background = 0,
                     uint8_t aspect = 0, const std::string& version = "89a") {
    Text("GIF").Text(version).Word(width).Word(height).Byte(flags).Byte(background).Byte(aspect);
    if (flags & 0x80) ColorTable(2 << (flags & 7));
    return *this;
  }
  // n entries (i, i, i).
  GifBuilder& ColorTable(int n) {
    for (int i = 0; i < n; ++i)
      Byte(static_cast<uint8_t>(i)).Byte(static_cast<uint8_t>(i)).Byte(static_cast<uint8_t>(i));
    return *this;
  }
  // The data as a chain of sub-blocks of at most chunk bytes, then the terminator.
  GifBuilder& SubBlocks(const std::vector<uint8_t>& data, size_t chunk = 255) {
    for (size_t at = 0; at < data.size(); at += chunk) {
      const size_t n = std::min(chunk, data.size() - at);
      Byte(static_cast<uint8_t>(n));
      Bytes_.insert(Bytes_.end(), data.begin() + static_cast<long>(at),
                    data.begin() + static_cast<long>(at + n));
    }
    return Byte(0);
  }
  GifBuilder& GraphicControl(uint8_t flags, uint16_t delay, uint8_t transparent) {
    return Raw({0x21, 0xF9, 4, flags}).Word(delay).Byte(transparent).Byte(0);
  }
  GifBuilder& Comment(const std::vector<std::string>& lines) {
    Raw({0x21, 0xFE});
    for (const auto& line : lines) {
      Byte(static_cast<uint8_t>(line.size()));
      Text(line);
    }
    return Byte(0);
  }
  GifBuilder& Loop(uint16_t count, const std::string& id = "NETSCAPE2.0") {
    return Raw({0x21, 0xFF, 11}).Text(id).Raw({3, 1}).Word(count).Byte(0);
  }
  // Image descriptor, optional local table (flags bit 7), then the LZW data as given (minimum
  // code size byte and sub-blocks included).
  GifBuilder& Descriptor(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                         uint8_t flags = 0) {
    Byte(0x2C).Word(left).Word(top).Word(width).Word(height).Byte(flags);
    if (flags & 0x80) ColorTable(2 << (flags & 7));
    return *this;
  }
  // A complete image whose pixels are all index 0 (min code size 2: clear, 0 ×n, end).
  GifBuilder& SolidImage(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                         uint8_t flags = 0);
  GifBuilder& Trailer() { return Byte(0x3B); }

  const std::vector<uint8_t>& Bytes() const { return Bytes_; }
  TMemoryStream Stream() const { return TMemoryStream(Bytes_.data(), Bytes_.size()); }

 private:
  std::vector<uint8_t> Bytes_;
};

// LZW data of width × height pixels of index 0 without table growth surprises: every pixel as a
// literal, with a clear code before the table would widen the codes (min code size 2).
inline std::vector<uint8_t> SolidLzwData(int pixels) {
  CodePacker packer;
  int sinceClear = 0;
  packer.Put(4, 3);
  for (int i = 0; i < pixels; ++i) {
    // After a clear, the first code adds nothing; each later one adds an entry. Clear again
    // before the next free code reaches 8 (3-bit codes).
    if (sinceClear == 2) {
      packer.Put(4, 3);
      sinceClear = 0;
    }
    packer.Put(0, 3);
    ++sinceClear;
  }
  packer.Put(5, 3);
  std::vector<uint8_t> data{2};
  std::vector<uint8_t> codes = packer.Finish();
  GifBuilder chain;
  chain.SubBlocks(codes);
  data.insert(data.end(), chain.Bytes().begin(), chain.Bytes().end());
  return data;
}

inline GifBuilder& GifBuilder::SolidImage(uint16_t left, uint16_t top, uint16_t width,
                                          uint16_t height, uint8_t flags) {
  Descriptor(left, top, width, height, flags);
  return Raw(SolidLzwData(width * height));
}

// Collects the warnings an image dispatches to its OnWarningMessage handler (TGIFImage's), in
// order, with their senders. A template, so that this header needs nothing above the platform.
struct WarningLog {
  template <typename Image>
  explicit WarningLog(Image& image) {
    image.OnWarningMessage = [this](TObject* sender, auto, const std::string& text) {
      Messages.push_back(text);
      Senders.push_back(sender);
    };
  }
  std::vector<std::string> Messages;
  std::vector<TObject*> Senders;
};

}  // namespace gif2bmp
