#pragma once
// The X-API-Key header: the key text becomes a sensitive header value, and the caller's
// buffer is zeroed over its whole capacity whatever the outcome.

#include <string>

#include "core/command_error.h"
#include "upload/https_client.h"

namespace kestrova::upload {

inline constexpr const char* kApiKeyHeaderName = "X-API-Key";

// Takes the key over (it is wiped). UPLOAD_REJECTED "無法使用上傳憑證" when it holds a byte
// below 32 other than tab, or 127.
Result<HttpHeader> upload_api_key_header(std::string& key);

}  // namespace kestrova::upload
