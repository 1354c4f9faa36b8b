#pragma once
// Minisign public keys and signatures (Ed25519), both carried as the base64 text of the
// minisign file, and their verification with OpenSSL.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The base64 of a minisign public key file: an "untrusted comment:" line, then the base64
// of "Ed", the key id and the key.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded_file);

enum class SignatureCheck {
  Valid,
  Malformed,       // not a minisign signature file
  WrongKey,        // signed by another key id
  BadSignature,    // the data or the trusted comment does not match
};

// Checks the base64 of a minisign signature file over `data`: the "Ed" (plain) and "ED"
// (BLAKE2b-512 prehashed) forms, and the global signature over the trusted comment.
SignatureCheck verify_minisign(const MinisignPublicKey& key, std::string_view encoded_signature_file,
                               std::string_view data);

}  // namespace kestrova::update
