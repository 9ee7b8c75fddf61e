/*
 * Builds printf-style message texts in two passes, one to measure and one to write, and raises the
 * list index error with such a text.
 */
#include "platform/core/Exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace gif2bmp {

std::string FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up the copy; args stays fresh for the second pass.
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result;
  if (size > 0) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    result.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(args);
  return result;
}

void RaiseListIndexError(long long index) {
  throw EListError(FormatMessage("List index out of bounds (%lld)", index));
}

}  // namespace gif2bmp
