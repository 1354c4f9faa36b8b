/*
 * Converts a folder's identity between file metadata, the comparable record and JSON. The birth
 * time is a 128-bit number in metadata and decimal text in the record, so the two integer
 * conversions carry the rest. Reading JSON checks shape and types; whether the text is canonical
 * is decided by is_valid, which the reader of a grant document calls afterwards.
 */
#include "fs/directory_identity.h"

#include <algorithm>

namespace kestrova::fs {
namespace {

constexpr Int128 kInt128Max = static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);
constexpr Int128 kInt128Min = -kInt128Max - 1;

}  // namespace

std::string int128_to_decimal(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Work in the negative range, which holds every value including the minimum.
  Int128 rest = negative ? value : -value;
  std::string digits;
  while (rest != 0) {
    // The remainder of a negative number is zero or negative, hence the sign change: -120 yields
    // 0, 2, 1, then the minus sign, and the reversal gives "-120".
    int digit = -static_cast<int>(rest % 10);
    digits.push_back(static_cast<char>('0' + digit));
    rest /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::optional<Int128> parse_int128_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum fits.
  Int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds toward zero:
    // were the minimum -128, a value of -12 could still take 8 (-120 / 10 = -12) but not 9 (-119 /
    // 10 = -11).
    if (value < (kInt128Min + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so its digits are valid only with a minus sign.
  if (value == kInt128Min) return std::nullopt;
  return -value;
}

bool DirectoryIdentity::is_valid() const {
  std::optional<Int128> value = parse_int128_decimal(createdNanos);
  // Formatting the parsed value again refuses "+5", "007" and "-0", which parse but come back as
  // "5", "7" and "0".
  return value && int128_to_decimal(*value) == createdNanos;
}

IoResult<ObjectIdentity> directory_identity_from_metadata(const ObjectMetadata& metadata) {
  if (!metadata.created_nanos) {
    return io_failure(IoErrorKind::Other, "the file system reports no creation time");
  }
  return ObjectIdentity{metadata.key, *metadata.created_nanos};
}

DirectoryIdentity to_directory_identity(const ObjectIdentity& identity) {
  return DirectoryIdentity{identity.key.device, identity.key.file_id, int128_to_decimal(identity.created_nanos)};
}

Json directory_identity_to_json(const DirectoryIdentity& identity) {
  Json out = Json::object();
  out["device"] = identity.device;
  out["fileId"] = identity.fileId;
  out["createdNanos"] = identity.createdNanos;
  return out;
}

std::optional<DirectoryIdentity> directory_identity_from_json(const Json& value) {
  if (!value.is_object() || value.size() != 3) return std::nullopt;
  auto device = value.find("device");
  auto file_id = value.find("fileId");
  auto created = value.find("createdNanos");
  if (device == value.end() || file_id == value.end() || created == value.end()) return std::nullopt;
  if (!device->is_number_unsigned() || !file_id->is_number_unsigned() || !created->is_string()) return std::nullopt;
  return DirectoryIdentity{device->get<std::uint64_t>(), file_id->get<std::uint64_t>(), created->get<std::string>()};
}

}  // namespace kestrova::fs
