#pragma once
// A reference LZW decoder for GIF image data: the classic stack decoder written the simple way,
// one step after the other, to hold the fast decoder to. It reads the same stream, reports the
// same warnings, raises the same errors and stops at the same position, with no speed tricks.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gif/model/GIFItem.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

class TReferenceLzwDecoder {
 public:
  TReferenceLzwDecoder(TStream& stream, TGIFItem* reporter) : Stream(stream), Reporter(reporter) {}

  // Decodes the image data at the stream's position into width × height pixels in natural row
  // order; pixels the data does not reach keep fill.
  void Decode(uint8_t* pixels, uint16_t width, uint16_t height, bool interlaced, uint8_t fill) {
    const size_t total = size_t{width} * height;
    std::fill_n(pixels, total, fill);
    uint8_t codeSize = 0;
    if (Stream.Read(&codeSize, 1) != 1) return;
    MinCodeSize = std::min<int>(codeSize, 8);
    ClearSymbol = 1 << MinCodeSize;
    EndSymbol = ClearSymbol + 1;
    CodeWidth = MinCodeSize + 1;
    WidthLimit = 2 * ClearSymbol;
    FreeCode = ClearSymbol + 2;
    try {
      if (!interlaced) {
        for (size_t i = 0; i < total; ++i) {
          const int value = NextPixelIndex();
          if (value < 0) break;
          pixels[i] = static_cast<uint8_t>(value);
        }
      } else {
        const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        bool stop = false;
        for (int pass = 0; pass < 4 && !stop; ++pass)
          for (int row = passes[pass][0]; row < height && !stop; row += passes[pass][1])
            for (int x = 0; x < width; ++x) {
              const int value = NextPixelIndex();
              if (value < 0) {
                stop = true;
                break;
              }
              pixels[size_t(row) * width + x] = static_cast<uint8_t>(value);
            }
      }
    } catch (...) {
      NextPixelIndex();
      throw;
    }
    NextPixelIndex();
  }

 private:
  void Warn(const char* text) { Reporter->ReportWarning(severityWarning, text); }

  // Fetches the next sub-block behind the two carried bytes; false when no count byte arrives.
  bool Fetch() {
    BitBuffer[0] = BitBuffer[FilledBytes - 2];
    BitBuffer[1] = BitBuffer[FilledBytes - 1];
    uint8_t countByte = 0;
    if (Stream.Read(&countByte, 1) != 1) return false;
    int64_t count = countByte;
    if (count == 0) {
      TerminatorSeen = true;
    } else {
      const int64_t remaining = Stream.Size() - Stream.Position();
      if (remaining < count) {
        Warn("Premature end of data");
        count = std::max<int64_t>(remaining, 0);
      }
      ReadExact(Stream, BitBuffer + 2, count);
    }
    FilledBytes = static_cast<int>(count) + 2;
    BitPos = BitPos - BitEnd + 16;
    BitEnd = 8 * FilledBytes;
    return true;
  }

  int ReadCode(int width) {
    if (Starting) {
      Starting = false;
      return ClearSymbol;
    }
    if (BitPos + width >= BitEnd) {
      if (TerminatorSeen) {
        Warn("Decoder bit buffer under-run");
        return -1;
      }
      if (!Fetch()) return -1;
      while (BitPos + width > BitEnd && !TerminatorSeen)
        if (!Fetch()) return -1;
      if (BitPos + width > BitEnd) {
        Warn("Decoder bit buffer under-run");
        return -1;
      }
    }
    uint32_t value = 0;
    const int first = BitPos / 8;
    const int last = (BitPos + width - 1) / 8;
    for (int i = last; i >= first; --i) value = (value << 8) | BitBuffer[i];
    value = (value >> (BitPos % 8)) & kMasks[width];
    BitPos += width;
    return static_cast<int>(value);
  }

  void Push(int value) {
    if (StackTop == kStack) RaiseGIFError("Circular decoder table entry");
    Stack[StackTop++] = value;
  }

  // A code of -1 can reach the tables only after a count byte failed to arrive and a later one
  // did; its suffix is read as 0, as the decoder does.
  int SuffixAt(int code) const { return code < 0 ? 0 : Suffix[code]; }

  int DecodeSymbol() {
    if (EndSeen) return -2;
    int code = ReadCode(CodeWidth);
    if (code < 0) return code;
    if (code == ClearSymbol) {
      for (int i = 0; i < 4096; ++i) {
        Prefix[i] = 0;
        Suffix[i] = i < ClearSymbol ? i : 0;
      }
      CodeWidth = MinCodeSize + 1;
      WidthLimit = 2 * ClearSymbol;
      FreeCode = ClearSymbol + 2;
      StackTop = 0;
      do {
        code = ReadCode(CodeWidth);
      } while (code == ClearSymbol);
      FirstChar = PreviousCode = code;
      if (code != EndSymbol) return code;
    }
    if (code == EndSymbol) {
      EndSeen = true;
      if (TerminatorSeen) return -2;
      uint8_t count = 0;
      while (Stream.Read(&count, 1) == 1 && count != 0) Stream.Seek(count, TSeekOrigin::soCurrent);
      return -2;
    }
    const int inCode = code;
    if (code >= FreeCode) {
      Push(FirstChar);
      code = PreviousCode;
    }
    while (code >= ClearSymbol) {
      Push(Suffix[code]);
      if (Prefix[code] == code) RaiseGIFError("Circular decoder table entry");
      code = Prefix[code];
    }
    FirstChar = SuffixAt(code);
    Push(FirstChar);
    if (FreeCode <= 4095) {
      Prefix[FreeCode] = PreviousCode;
      Suffix[FreeCode] = FirstChar;
      ++FreeCode;
      if (FreeCode >= WidthLimit && WidthLimit <= 4095) {
        WidthLimit *= 2;
        ++CodeWidth;
      }
    }
    PreviousCode = inCode;
    return Stack[--StackTop];
  }

  int NextPixelIndex() {
    if (StackTop > 0) return Stack[--StackTop];
    return DecodeSymbol();
  }

  static constexpr int kStack = 8192;
  static constexpr uint32_t kMasks[16] = {0,   1,   3,    7,    15,   31,   63,    127,
                                          255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

  TStream& Stream;
  TGIFItem* Reporter;
  int MinCodeSize = 0, ClearSymbol = 0, EndSymbol = 0, CodeWidth = 0, WidthLimit = 0;
  int FreeCode = 0, FirstChar = 0, PreviousCode = 0, StackTop = 0;
  int Prefix[4096] = {}, Suffix[4096] = {}, Stack[kStack] = {};
  uint8_t BitBuffer[257] = {};
  int BitPos = 0, BitEnd = 0, FilledBytes = 2;
  bool TerminatorSeen = false, Starting = true;
  bool EndSeen = false;  // after the end code nothing more is read
};

}  // namespace gif2bmp
