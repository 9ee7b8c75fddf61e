#pragma once
// Zeroed pixel buffers for frames. Large buffers are mapped straight from the system on 2 MiB
// boundaries and asked to use huge pages: a loaded animation keeps every frame's buffer at once,
// and first-touch page faults of 4 KiB pages were a large share of a whole-file load.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gif2bmp {

// A zero-filled buffer of size bytes, or null when it cannot be had. Free with FreePixelBuffer
// and the same size.
uint8_t* AllocatePixelBuffer(size_t size);
void FreePixelBuffer(uint8_t* buffer, size_t size);

// Owns one pixel buffer.
class TPixelBuffer {
 public:
  TPixelBuffer() = default;
  ~TPixelBuffer() { Reset(); }
  TPixelBuffer(const TPixelBuffer&) = delete;
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;

  // False when the memory cannot be had (the buffer is then empty).
  bool Allocate(size_t size) {
    Reset();
    Data_ = AllocatePixelBuffer(size);
    Size_ = Data_ != nullptr ? size : 0;
    return Data_ != nullptr;
  }
  void Reset() {
    if (Data_ != nullptr) FreePixelBuffer(Data_, Size_);
    Data_ = nullptr;
    Size_ = 0;
  }
  uint8_t* get() const { return Data_; }
  bool operator==(std::nullptr_t) const { return Data_ == nullptr; }

 private:
  uint8_t* Data_ = nullptr;  // owned
  size_t Size_ = 0;
};

}  // namespace gif2bmp
