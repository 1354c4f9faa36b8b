#pragma once
// The endpoint URLs of the remote batch service under api/v1/external/, built on a base URL
// that passed the base-URL rule. The base URL is checked before any other argument.

#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"

namespace kestrova::upload {

Result<std::string> me_url(std::string_view base_url);
Result<std::string> recognition_options_url(std::string_view base_url);
// `created_after`: none for no query, else exactly YYYY-MM-DD (digits, not range-checked).
Result<std::string> remote_batches_url(std::string_view base_url, const std::optional<std::string>& created_after);
Result<std::string> batch_documents_url(std::string_view base_url, std::string_view batch_no);
Result<std::string> batch_files_url(std::string_view base_url, std::string_view batch_no);
// The base URL's own text, for the address test.
Status validate_upload_base_url(std::string_view base_url);

}  // namespace kestrova::upload
