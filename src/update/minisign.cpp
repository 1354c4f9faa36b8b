/*
 * Checks that data was signed with a given Ed25519 key, using the minisign file layout. Both kinds
 * of file go through the same steps: outer base64, a split into lines, then inner base64 of the
 * binary lines. verify_minisign needs two signatures to hold, one over the data or its BLAKE2b-512
 * digest and one over the first signature plus the trusted comment. An OpenSSL failure counts as a
 * failed check, not as a pass.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"

namespace kestrova::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureSize = 64;

// Lines of the file, without their "\n" or "\r\n"; a final line break ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", while
  // "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    // With no line break left, nl is npos and substr takes the whole rest.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 hashes the message itself, which is also why the whole
  // message is passed in one call below.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded_file) {
  auto file = base64_decode(encoded_file);
  if (!file) return std::nullopt;
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  auto blob = base64_decode(lines[1]);
  // 42 bytes are 2 for "Ed", 8 for the key id and 32 for the key, hence the offsets 2 and 10
  // below.
  if (!blob || blob->size() != 42 || !blob->starts_with("Ed")) return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
  std::copy_n(blob->begin() + 10, 32, key.key.begin());
  return key;
}

SignatureCheck verify_minisign(const MinisignPublicKey& key, std::string_view encoded_signature_file,
                               std::string_view data) {
  auto file = base64_decode(encoded_signature_file);
  if (!file) return SignatureCheck::Malformed;
  auto lines = split_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return SignatureCheck::Malformed;
  }
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!blob || blob->size() != 2 + 8 + kSignatureSize || !global || global->size() != kSignatureSize) {
    return SignatureCheck::Malformed;
  }
  std::string_view algorithm = std::string_view(*blob).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return SignatureCheck::Malformed;
  // The key id only tells keys apart and gives a clearer result; the signatures below decide.
  if (std::memcmp(key.key_id.data(), blob->data() + 2, key.key_id.size()) != 0) return SignatureCheck::WrongKey;
  std::string_view signature = std::string_view(*blob).substr(10);

  // Declared outside the branch because the view passed to ed25519_verify points into it.
  std::optional<std::string> prehashed;
  if (algorithm == "ED") {
    prehashed = blake2b512(data);
    if (!prehashed) return SignatureCheck::BadSignature;
  }
  if (!ed25519_verify(key.key, signature, prehashed ? std::string_view(*prehashed) : data)) {
    return SignatureCheck::BadSignature;
  }
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this very signature.
  std::string trusted = std::string(signature) + std::string(lines[2].substr(kTrusted.size()));
  if (!ed25519_verify(key.key, *global, trusted)) return SignatureCheck::BadSignature;
  return SignatureCheck::Valid;
}

}  // namespace kestrova::update
