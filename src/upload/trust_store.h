#pragma once
// A fixed set of trusted root certificates, parsed once and shared by every TLS connection
// that uses it, so that no connection consults the system's certificate folders.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::upload {

class TrustStore {
 public:
  // The public roots compiled into the program, plus the certificates of `extra_pem_file`
  // when it is not empty. None when a certificate does not parse or the file cannot be read.
  static std::shared_ptr<const TrustStore> compiled_roots(const std::string& extra_pem_file = {});
  // Only the certificates of one PEM file.
  static std::shared_ptr<const TrustStore> from_pem_file(const std::string& path);

  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Hands the certificates to an OpenSSL SSL_CTX (opaque to keep OpenSSL out of this header).
  void install(void* ssl_ctx) const;

 private:
  explicit TrustStore(void* store) : store_(store) {}
  static std::shared_ptr<const TrustStore> from_pem(std::string_view pem);
  void* store_;  // X509_STORE
};

// The PEM text of the public roots compiled in (generated at build time).
std::string_view compiled_root_certificates();

}  // namespace kestrova::upload
