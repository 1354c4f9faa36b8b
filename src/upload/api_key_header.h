#pragma once
// The X-API-Key header: the key becomes a sensitive header value, zeroed when the header goes.

#include <string>

#include "core/command_error.h"
#include "upload/https_client.h"
#include "upload/secret_buffer.h"

namespace kestrova::upload {

inline constexpr const char* kApiKeyHeaderName = "X-API-Key";

// UPLOAD_REJECTED "無法使用上傳憑證" when the key holds a byte below 32 other than tab, or 127.
Result<HttpHeader> upload_api_key_header(const SecretBuffer& key);

}  // namespace kestrova::upload
