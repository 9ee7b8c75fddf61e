#include "gif/frames/LZWDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace gif2bmp {

// How the decoder is fast while reading exactly like the classic stack decoder
// --------------------------------------------------------------------------
// The classic decoder walks each code's prefix chain onto a stack and hands the pixels out one by
// one. Here a string that is already in the output is copied instead: when code P was followed by
// code C, the entry that C adds (P's string plus C's first pixel) sits in the output exactly where
// P's string was written, so each entry records that position and its length. Such "regular"
// entries are copied 16 bytes at a time. Anything else (codes after a non-literal first code,
// codes beyond the next free code, entries built on them, loops) keeps the table walk with its
// stack, so damaged streams decode, warn and fail exactly as the walk defines. Interlaced frames
// are decoded in stream order into the pixel buffer itself, whose rows are then moved to their
// places in place: a frame costs its pixel buffer and no frame-sized copy.
//
// The bit reader keeps the GIF sub-block framing as it is read: one read of the count byte and one
// read of the data per sub-block, fetched only when a code needs bits that are not buffered yet,
// so the stream position after any stop is that of the simple reader. The tests in
// tests/frames/test_lzw_decoder.cpp hold a literal stack decoder and compare the two.

namespace {

constexpr int kMaxCodes = 4096;   // GIF codes are at most 12 bits wide (GIF89a, appendix F)
constexpr int kStackSize = 8192;  // no valid string is longer than 4097 pixels
// Positions 0 and 1 carry the last two bytes of the previous sub-block, so that a code that
// straddles sub-blocks reads as one little-endian number; the data of a sub-block follows.
constexpr int kCarryBytes = 2;
constexpr int kBitBufferBytes = kCarryBytes + 255;
// Codes are taken with one 8-byte load at any byte of the buffer.
constexpr int kBitBufferAlloc = kBitBufferBytes + 8;
// Strings are copied in blocks of this size; the destination needs this much room past a string.
constexpr size_t kCopyChunk = 16;

const char* const kCircularTable = GIFMessage::CircularTableEntry;
const char* const kUnderRun = GIFMessage::BitBufferUnderrun;
const char* const kPrematureEnd = GIFMessage::PrematureEnd;

// One code of the string table. Prefix is the code of the string without its last pixel; the last
// pixel is kept apart in TWorkArea::Suffix. For a regular entry, Len > 0 and the string is the Len
// output bytes at Pos; Len 0 means the string can only be had by walking the prefixes.
struct TCodeEntry {
  uint32_t Pos;  // frames hold at most 65535 × 65535 pixels, which fits
  uint16_t Len;
  int16_t Prefix;  // a code, or -1 when a failed read left no previous code
};

// All state of one run that is too big for registers: about 45 KiB, allocated once per frame.
struct TWorkArea {
  TCodeEntry Entries[kMaxCodes];
  uint8_t Suffix[kMaxCodes];
  uint8_t Stack[kStackSize];  // low 8 bits of the pixel values: all the output keeps of them
  uint8_t BitBuffer[kBitBufferAlloc];
};

inline void CopyChunks(uint8_t* dst, const uint8_t* src, size_t len) {
  // src + len <= dst. The bytes past src + len that a block reads may be ones this copy has just
  // written; they only land past dst + len, where the next string overwrites them.
  for (size_t i = 0; i < len; i += kCopyChunk) {
    uint8_t block[kCopyChunk];
    std::memcpy(block, src + i, kCopyChunk);
    std::memcpy(dst + i, block, kCopyChunk);
  }
}

class TLZWDecoder {
 public:
  TLZWDecoder(TStream& stream, TGIFItem* reporter, TWorkArea& work)
      : Stream_(stream), Reporter_(reporter), Work_(work) {}

  // Reads the minimum code size and sets up the run; false when that byte cannot be read.
  bool Start();
  // Decodes pixels into out[0, total) in stream order; out may be written up to capacity. Stops at
  // the end code, when no code can be read, or after total pixels.
  void DecodePixels(uint8_t* out, size_t total, size_t capacity);
  // The extra pixel request after the pixel loop: reads the end code of a well-formed stream.
  void ClosingRead();
  // Pixels written so far (also valid when an exception left DecodePixels).
  size_t Decoded() const { return Decoded_; }
  // The data ended with an end code and then a block terminator, and nothing was warned.
  bool EndedCleanly() const { return EndSeen_ && TerminatorSeen_ && !Warned_; }

 private:
  int ReadCode(int width);
  bool FetchSubBlock();
  int ClearTable();
  void SkipRestOfData();
  int DecodeSymbol();
  void WalkString(int code);
  void Push(int value);
  void AddEntry();
  bool DecodeRareCode(int code, uint8_t* out, size_t total);
  void Warn(const char* message) {
    Warned_ = true;
    if (Reporter_ != nullptr) Reporter_->ReportWarning(severityWarning, message);
  }

  // The table is not wiped at a clear code: every code at or above FreeCode_ reads as unassigned
  // (prefix 0, suffix 0), which is what a wiped table holds there.
  int PrefixOf(int code) const {
    return static_cast<unsigned>(code) < static_cast<unsigned>(FreeCode_)
               ? Work_.Entries[code].Prefix
               : 0;
  }
  int SuffixOf(int code) const {
    return static_cast<unsigned>(code) < static_cast<unsigned>(FreeCode_) ? Work_.Suffix[code] : 0;
  }

  TStream& Stream_;
  TGIFItem* Reporter_;  // not owned; may be null
  TWorkArea& Work_;

  int MinCodeSize_ = 0;
  int ClearSymbol_ = 0;
  int EndSymbol_ = 0;
  int CodeWidth_ = 0;
  int WidthLimit_ = 0;
  int FreeCode_ = 0;
  int FirstChar_ = 0;
  int PreviousCode_ = 0;
  int StackTop_ = 0;

  int BitPos_ = 0;
  int BitEnd_ = 0;
  int FilledBytes_ = kCarryBytes;
  bool TerminatorSeen_ = false;
  // Set by the end code: the data is over, and no later request (the closing read after an early
  // end code) may read on into the blocks that follow the frame.
  bool EndSeen_ = false;
  bool Starting_ = true;
  bool Warned_ = false;

  // Where the string of the previous code starts in the output, and the length of the entry the
  // next code adds (that string plus one pixel); 0 when the output there is not that code's
  // string in the table (see TCodeEntry).
  size_t LastPos_ = 0;
  size_t NextEntryLen_ = 0;
  size_t Decoded_ = 0;

  // The part of the state the pixel loop keeps in registers.
  struct THotState {
    int BitPos, CodeWidth, WidthLimit, FreeCode, PreviousCode, FirstChar;
    size_t Decoded, LastPos, NextEntryLen;
  };
  THotState Hot() const {
    return {BitPos_,    CodeWidth_, WidthLimit_, FreeCode_,    PreviousCode_,
            FirstChar_, Decoded_,   LastPos_,    NextEntryLen_};
  }
  // Out of line: inlined, the stores of the members are merged into vector stores whose
  // operands the compiler then assembles in every pass of the pixel loop.
  [[gnu::noinline]] void SetHot(const THotState& hot);
};

void TLZWDecoder::SetHot(const THotState& hot) {
  BitPos_ = hot.BitPos;
  CodeWidth_ = hot.CodeWidth;
  WidthLimit_ = hot.WidthLimit;
  FreeCode_ = hot.FreeCode;
  PreviousCode_ = hot.PreviousCode;
  FirstChar_ = hot.FirstChar;
  Decoded_ = hot.Decoded;
  LastPos_ = hot.LastPos;
  NextEntryLen_ = hot.NextEntryLen;
}

bool TLZWDecoder::Start() {
  uint8_t codeSize = 0;
  if (Stream_.Read(&codeSize, 1) != 1) return false;
  // GIF89a allows 2..8; larger values are read as 8 so that pixels stay bytes. 0 and 1 work as
  // they stand.
  MinCodeSize_ = std::min<int>(codeSize, 8);
  ClearSymbol_ = 1 << MinCodeSize_;
  EndSymbol_ = ClearSymbol_ + 1;
  CodeWidth_ = MinCodeSize_ + 1;
  WidthLimit_ = 2 * ClearSymbol_;
  FreeCode_ = ClearSymbol_ + 2;
  for (int code = 0; code < FreeCode_; ++code) {
    const bool literal = code < ClearSymbol_;
    Work_.Entries[code] = TCodeEntry{0, 0, 0};
    Work_.Suffix[code] = literal ? static_cast<uint8_t>(code) : 0;
  }
  std::memset(Work_.BitBuffer, 0, sizeof(Work_.BitBuffer));
  return true;
}

bool TLZWDecoder::FetchSubBlock() {
  uint8_t* const buffer = Work_.BitBuffer;
  buffer[0] = buffer[FilledBytes_ - 2];
  buffer[1] = buffer[FilledBytes_ - 1];
  uint8_t countByte = 0;
  if (Stream_.Read(&countByte, 1) != 1) return false;
  int count = countByte;
  if (count == 0) {
    TerminatorSeen_ = true;
  } else {
    const int64_t remaining = Stream_.Size() - Stream_.Position();
    if (remaining < count) {
      Warn(kPrematureEnd);
      count = static_cast<int>(std::max<int64_t>(remaining, 0));
    }
    ReadExact(Stream_, buffer + kCarryBytes, count);
  }
  FilledBytes_ = count + kCarryBytes;
  BitPos_ = BitPos_ - BitEnd_ + 8 * kCarryBytes;
  BitEnd_ = 8 * FilledBytes_;
  return true;
}

int TLZWDecoder::ReadCode(int width) {
  if (Starting_) {
    // The table is set up by a clear code, whether or not the stream begins with one.
    Starting_ = false;
    return ClearSymbol_;
  }
  // A code that ends exactly at the end of the buffer still fetches first, so that the terminator
  // right behind a final end code is read with it.
  if (BitPos_ + width >= BitEnd_) {
    if (TerminatorSeen_) {
      Warn(kUnderRun);
      return -1;
    }
    do {
      if (!FetchSubBlock()) return -1;
    } while (BitPos_ + width > BitEnd_ && !TerminatorSeen_);
    if (BitPos_ + width > BitEnd_) {
      Warn(kUnderRun);
      return -1;
    }
  }
  uint64_t word;
  std::memcpy(&word, Work_.BitBuffer + (BitPos_ >> 3), sizeof(word));
  const int code = static_cast<int>((word >> (BitPos_ & 7)) & ((1u << width) - 1));
  BitPos_ += width;
  return code;
}

// Clear code: resets the table and the width and returns the first code that is not a clear
// code (negative when none can be read). That code starts the new strings.
int TLZWDecoder::ClearTable() {
  CodeWidth_ = MinCodeSize_ + 1;
  WidthLimit_ = 2 * ClearSymbol_;
  FreeCode_ = ClearSymbol_ + 2;
  StackTop_ = 0;
  int code;
  do {
    code = ReadCode(CodeWidth_);
  } while (code == ClearSymbol_);
  FirstChar_ = code;
  PreviousCode_ = code;
  return code;
}

// End code: skips the sub-blocks that are left, terminator included, by seeking over them.
void TLZWDecoder::SkipRestOfData() {
  EndSeen_ = true;
  if (TerminatorSeen_) return;
  uint8_t count = 0;
  while (Stream_.Read(&count, 1) == 1) {
    if (count == 0) {
      TerminatorSeen_ = true;
      return;
    }
    Stream_.Seek(count, TSeekOrigin::soCurrent);
  }
}

void TLZWDecoder::Push(int value) {
  if (StackTop_ >= kStackSize) RaiseGIFError(kCircularTable);
  Work_.Stack[StackTop_++] = static_cast<uint8_t>(value);
}

void TLZWDecoder::AddEntry() {
  if (FreeCode_ >= kMaxCodes) return;  // a full table stays as it is until the next clear code
  Work_.Entries[FreeCode_] =
      TCodeEntry{static_cast<uint32_t>(LastPos_), static_cast<uint16_t>(NextEntryLen_),
                 static_cast<int16_t>(PreviousCode_)};
  Work_.Suffix[FreeCode_] = static_cast<uint8_t>(FirstChar_);
  ++FreeCode_;
  if (FreeCode_ >= WidthLimit_ && WidthLimit_ < kMaxCodes) {
    WidthLimit_ *= 2;
    ++CodeWidth_;
  }
}

// Puts the string of an ordinary code on the stack, last pixel first, by walking its prefixes, and
// adds the table entry the code implies.
void TLZWDecoder::WalkString(int code) {
  const int inCode = code;
  if (code >= FreeCode_) {
    // Not in the table yet: the previous string followed by its own first pixel (GIF89a's
    // KwKwK case); an invalid code larger than that is read the same way.
    Push(FirstChar_);
    code = PreviousCode_;
  }
  while (code >= ClearSymbol_) {
    Push(SuffixOf(code));
    const int prefix = PrefixOf(code);
    if (prefix == code) RaiseGIFError(kCircularTable);
    code = prefix;  // a loop through several entries ends at the stack limit in Push
  }
  FirstChar_ = SuffixOf(code);
  Push(FirstChar_);
  AddEntry();
  PreviousCode_ = inCode;
}

int TLZWDecoder::DecodeSymbol() {
  if (EndSeen_) return -2;
  int code = ReadCode(CodeWidth_);
  if (code < 0) return code;
  if (code == ClearSymbol_) {
    code = ClearTable();
    // The first code after a clear is delivered as it is, even when it is not a literal.
    if (code != EndSymbol_) return code;
  }
  if (code == EndSymbol_) {
    SkipRestOfData();
    return -2;
  }
  WalkString(code);
  return Work_.Stack[--StackTop_];
}

void TLZWDecoder::ClosingRead() {
  if (StackTop_ > 0) {
    --StackTop_;
    return;
  }
  DecodeSymbol();
}

// Clear and end codes, and strings that need the table walk. Works on the member state; false
// when decoding stops.
bool TLZWDecoder::DecodeRareCode(int code, uint8_t* out, size_t total) {
  if (code == ClearSymbol_) {
    code = ClearTable();
    if (code < 0) return false;
    if (code == EndSymbol_) {
      SkipRestOfData();
      return false;
    }
    out[Decoded_] = static_cast<uint8_t>(code);
    LastPos_ = Decoded_;
    NextEntryLen_ = code < ClearSymbol_ ? 2 : 0;
    ++Decoded_;
    return true;
  }
  if (code == EndSymbol_) {
    SkipRestOfData();
    return false;
  }
  WalkString(code);
  const size_t len = static_cast<size_t>(StackTop_);
  const size_t n = std::min(len, total - Decoded_);
  const uint8_t* top = Work_.Stack + StackTop_;
  uint8_t* dst = out + Decoded_;
  for (size_t i = 0; i < n; ++i) dst[i] = *--top;
  StackTop_ -= static_cast<int>(n);  // what did not fit stays for the closing read
  LastPos_ = Decoded_;
  NextEntryLen_ = 0;
  Decoded_ += n;
  return true;
}

void TLZWDecoder::DecodePixels(uint8_t* out, size_t total, size_t capacity) {
  // The loop runs on locals: out is a byte pointer, so every pixel store could alias the members
  // and would force them to be reloaded. They are written back before every call that needs them
  // or may throw.
  TWorkArea& work = Work_;
  const int clearSymbol = ClearSymbol_;
  int bitPos, width, widthLimit, freeCode, previousCode, firstChar;
  size_t o, lastPos, nextEntryLen;
  const auto load = [&](const THotState& hot) {
    bitPos = hot.BitPos, width = hot.CodeWidth, widthLimit = hot.WidthLimit;
    freeCode = hot.FreeCode, previousCode = hot.PreviousCode, firstChar = hot.FirstChar;
    o = hot.Decoded, lastPos = hot.LastPos, nextEntryLen = hot.NextEntryLen;
  };
  const auto save = [&] {
    SetHot(
        {bitPos, width, widthLimit, freeCode, previousCode, firstChar, o, lastPos, nextEntryLen});
  };
  load(Hot());
  while (o < total) {
    int code;
    if (bitPos + width < BitEnd_) [[likely]] {
      uint64_t word;
      std::memcpy(&word, work.BitBuffer + (bitPos >> 3), sizeof(word));
      code = static_cast<int>((word >> (bitPos & 7)) & ((1u << width) - 1));
      bitPos += width;
    } else {
      save();
      code = ReadCode(width);
      load(Hot());
      if (code < 0) break;
    }

    size_t len;
    const size_t room = capacity - o;
    if (code < clearSymbol) {
      out[o] = static_cast<uint8_t>(code);
      firstChar = code;
      len = 1;
    } else if (code < freeCode && work.Entries[code].Len != 0) {
      const TCodeEntry entry = work.Entries[code];
      len = entry.Len;
      firstChar = out[entry.Pos];
      if (len + kCopyChunk <= room) [[likely]] {
        CopyChunks(out + o, out + entry.Pos, len);
      } else {
        std::memcpy(out + o, out + entry.Pos, std::min(len, total - o));
      }
    } else if (code >= freeCode && nextEntryLen != 0) {
      // The previous string plus its first pixel; the entry this code adds is that same string.
      len = nextEntryLen;
      firstChar = out[lastPos];
      if (len + kCopyChunk <= room) {
        CopyChunks(out + o, out + lastPos, len - 1);
        out[o + len - 1] = static_cast<uint8_t>(firstChar);
      } else {
        const size_t n = std::min(len, total - o);
        std::memcpy(out + o, out + lastPos, std::min(len - 1, n));
        if (n == len) out[o + len - 1] = static_cast<uint8_t>(firstChar);
      }
    } else {
      save();
      const bool goOn = DecodeRareCode(code, out, total);
      load(Hot());
      if (!goOn) break;
      continue;
    }

    if (freeCode < kMaxCodes) {
      work.Entries[freeCode] =
          TCodeEntry{static_cast<uint32_t>(lastPos), static_cast<uint16_t>(nextEntryLen),
                     static_cast<int16_t>(previousCode)};
      work.Suffix[freeCode] = static_cast<uint8_t>(firstChar);
      if (++freeCode >= widthLimit && widthLimit < kMaxCodes) {
        widthLimit *= 2;
        ++width;
      }
    }
    // Now every code below freeCode is in the table. A code beyond is one that was read like the
    // free code; the next entry points to it, and its string is not what the output holds.
    nextEntryLen = code < freeCode ? len + 1 : 0;
    previousCode = code;
    lastPos = o;
    if (len > total - o) {
      // The string runs past the last pixel: the rest is what the stack would still hold.
      StackTop_ = static_cast<int>(len - (total - o));
      o = total;
    } else {
      o += len;
    }
  }
  save();
}

// Where each row of an interlaced frame is stored: GIF89a appendix E.
class TInterlaceOrder {
 public:
  explicit TInterlaceOrder(size_t height) {
    size_t start = 0;
    for (int pass = 0; pass < kInterlacePasses; ++pass) {
      PassStart_[pass] = start;
      const size_t first = kInterlaceFirstRow[pass];
      if (height > first)
        start += (height - first + kInterlaceStep[pass] - 1) / kInterlaceStep[pass];
    }
  }
  // The position of row in the stored order: in the first pass that holds it.
  size_t StoredIndexOf(size_t row) const {
    for (int pass = 0; pass < kInterlacePasses; ++pass) {
      const size_t first = kInterlaceFirstRow[pass];
      const size_t step = kInterlaceStep[pass];
      if (row >= first && (row - first) % step == 0) return PassStart_[pass] + (row - first) / step;
    }
    return row;  // not reached: the last pass holds every row the others do not
  }

 private:
  size_t PassStart_[kInterlacePasses] = {};
};

// Moves the rows of a frame decoded in stored order to their places. The stored rows from
// dataRows on hold nothing but the fill index, so a row that gets one of them only needs the
// fill written when it held data before; otherwise it is left alone, and the untouched zero pages
// of a huge frame with little data stay untouched. Each cycle of the permutation is followed
// once, with one row put aside: every row that moves is copied once, in place.
void PlaceInterlacedRows(uint8_t* pixels, size_t rowBytes, size_t height, size_t dataRows,
                         uint8_t fillIndex) {
  const TInterlaceOrder order(height);
  std::vector<bool> placed(height);
  std::vector<uint8_t> aside(rowBytes);
  // Puts the content of stored row from, read at source, at position to.
  const auto place = [&](size_t to, size_t from, const uint8_t* source) {
    if (from < dataRows)
      std::memcpy(pixels + to * rowBytes, source, rowBytes);
    else if (to < dataRows)
      std::memset(pixels + to * rowBytes, fillIndex, rowBytes);
  };
  for (size_t start = 0; start < height; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    size_t from = order.StoredIndexOf(start);
    if (from == start) continue;
    if (start < dataRows) std::memcpy(aside.data(), pixels + start * rowBytes, rowBytes);
    size_t to = start;
    while (from != start) {
      place(to, from, pixels + from * rowBytes);
      placed[from] = true;
      to = from;
      from = order.StoredIndexOf(to);
    }
    place(to, start, aside.data());
  }
}

}  // namespace

bool DecodeImageData(TStream& stream, uint8_t* pixels, uint16_t width, uint16_t height,
                     bool interlaced, uint8_t fillIndex, TGIFItem* reporter, bool pixelsZeroed) {
  // A zeroed buffer already holds fill index 0: not touching the pixels the data never reaches
  // keeps a huge frame with little data cheap.
  const bool fillNeeded = !(pixelsZeroed && fillIndex == 0);
  const size_t rowBytes = width;
  const size_t total = rowBytes * height;
  const auto work = std::make_unique_for_overwrite<TWorkArea>();
  TLZWDecoder decoder(stream, reporter, *work);

  // Pixels are decoded in stored order into the buffer; only the tail the data did not reach
  // needs the fill index, and interlaced rows then move to their places.
  const auto placePixels = [&] {
    if (total == 0) return;  // the buffer of an empty frame may be null
    const size_t decoded = decoder.Decoded();
    // The block copies may have written up to a block past the last pixel decoded: that much
    // of the tail is cleared in any case.
    const size_t overrun = std::min(kCopyChunk, total - decoded);
    std::memset(pixels + decoded, fillIndex, fillNeeded ? total - decoded : overrun);
    if (interlaced)
      PlaceInterlacedRows(pixels, rowBytes, height, (decoded + rowBytes - 1) / rowBytes, fillIndex);
  };

  bool started = false;
  try {
    started = decoder.Start();
    if (started) decoder.DecodePixels(pixels, total, total);
  } catch (...) {
    // The pixels decoded so far stay, and the closing read happens as on every other way out of
    // the pixel loop; an exception it raises replaces this one.
    placePixels();
    if (started) decoder.ClosingRead();
    throw;
  }
  placePixels();
  if (!started) return false;
  const bool whole = decoder.Decoded() == total;
  decoder.ClosingRead();
  return whole && decoder.EndedCleanly();
}

}  // namespace gif2bmp
