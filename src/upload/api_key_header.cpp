/*
 * Turns the key into a request header after refusing control bytes, since a line break in the
 * value would end the header early.
 */
#include "upload/api_key_header.h"

#include "upload/messages.h"
#include "core/error_codes.h"

namespace kestrova::upload {

Result<HttpHeader> upload_api_key_header(const SecretBuffer& key) {
  for (unsigned char c : key.view()) {
    if ((c < 32 && c != '\t') || c == 127) return fail(codes::kUploadRejected, messages::kKeyUnusable);
  }
  return HttpHeader{kApiKeyHeaderName, std::string(key.view()), true};
}

}  // namespace kestrova::upload
