/*
 * Turns file metadata into a fingerprint that can be compared with ==, and refuses metadata
 * without reported times, since missing times could compare equal and hide a change.
 */
#include "receipts/metadata_scan_fingerprint.h"

#include "receipts/metadata_scan_limits.h"

namespace kestrova::receipts {

Result<FileFingerprint> file_snapshot_identity(const fs::ObjectMetadata& metadata) {
  if (!metadata.times_reported) return scan_incomplete();
  return FileFingerprint{metadata.key.device, metadata.key.file_id, metadata.size,
                         metadata.links,      metadata.modified_nanos, metadata.changed_nanos};
}

Result<FileFingerprint> file_fingerprint(int fd) {
  auto metadata = fs::metadata_of(fd);
  if (!metadata) return scan_incomplete();
  return file_snapshot_identity(*metadata);
}

}  // namespace kestrova::receipts
