#pragma once
// The platform's exception hierarchy: one Exception base carrying a message, and the classes the
// library and its callers tell apart (silent abort, invalid graphic, list index, stream errors).

#include <exception>
#include <string>

namespace gif2bmp {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// The silent abort: handlers that show errors ignore it.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
  using Exception::Exception;
};

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  explicit EOutOfMemory(std::string message) : Exception(std::move(message)) {}
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EThread : public Exception {
 public:
  using Exception::Exception;
};

// printf-style formatting for the platform's fixed message texts.
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(long long index);

}  // namespace gif2bmp
