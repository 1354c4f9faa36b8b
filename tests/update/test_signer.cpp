/*
 * Generates an Ed25519 pair with OpenSSL and assembles the minisign texts around it by hand. The
 * key file and the signature file carry the same eight-byte key id, which is how a reader pairs
 * them. Signatures go through one routine that signs twice: first the data or its digest, then
 * that signature together with the trusted comment.
 */
#include "update/test_signer.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/base64.h"
#include "core/text.h"

namespace kestrova::update::testing {

struct TestSigner::Key {
  // Stays null when key generation fails; EVP_PKEY_free accepts null.
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

TestSigner::TestSigner() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  fill_random(key_id_);
}

TestSigner::~TestSigner() = default;

std::string TestSigner::public_key() const {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &len) != 1) throw std::runtime_error("no public key");
  // 2 bytes of algorithm, 8 of key id and 32 of key make a 42-byte blob.
  std::string blob = "Ed" + std::string(key_id_.begin(), key_id_.end()) + std::string(reinterpret_cast<char*>(raw), 32);
  std::string file = "untrusted comment: minisign public key " + hex_string(key_id_) + "\n" + base64_encode(blob) + "\n";
  return base64_encode(file);
}

std::string TestSigner::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 takes no separate digest, hence the null type, and signs in one call without update
  // steps.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("signing failed");
  return std::string(reinterpret_cast<char*>(sig), len);
}

std::string TestSigner::signature_file(std::string_view data, bool prehashed, std::string_view signed_comment,
                                       std::string_view written_comment) const {
  std::string message(data);
  // The 64-byte BLAKE2b digest replaces the data as the signed message, and the blob's tag must
  // say so with "ED".
  if (prehashed) {
    unsigned char digest[64];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr);
    message.assign(reinterpret_cast<char*>(digest), len);
  }
  std::string signature = raw_sign(message);
  std::string blob = std::string(prehashed ? "ED" : "Ed") + std::string(key_id_.begin(), key_id_.end()) + signature;
  // Covers the 64 raw signature bytes and the comment text alone, without the tag, the key id or
  // the "trusted comment: " prefix.
  std::string global = raw_sign(signature + std::string(signed_comment));
  std::string file = "untrusted comment: signature from test key\n" + base64_encode(blob) + "\ntrusted comment: " +
                     std::string(written_comment) + "\n" + base64_encode(global) + "\n";
  return base64_encode(file);
}

std::string TestSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  return signature_file(data, prehashed, trusted_comment, trusted_comment);
}

std::string TestSigner::sign_with_forged_comment(std::string_view data) const {
  // The data signature still verifies here; only the second signature, over the comment, fails.
  return signature_file(data, true, "timestamp:1700000000\tfile:kestrova", "timestamp:1800000000\tfile:kestrova");
}

}  // namespace kestrova::update::testing
