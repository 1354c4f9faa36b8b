#include "fs/error_mapping.h"

#include <cerrno>
#include <string>

#include "fs/messages.h"

namespace kestrova::fs {

bool is_disk_full(const IoError& error) { return error.os_code == ENOSPC || error.os_code == EDQUOT; }

CommandError map_io_error(const IoError& error) {
  if (is_disk_full(error)) return CommandError("DISK_FULL", messages::kDiskFull);
  if (error.is(IoErrorKind::PermissionDenied)) return CommandError("PHOTO_WRITE_FAILED", messages::kPhotoWriteDenied);
  return CommandError("UNKNOWN", std::string(messages::kSystemIoPrefix) + error.text);
}

CommandError map_receipt_read_error(const IoError& error) {
  if (error.is(IoErrorKind::NotFound)) return CommandError("FILE_NOT_FOUND", messages::kReceiptMissing);
  return CommandError("STORAGE_UNAVAILABLE", messages::kReceiptUnreadable);
}

}  // namespace kestrova::fs
