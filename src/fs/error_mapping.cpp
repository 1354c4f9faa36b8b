/*
 * Chooses the error code and message for a failed file operation, with one mapping for writers and
 * one for readers.
 */
#include "fs/error_mapping.h"

#include <cerrno>
#include <string>

#include "fs/messages.h"

namespace kestrova::fs {

bool is_disk_full(const IoError& error) { return error.os_code == ENOSPC || error.os_code == EDQUOT; }

CommandError map_io_error(const IoError& error) {
  // Tested first because it looks at the system's error number, while the next test looks at the
  // error kind.
  if (is_disk_full(error)) return CommandError(codes::kDiskFull, messages::kDiskFull);
  if (error.is(IoErrorKind::PermissionDenied)) return CommandError(codes::kPhotoWriteFailed, messages::kPhotoWriteDenied);
  return CommandError(codes::kUnknown, std::string(messages::kSystemIoPrefix) + error.text);
}

CommandError map_receipt_read_error(const IoError& error) {
  if (error.is(IoErrorKind::NotFound)) return CommandError(codes::kFileNotFound, messages::kReceiptMissing);
  return CommandError(codes::kStorageUnavailable, messages::kReceiptUnreadable);
}

}  // namespace kestrova::fs
