#pragma once
// The multipart/form-data body of an invoice upload (RFC 7578): the photo as part "files",
// then, in realtime mode, the text parts "auto_recognition" and "accepted_price_version".
// The photo's bytes are not copied: the body is sent as pieces around them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::upload {

// "image/png" when the ASCII-lower-cased name ends in ".png", else "image/jpeg".
std::string_view upload_content_type(std::string_view file_name);
// The name up to its last "."; the whole name when it holds none.
std::string idempotency_key(std::string_view file_name);
// The name inside double quotes, with "\", double quote, CR and LF preceded by "\".
std::string quoted_file_name(std::string_view file_name);

struct UploadForm {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string head;          // first boundary and the file part's headers
  std::string tail;          // the text parts and the closing boundary

  // head, the photo, tail
  std::vector<std::string_view> pieces(std::string_view photo) const;
};

// `realtime_price_version`: none for no realtime parts.
UploadForm build_upload_form(std::string_view file_name, const std::optional<std::string>& realtime_price_version);

}  // namespace kestrova::upload
