#pragma once
// A minisign key pair made for one test, producing the key and signature texts the updater
// reads (each the base64 of the minisign file).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::update::testing {

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // Base64 of the public key file.
  std::string public_key() const;
  // Base64 of the signature file over `data`; `prehashed` selects the "ED" form.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:kestrova") const;
  // The same signature with its trusted comment changed after signing.
  std::string sign_with_forged_comment(std::string_view data) const;
  // The same key id as `other`, but this pair's key: a key that claims another's id.
  void adopt_key_id(const TestSigner& other) { key_id_ = other.key_id_; }

 private:
  std::string raw_sign(std::string_view message) const;
  std::string signature_file(std::string_view data, bool prehashed, std::string_view signed_comment,
                             std::string_view written_comment) const;

  struct Key;
  std::unique_ptr<Key> key_;
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace kestrova::update::testing
