#pragma once
// What a scan remembers of a file or folder to prove later that it did not change: identity,
// length, link count and times. The status-change time takes part besides the modification
// time, because a rename or a change of links touches only the former.

#include <cstdint>

#include "core/command_error.h"
#include "fs/metadata.h"

namespace kestrova::receipts {

struct FileFingerprint {
  std::uint64_t device = 0;
  std::uint64_t fileIndex = 0;
  std::uint64_t length = 0;
  std::uint32_t links = 0;
  fs::Int128 lastWrite = 0;
  fs::Int128 lastChange = 0;

  bool operator==(const FileFingerprint&) const = default;
};

// Fails with *incomplete* when the file system reports no modification or change time.
Result<FileFingerprint> file_snapshot_identity(const fs::ObjectMetadata& metadata);
// The fingerprint of an open file or folder; a failed query is *incomplete*.
Result<FileFingerprint> file_fingerprint(int fd);

}  // namespace kestrova::receipts
