/*
 * Reads a file's identity from an open handle and compares metadata readings, so that a caller can
 * tell whether it still has the same file. The file predicates build on stamp_of, which picks the
 * compared fields; the folder and time checks look at one value each.
 */
#include "snapshots/file_identity.h"

#include "fs/directory_identity.h"
#include "snapshots/messages.h"

namespace kestrova::snapshots {
namespace {

// The longest value, -2^127, has 39 digits and a sign, which makes 40 characters.
constexpr std::size_t kMaxNanosTextLength = 40;

}  // namespace

bool is_decimal_i128_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxNanosTextLength) return false;
  auto value = fs::parse_int128_decimal(text);
  // Writing the number back refuses other spellings: a text such as "007" can at best come back as
  // "7", which differs.
  return value && fs::int128_to_decimal(*value) == text;
}

bool FileIdentity::is_valid() const { return is_decimal_i128_text(createdNanos) && is_decimal_i128_text(modifiedNanos); }

Result<FileIdentity> file_identity_from_handle(int fd) {
  auto meta = fs::metadata_of(fd);
  if (!meta || meta->kind != fs::ObjectKind::Regular || meta->links != 1 || !meta->created_nanos) {
    return fail(codes::kStorageUnavailable, messages::kRegisterUnavailable);
  }
  return FileIdentity{meta->key.device, meta->key.file_id, fs::int128_to_decimal(*meta->created_nanos),
                      fs::int128_to_decimal(meta->modified_nanos), meta->size};
}

FileStamp stamp_of(const fs::ObjectMetadata& metadata) {
  return FileStamp{metadata.key, metadata.size, metadata.modified_nanos, metadata.changed_nanos};
}

// The stamp includes changed_nanos, so a permission change between the two readings also makes
// them differ.
bool same_snapshot_file(const fs::ObjectMetadata& a, const fs::ObjectMetadata& b) {
  auto single = [](const fs::ObjectMetadata& m) { return m.kind == fs::ObjectKind::Regular && m.links == 1; };
  return single(a) && single(b) && stamp_of(a) == stamp_of(b);
}

bool same_file_identity(const fs::IoResult<fs::ObjectMetadata>& metadata, const FileStamp& expected) {
  return metadata && stamp_of(*metadata) == expected;
}

// The order matters: links may be read only after same_file_identity has shown that metadata holds
// a value.
bool same_file_identity_single_link(const fs::IoResult<fs::ObjectMetadata>& metadata, const FileStamp& expected) {
  return same_file_identity(metadata, expected) && metadata->links == 1;
}

// Only the key counts, as adding or removing an entry changes a folder's times.
bool same_directory(const fs::IoResult<fs::ObjectMetadata>& metadata, const fs::ObjectMetadata& other) {
  return metadata && metadata->key == other.key;
}

// Two unknown times do not match each other.
bool same_modified_time(const std::optional<fs::Int128>& a, const std::optional<fs::Int128>& b) {
  return a && b && *a == *b;
}

}  // namespace kestrova::snapshots
