/*
 * Builds the credential record as compact JSON text around a key, and turns stored bytes back into
 * a record. Writing joins two fixed pieces around the key. Reading parses the bytes, checks the
 * members and their types, then moves both strings into buffers that wipe themselves. Neither
 * direction checks the key's format, which is a separate test.
 */
#include "upload/secret_record.h"

#include <algorithm>

#include "core/json_strict.h"
#include "upload/credential_errors.h"
#include "core/error_codes.h"

namespace kestrova::upload {
namespace {

constexpr std::string_view kRecordHead = R"({"version":1,"destination":"","secret":")";
constexpr std::string_view kRecordTail = R"("})";

// Plain ranges do not depend on the locale, as isalnum does, and are well defined for a negative
// char.
bool is_ascii_alnum(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Wipes every string of a parsed record before the tree is released.
void wipe_strings(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_object() || value.is_array()) {
    for (auto& member : value) wipe_strings(member);
  }
}

std::optional<SecretRecord> record_of(Json& tree) {
  // A size of exactly three, with the three lookups below, leaves no room for an unknown member.
  if (!tree.is_object() || tree.size() != 3) return std::nullopt;
  auto version = tree.find("version");
  auto destination = tree.find("destination");
  auto secret = tree.find("secret");
  if (version == tree.end() || destination == tree.end() || secret == tree.end()) return std::nullopt;
  if (!version->is_number_integer() || !destination->is_string() || !secret->is_string()) return std::nullopt;
  // An unsigned 300 or a signed -1 is refused, because the cast to eight bits below would turn 300
  // into 44.
  if (version->is_number_unsigned() ? version->get<std::uint64_t>() > 255 : version->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  SecretRecord record;
  record.version = static_cast<std::uint8_t>(version->get<std::uint64_t>());
  record.destination = SecretBuffer::adopt(std::move(destination->get_ref<std::string&>()));
  record.secret = SecretBuffer::adopt(std::move(secret->get_ref<std::string&>()));
  return record;
}

}  // namespace

bool is_credential_format(std::string_view key) noexcept {
  // The length is tested first, so stepping over the 3 prefix characters stays inside the key; 3 +
  // 22 makes the required 25.
  return key.size() == kCredentialKeyLength && key.starts_with(kCredentialKeyPrefix) &&
         std::all_of(key.begin() + kCredentialKeyPrefix.size(), key.end(), is_ascii_alnum);
}

Status check_credential_format(std::string_view key) {
  if (!is_credential_format(key)) return fail(codes::kInvalidArgument, messages::kCredentialFormat);
  return {};
}

SecretBuffer write_secret_record(std::string_view key) {
  // A key in the format needs no escaping; anything else never reaches the store.
  std::string text;
  // For a 25-character key this reserves 40 + 25 + 2 = 67 bytes at once. Growing while appending
  // could leave a piece of the key in a freed block.
  text.reserve(kRecordHead.size() + key.size() + kRecordTail.size());
  text.append(kRecordHead).append(key).append(kRecordTail);
  return SecretBuffer::adopt(std::move(text));
}

std::optional<SecretRecord> read_secret_record(std::string_view bytes) {
  auto tree = parse_json_strict(bytes, StrictJsonOptions{.max_depth = 2});
  if (!tree) return std::nullopt;
  auto record = record_of(*tree);
  // This must follow record_of, which swaps the accepted strings out of the tree. After a refusal
  // they are still in the tree and are zeroed here.
  wipe_strings(*tree);
  return record;
}

}  // namespace kestrova::upload
