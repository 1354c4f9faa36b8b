#pragma once
// The identity of one regular single-link file, and the predicates that compare what the
// kernel reports for open handles before a file is relied on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/metadata.h"

namespace kestrova::snapshots {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t fileId = 0;
  std::string createdNanos;   // birth time, nanoseconds since 1970, canonical signed decimal
  std::string modifiedNanos;  // last-write time, same form
  std::uint64_t length = 0;

  // Both times are canonical decimal texts of signed 128-bit integers.
  bool is_valid() const;
  bool operator==(const FileIdentity&) const = default;
};

// 1 to 40 characters that parse as a signed 128-bit integer and equal its canonical
// decimal form: "0" and "-5" pass; "", "+1", "05", "-0" and " 1" do not.
bool is_decimal_i128_text(std::string_view text);

// The identity of the regular single-link file behind the handle. A folder, a link, any
// other kind, a link count other than 1, metadata that cannot be read or a file system
// that keeps no birth time: STORAGE_UNAVAILABLE of the provenance register.
Result<FileIdentity> file_identity_from_handle(int fd);

// What the audit and the store compare of a file: device, inode number, length, last write
// and last status change. The change time moves with every write, in place or not, and no
// program can set it back, so an equal stamp means an unchanged file.
struct FileStamp {
  fs::IdentityKey key;
  std::uint64_t length = 0;
  fs::Int128 modified_nanos = 0;
  fs::Int128 changed_nanos = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::ObjectMetadata& metadata);

// Both are regular files with exactly one link, and key, length and last write are equal.
bool same_snapshot_file(const fs::ObjectMetadata& a, const fs::ObjectMetadata& b);
// The metadata could be read and its stamp equals `expected`.
bool same_file_identity(const fs::IoResult<fs::ObjectMetadata>& metadata, const FileStamp& expected);
// As same_file_identity, and the file has exactly one link.
bool same_file_identity_single_link(const fs::IoResult<fs::ObjectMetadata>& metadata, const FileStamp& expected);
// The first metadata could be read and both have the same key.
bool same_directory(const fs::IoResult<fs::ObjectMetadata>& metadata, const fs::ObjectMetadata& other);
// Both last-write times are known and equal.
bool same_modified_time(const std::optional<fs::Int128>& a, const std::optional<fs::Int128>& b);

}  // namespace kestrova::snapshots
