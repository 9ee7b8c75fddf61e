#include "gif/frames/PixelBuffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace gif2bmp {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GIF_PIXELS_ON_CHECKED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(GIF_PIXELS_ON_CHECKED_HEAP)
// Sanitizer builds keep every buffer on the checked heap.
constexpr bool kMapLargeBuffers = false;
#else
constexpr bool kMapLargeBuffers = true;
#endif
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapThreshold = size_t{1} << 20;

size_t MappedLength(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

uint8_t* AllocatePixelBuffer(size_t size) {
  if (!kMapLargeBuffers || size < kMapThreshold) return static_cast<uint8_t*>(std::calloc(size, 1));
  const size_t length = MappedLength(size);
  // Map one huge page more than needed and trim both ends, so the buffer starts on a boundary.
  void* raw =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const size_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);  // anonymous pages read as zero
}

void FreePixelBuffer(uint8_t* buffer, size_t size) {
  if (buffer == nullptr) return;
  if (!kMapLargeBuffers || size < kMapThreshold) {
    std::free(buffer);
    return;
  }
  munmap(buffer, MappedLength(size));
}

}  // namespace gif2bmp
