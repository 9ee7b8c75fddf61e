#pragma once
// Shared pieces of the painter tests: images built frame by frame, a log of the paint events, a
// manual clock with an optional ticker thread, serving the main-thread queue, and a watchdog.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/graphic/GIFPainter.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/threads/Clock.h"
#include "platform/threads/Messages.h"
#include "platform/threads/Thread.h"
#include "support/FilledBitmap.h"
#include "support/Watchdog.h"

namespace gif2bmp {

namespace painter_test {

using namespace std::chrono_literals;

// Real-time bound of every wait: never reached by a working painter, it turns a lost hand-off
// into a failure instead of a hung run.
constexpr auto kGuard = 10s;

constexpr TColor kBackground = 0xF0F0F0;  // RGB(240, 240, 240)
// Global table of the built images: 0 red, 1 green, 2 blue, 3 white.
constexpr TColor kPalette[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
constexpr uint8_t kRed = 0, kGreen = 1, kBlue = 2, kWhite = 3;

// Serves the main-thread queue until done() holds; false when the guard ran out first. The
// queue is polled, not waited on, so that no wait of the main thread shows on a manual clock.
inline bool ServeUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!CheckSynchronize(0)) std::this_thread::sleep_for(50us);
  }
  return true;
}

// Serves the queue until exactly one wait is in progress on the clock (the painter's frame wait)
// and has seen the current time.
inline bool ServeUntilWaiting(TManualTimeSource& clock) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    CheckSynchronize(0);
    if (clock.WaitForWaiters(1, 1ms)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// Installs a manual clock for one scope.
struct TClockScope {
  TClockScope() { SetTimeSource(&Clock); }
  ~TClockScope() { SetTimeSource(nullptr); }
  TManualTimeSource Clock{1000};
};

// Moves the clock on by Step whenever somebody waits on it: time for a painter that runs on the
// main thread and sleeps there.
class TClockTicker {
 public:
  TClockTicker(TManualTimeSource& clock, uint32_t step)
      : Thread_([this, &clock, step] {
          while (!Stop_.load())
            if (clock.WaitForWaiters(1, 1ms)) clock.Advance(step);
        }) {}
  ~TClockTicker() {
    Stop_.store(true);
    Thread_.join();
  }

 private:
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

struct FrameDesc {
  TRect At{0, 0, 4, 4};
  uint8_t Color = kRed;
  uint8_t Disposal = disposeKeep;
  uint16_t Delay = 0;
  int Transparent = -1;  // index, or -1 for none
  int Loop = -1;         // loop extension in front of the frame with this count, or -1
  bool Empty = false;    // no pixel data: the frame ends every pass
  bool Control = true;   // with a graphic control extension
};

// An image of the given frames on a screen of width × height with the four-colour global table.
inline void BuildImage(TGIFImage& image, int width, int height,
                       const std::vector<FrameDesc>& frames) {
  image.Reset();
  for (TColor c : kPalette) image.GIFHeader()->GlobalTable()->AppendColor(c);
  image.SetLogicalWidth(width);
  image.SetLogicalHeight(height);
  for (const FrameDesc& desc : frames) {
    auto owned = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage* frame = owned.get();
    image.Frames()->Append(std::move(owned));
    if (desc.Loop >= 0) {
      auto loop = std::make_unique<TGIFAppExtNSLoop>(frame);
      loop->LoopCount = static_cast<uint16_t>(desc.Loop);
      frame->Extensions()->Append(std::move(loop));
    }
    if (desc.Control) {
      auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
      control->SetDisposalMode(desc.Disposal);
      control->SetDelayHundredths(desc.Delay);
      if (desc.Transparent >= 0) {
        control->SetTransparentIndex(static_cast<uint8_t>(desc.Transparent));
        control->SetTransparentFlag(true);
      }
      frame->Extensions()->Append(std::move(control));
    }
    frame->SetFrameBounds(desc.At.Left, desc.At.Top, desc.At.Width(), desc.At.Height());
    for (int y = 0; y < desc.At.Height(); ++y)
      std::fill_n(frame->PixelRow(y), desc.At.Width(), desc.Color);
    if (desc.Empty) frame->ReleasePixels();
  }
}

// n frames of 4 × 4 with the given delays (the first carries a loop extension when loop ≥ 0).
inline std::vector<FrameDesc> Frames(int n, int loop = -1, uint16_t delay = 0) {
  std::vector<FrameDesc> frames(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    frames[static_cast<size_t>(i)].Color = static_cast<uint8_t>(i % 4);
    frames[static_cast<size_t>(i)].Delay = delay;
  }
  if (n > 0) frames[0].Loop = loop;
  return frames;
}

// A 32-bit bitmap filled with the background colour.
inline std::unique_ptr<TBitmap> Target(int width, int height) {
  return FilledBitmap(width, height, kBackground);
}

// Records the paint events of an image's painters as "Begin@0", "Paint@1", "Painted@1",
// "Restart@0", "End@-1", with the clock reading of every Paint. Hooks run after the record.
struct EventLog {
  explicit EventLog(TGIFImage& image) {
    const auto record = [this](const char* name, TObject* sender) {
      auto* painter = dynamic_cast<TGIFPainter*>(sender);
      EXPECT_NE(painter, nullptr);
      EXPECT_TRUE(IsMainThread()) << name;
      Events.push_back(std::string(name) + "@" + std::to_string(painter->FrameIndex()));
      auto hook = Hooks.find(name);
      if (hook != Hooks.end()) hook->second(*painter);
    };
    image.OnPaintBegin = [=](TObject* s) { record("Begin", s); };
    image.OnFramePaint = [=, this](TObject* s) {
      PaintTimes.push_back(TimeGetTime());
      record("Paint", s);
    };
    image.OnFramePainted = [=](TObject* s) { record("Painted", s); };
    image.OnLoopRestart = [=](TObject* s) { record("Restart", s); };
    image.OnPaintEnd = [=](TObject* s) { record("End", s); };
  }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : Events) n += e == event;
    return n;
  }
  // The frame indices of the Painted events, in order.
  std::vector<int> Painted() const {
    std::vector<int> indices;
    for (const auto& e : Events)
      if (e.rfind("Painted@", 0) == 0) indices.push_back(std::stoi(e.substr(8)));
    return indices;
  }
  std::vector<std::string> Events;
  std::vector<uint32_t> PaintTimes;
  std::map<std::string, std::function<void(TGIFPainter&)>> Hooks;
};

// Resets the process-wide state the painter tests touch, and makes sure that no painter of a
// test outlives it.
class PainterTest : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ServeUntil([] { return TGIFPainter::LiveCount() == 0; }))
        << "a painter did not end";
    SetTimeSource(nullptr);
    TMessage drained;
    while (PeekMessage(drained, true)) {
    }
  }
  // More time for a test that plays a large animation: a second per 20 megapixels of composed
  // frames (its screen times its frame count) in an optimised build.
  void AllowForWork(const TGIFImage& image) {
    const double pixels = double(image.Width()) * image.Height() * std::max(1, image.FrameCount());
    Watchdog_.Allow(std::chrono::milliseconds(static_cast<int64_t>(pixels / 20e3)));
  }
  TWatchdog Watchdog_{std::chrono::seconds(60)};
};

}  // namespace painter_test

}  // namespace gif2bmp
