#pragma once
// The identity of a folder on its volume: device, inode number and birth time. The birth
// time takes part because inode numbers are handed out again as soon as they are free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fs/io_error.h"
#include "fs/metadata.h"

namespace kestrova::fs {

struct DirectoryIdentity {
  std::uint64_t device = 0;
  std::uint64_t fileId = 0;
  std::string createdNanos;  // nanoseconds since 1970 as canonical signed decimal text

  // True when createdNanos is the canonical decimal text of a signed 128-bit integer.
  bool is_valid() const;
  bool operator==(const DirectoryIdentity&) const = default;
};

// The same three values with the birth time as a number.
struct ObjectIdentity {
  IdentityKey key;
  Int128 created_nanos = 0;
  bool operator==(const ObjectIdentity&) const = default;
};

// Fails when the file system reports no birth time.
IoResult<ObjectIdentity> directory_identity_from_metadata(const ObjectMetadata& metadata);
DirectoryIdentity to_directory_identity(const ObjectIdentity& identity);

// {"device","fileId","createdNanos"} in that order.
Json directory_identity_to_json(const DirectoryIdentity& identity);
// The strict reading: exactly the three keys, unsigned 64-bit numbers and a text. The
// text's canonical form is checked separately (is_valid).
std::optional<DirectoryIdentity> directory_identity_from_json(const Json& value);

std::string int128_to_decimal(Int128 value);
// An optional sign and at least one digit, within range; leading zeros are accepted here
// (the canonical-form test compares the formatted value with the text).
std::optional<Int128> parse_int128_decimal(std::string_view text);

}  // namespace kestrova::fs
