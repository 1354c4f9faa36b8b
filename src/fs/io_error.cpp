/*
 * Builds the layer's error values, either from an errno with the system's text or from a given
 * kind and text with code 0.
 */
#include "fs/io_error.h"

#include <cerrno>
#include <system_error>

namespace kestrova::fs {

IoError io_error_from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EINVAL:
    case ELOOP:
    case ENAMETOOLONG: kind = IoErrorKind::InvalidInput; break;
    // ENOSPC or ENOTDIR, for example, stay Other; os_code still tells them apart.
    default: break;
  }
  return IoError{kind, err, std::error_code(err, std::generic_category()).message()};
}

std::unexpected<IoError> io_failure(IoErrorKind kind, std::string_view text) {
  return std::unexpected(IoError{kind, 0, std::string(text)});
}

}  // namespace kestrova::fs
