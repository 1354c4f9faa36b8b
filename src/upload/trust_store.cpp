/*
 * Builds an OpenSSL certificate store from PEM text and hands it to TLS contexts. The public
 * makers gather the text, from the compiled roots or a file, and pass it to one parser that
 * accepts it whole or returns null. The finished object owns one reference to the store and gives
 * it up on destruction.
 */
#include "upload/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

namespace kestrova::upload {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return text.str();
}

}  // namespace

std::shared_ptr<const TrustStore> TrustStore::from_pem(std::string_view pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // Wrapped before parsing starts, so that the later returns of null also free the store.
  auto owned = std::shared_ptr<const TrustStore>(new TrustStore(store));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  int added = 0;
  bool ok = true;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) != 1) ok = false;
    // Freed whether or not it was added, because the store holds its own reference.
    X509_free(cert);
    ++added;
  }
  BIO_free(bio);
  // The loop ends on "no start line" after the last certificate; anything else is a broken one.
  unsigned long error = ERR_peek_last_error();
  if (error != 0 && ERR_GET_REASON(error) != PEM_R_NO_START_LINE) ok = false;
  ERR_clear_error();
  // Text with no certificate in it, such as an empty file, is refused as well.
  if (!ok || added == 0) return nullptr;
  return owned;
}

std::shared_ptr<const TrustStore> TrustStore::compiled_roots(const std::string& extra_pem_file) {
  std::string pem(compiled_root_certificates());
  if (!extra_pem_file.empty()) {
    auto extra = read_file(extra_pem_file);
    if (!extra) return nullptr;
    // The line break keeps the file's first BEGIN line from joining the last root's END line.
    pem += "\n" + *extra;
  }
  return from_pem(pem);
}

std::shared_ptr<const TrustStore> TrustStore::from_pem_file(const std::string& path) {
  auto pem = read_file(path);
  if (!pem) return nullptr;
  return from_pem(*pem);
}

TrustStore::~TrustStore() { X509_STORE_free(static_cast<X509_STORE*>(store_)); }

void TrustStore::install(void* ssl_ctx) const {
  // set1 takes its own reference, so the store outlives every context that uses it.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store_));
}

}  // namespace kestrova::upload
