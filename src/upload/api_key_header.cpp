#include "upload/api_key_header.h"

#include "core/wipe.h"
#include "upload/messages.h"

namespace kestrova::upload {

Result<HttpHeader> upload_api_key_header(std::string& key) {
  bool usable = true;
  for (unsigned char c : key) {
    if ((c < 32 && c != '\t') || c == 127) usable = false;
  }
  if (!usable) {
    wipe_text(key);
    return fail("UPLOAD_REJECTED", messages::kKeyUnusable);
  }
  HttpHeader header{kApiKeyHeaderName, std::string(key.data(), key.size()), true};
  wipe_text(key);
  return header;
}

}  // namespace kestrova::upload
