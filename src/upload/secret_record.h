#pragma once
// The record stored as the credential: {"version":1,"destination":"","secret":KEY}, and the
// format of the upload key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "upload/secret_buffer.h"

namespace kestrova::upload {

inline constexpr std::uint8_t kSecretRecordVersion = 1;
inline constexpr std::size_t kCredentialKeyLength = 25;
inline constexpr std::string_view kCredentialKeyPrefix = "sk-";
// The largest record the store accepts.
inline constexpr std::size_t kMaxSecretRecordBytes = 2560;

struct SecretRecord {
  std::uint8_t version = kSecretRecordVersion;
  SecretBuffer destination;
  SecretBuffer secret;
};

// True for "sk-" followed by 22 ASCII letters or digits.
bool is_credential_format(std::string_view key) noexcept;
// INVALID_ARGUMENT with the key format message when the key is not in that format.
Status check_credential_format(std::string_view key);

// The compact record text of the key, members in their fixed order.
SecretBuffer write_secret_record(std::string_view key);

// Strict reading: exactly the three members, in any order, each once and of its type, with
// only white space around the object. None when the bytes are not such a record.
std::optional<SecretRecord> read_secret_record(std::string_view bytes);

}  // namespace kestrova::upload
