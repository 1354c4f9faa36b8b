#pragma once
// The rule for an upload service address, shared with the external-link command: HTTPS,
// a host, and no user name, password, query or fragment. The parsed form is normalised
// the way browsers normalise a URL (lower-case ASCII host, default port dropped, dot
// segments resolved, path percent-encoded).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"

namespace kestrova::upload {

inline constexpr std::string_view kInvalidBaseUrlMessage = "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段";

struct BaseUrl {
  std::string host;                   // ASCII domain, dotted IPv4, or "[IPv6]"
  std::optional<std::uint16_t> port;  // none for 443
  std::string path;                   // begins with "/"

  // "https://" host [":" port] path
  std::string text() const;
};

// One path segment as a whole: the URL path percent-encode set, every non-ASCII byte and
// "/", "%" and "\\" encoded; tab, line feed and carriage return dropped.
std::string encode_path_segment(std::string_view segment);

// Trims white space, then parses. Fails with INVALID_ARGUMENT and the message above.
Result<BaseUrl> parse_upload_base_url(std::string_view text);

}  // namespace kestrova::upload
