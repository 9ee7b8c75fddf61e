#pragma once
// TRLEEncoder: a frame encoder that writes valid LZW data without a string table of its own, from
// literal codes and codes that stand for runs of one repeated pixel.

#include <cstdint>

#include "gif/encode/GIFEncoder.h"

namespace gif2bmp {

// After a clear code, sending pixel p and then the codes FirstFree, FirstFree + 1, ... makes any
// LZW decoder define those codes as runs of 2, 3, ... copies of p. The encoder tracks which runs
// the decoder's table holds, reuses them while the same pixel keeps running, and clears when
// rebuilding is cheaper or the decoder's table would fill. Runs follow the pixel walk, so they
// cross row ends (in interlaced order for interlaced frames).
class TRLEEncoder final : public TGIFEncoder {
 public:
  // Clear code, then the run bookkeeping starts again.
  void Restart() override;
  void EncodePixels() override;

 private:
  // Sends one code, then widens the codes in step with the decoder and clears at ClearLimit_.
  void SendPlain(int code);
  static int64_t IntSqrt(int64_t x);
  // Codes needed to send count pixels by building runs from scratch (runs of 1, 2, 3, ... up to
  // maxRun, one code each).
  static int64_t TriangleCost(int64_t count, int64_t maxRun);
  void LiftClearLimit() { ClearLimit_ = CodeBudget_; }
  void RestoreClearLimit();
  // The send-a-finished-run family: count pixels of RunPixel_.
  void BuildRuns(int64_t count);
  void ClearOrRepeat(int64_t count);
  void RepeatFromTable(int64_t count);
  void FlushRun(int64_t count);

  int CodeBudget_ = 0;       // codes allowed after one clear code while table runs are in use
  int FirstWiden_ = 0;       // codes after a clear code at which the width first grows
  int PlainClearLimit_ = 0;  // codes after which a clear is forced while no table run is in use
  int RunPixel_ = -1;        // pixel of the run being counted
  int TableRunMax_ = 0;      // longest run the decoder's table holds; 0 after a clear code
  int TableRunPixel_ = 0;    // the pixel those table runs repeat
  int SentCount_ = 0;        // codes sent since the last clear code, the clear not counted
  int ClearLimit_ = 0;       // a clear code is sent when SentCount_ reaches it
  int WidenAt_ = 0;          // the width grows when SentCount_ reaches it
};

}  // namespace gif2bmp
