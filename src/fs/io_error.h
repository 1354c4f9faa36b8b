#pragma once
// I/O errors of the file layer, classified by kind; a refusal is a permission-denied error
// that the layer raises itself.

#include <expected>
#include <string>
#include <string_view>

#include "core/try.h"

namespace kestrova::fs {

enum class IoErrorKind {
  NotFound,
  AlreadyExists,
  PermissionDenied,
  InvalidInput,
  InvalidData,
  Other,
};

struct IoError {
  IoErrorKind kind;
  int os_code;       // errno, or 0 when the layer raised the error itself
  std::string text;  // the platform's text of the error, or the layer's own

  bool is(IoErrorKind k) const { return kind == k; }
};

template <class T>
using IoResult = std::expected<T, IoError>;
using IoStatus = std::expected<void, IoError>;

// Classifies errno (ELOOP, a link where none may be followed, counts as invalid input).
IoError io_error_from_errno(int err);
inline std::unexpected<IoError> errno_failure(int err) { return std::unexpected(io_error_from_errno(err)); }

std::unexpected<IoError> io_failure(IoErrorKind kind, std::string_view text);
inline std::unexpected<IoError> refusal(std::string_view text) {
  return io_failure(IoErrorKind::PermissionDenied, text);
}
inline std::unexpected<IoError> invalid_input(std::string_view text) {
  return io_failure(IoErrorKind::InvalidInput, text);
}

}  // namespace kestrova::fs
