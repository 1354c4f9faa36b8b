/*
 * Builds the client that upload requests share: the roots go into a trust store, the HTTPS client
 * is made on it, and the result is wrapped with the time limits.
 */
#include "upload/upload_client.h"

#include <cstdlib>

#include "upload/messages.h"
#include "upload/trust_store.h"
#include "core/error_codes.h"

namespace kestrova::upload {

UploadClientSettings program_upload_client_settings() {
  UploadClientSettings settings;
#ifdef KESTROVA_TEST_BUILD
  if (const char* ca = std::getenv("KESTROVA_TEST_UPLOAD_CA")) settings.extra_ca_file = ca;
#endif
  return settings;
}

Result<std::unique_ptr<UploadClient>> build_upload_client(const UploadClientSettings& settings) {
  auto trust = TrustStore::compiled_roots(settings.extra_ca_file);
  // An unreadable certificate file and an unusable HTTPS client give the same error.
  if (!trust) return fail(codes::kUploadRejected, messages::kClientUnavailable);
  auto http = std::make_shared<HttpsClient>(std::move(trust));
  if (!http->usable()) return fail(codes::kUploadRejected, messages::kClientUnavailable);
  return std::make_unique<UploadClient>(std::move(http), settings.limits);
}

}  // namespace kestrova::upload
