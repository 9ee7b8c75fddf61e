#include "gif/encode/RLEEncoder.h"

namespace gif2bmp {

void TRLEEncoder::Restart() {
  WidenAt_ = FirstWiden_;
  ClearLimit_ = PlainClearLimit_;
  SentCount_ = 0;
  TableRunMax_ = 0;
  TGIFEncoder::Restart();  // the clear code goes out at the width in force
  CodeBits_ = StartCodeBits_;
}

void TRLEEncoder::SendPlain(int code) {
  JustCleared_ = false;
  PackCode(code);
  ++SentCount_;
  // The first code after a clear adds no decoder entry and every later one adds one, so the
  // decoder's next free code is FirstFree_ + SentCount_ - 1: it reaches 1 << CodeBits_ exactly
  // when SentCount_ reaches WidenAt_.
  if (SentCount_ >= WidenAt_) {
    ++CodeBits_;
    WidenAt_ += 1 << (CodeBits_ - 1);
  }
  if (SentCount_ >= ClearLimit_) Restart();
}

int64_t TRLEEncoder::IntSqrt(int64_t x) {
  if (x < 2) return x;
  int64_t r = 1;
  int64_t v = x;
  do {
    v /= 4;
    r *= 2;
  } while (v != 0);
  // Newton's iteration from above; it ends on floor(sqrt(x)), or steps between it and one more.
  for (;;) {
    v = (x / r + r) / 2;
    if (v == r || v == r + 1) return r;
    r = v;
  }
}

int64_t TRLEEncoder::TriangleCost(int64_t count, int64_t maxRun) {
  int64_t cost = 0;
  const int64_t perSweep = maxRun * (maxRun + 1) / 2;
  if (count >= perSweep) {
    cost += count / perSweep * maxRun;
    count %= perSweep;
  }
  if (count > 0) {
    // The smallest n whose triangle number n (n + 1) / 2 reaches count.
    int64_t n = IntSqrt(count);
    while (n * (n + 1) >= 2 * count) --n;
    while (n * (n + 1) < 2 * count) ++n;
    cost += n;
  }
  return cost;
}

void TRLEEncoder::RestoreClearLimit() {
  ClearLimit_ = PlainClearLimit_;
  if (SentCount_ >= ClearLimit_) Restart();
}

void TRLEEncoder::BuildRuns(int64_t count) {
  LiftClearLimit();
  TableRunPixel_ = RunPixel_;
  int n = 1;
  while (count > 0) {
    if (n == 1) {
      TableRunMax_ = 1;
      SendPlain(RunPixel_);
      count -= 1;
    } else if (count >= n) {
      TableRunMax_ = n;
      SendPlain(FirstFree_ + n - 2);
      count -= n;
    } else {
      // The decoder extends the longest run by one pixel whichever of these it receives.
      ++TableRunMax_;
      SendPlain(count == 1 ? RunPixel_ : FirstFree_ + static_cast<int>(count) - 2);
      break;
    }
    n = SentCount_ == 0 ? 1 : n + 1;  // SendPlain may just have sent a clear code
  }
  RestoreClearLimit();
}

void TRLEEncoder::ClearOrRepeat(int64_t count) {
  if (TriangleCost(count, CodeBudget_) + 1 < count) {
    Restart();
    BuildRuns(count);
    return;
  }
  for (int64_t i = 0; i < count; ++i) SendPlain(RunPixel_);
}

void TRLEEncoder::RepeatFromTable(int64_t count) {
  int64_t repMax = count / TableRunMax_;
  int64_t leftover = count % TableRunMax_;
  int64_t repLeft = leftover != 0 ? 1 : 0;
  if (SentCount_ + repMax + repLeft > CodeBudget_) {
    repMax = CodeBudget_ - SentCount_;
    leftover = count - repMax * TableRunMax_;
    repLeft = 1 + TriangleCost(leftover, CodeBudget_);
  }
  if (TriangleCost(count, CodeBudget_) + 1 < repMax + repLeft) {
    Restart();
    BuildRuns(count);
    return;
  }
  LiftClearLimit();
  const int longestRun = FirstFree_ + TableRunMax_ - 2;
  for (int64_t i = 0; i < repMax; ++i) SendPlain(longestRun);
  if (leftover > 0) {
    if (JustCleared_)  // the budget ran out with the last repeat: build from scratch
      BuildRuns(leftover);
    else if (leftover == 1)
      SendPlain(RunPixel_);
    else
      SendPlain(FirstFree_ + static_cast<int>(leftover) - 2);
  }
  RestoreClearLimit();
}

void TRLEEncoder::FlushRun(int64_t count) {
  if (count == 1)
    SendPlain(RunPixel_);
  else if (JustCleared_)
    BuildRuns(count);
  else if (TableRunMax_ < 2 || TableRunPixel_ != RunPixel_)
    ClearOrRepeat(count);
  else
    RepeatFromTable(count);
}

void TRLEEncoder::EncodePixels() {
  FirstWiden_ = ClearValue_ - 1;
  PlainClearLimit_ = RootBits_ <= 3 ? 9 : ClearValue_ - 2;
  CodeBudget_ = 4095 - FirstFree_;
  Restart();
  Cursor_ = Pixels_;
  RunPixel_ = -1;
  // Runs are counted in locals; RunPixel_ is up to date whenever FlushRun looks at it. 64 bits:
  // one run may cover a whole 65535 × 65535 frame.
  int runPixel = -1;
  int64_t count = 0;
  const int limit = IndexLimit_;
  const uint8_t* span = Cursor_;
  int64_t spanLength = RowLeft_;
  for (;;) {
    for (const uint8_t *at = span, *end = span + spanLength; at != end; ++at) {
      const int pixel = *at;
      if (pixel >= limit) RaiseColorNotInTable();
      if (pixel == runPixel) {
        ++count;
        continue;
      }
      if (count > 0) FlushRun(count);
      RunPixel_ = runPixel = pixel;
      count = 1;
    }
    RowLeft_ = 1;  // the span is used up: let the walk move to the next row
    if (!AdvancePixel()) break;
    span = Cursor_;
    spanLength = RowLeft_;
  }
  FlushRun(count);
}

}  // namespace gif2bmp
