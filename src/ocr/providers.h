#pragma once
// The OCR providers of this build and the diagnostic records of the OCR back end.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::ocr {

// Splits a comma-separated provider list, adds the English engine after the platform
// engine and appends "none".
std::vector<std::string> included_ocr_providers(std::string_view build_list);
// The list of this build.
std::vector<std::string> included_ocr_providers();

// Emits one "paddle" record classified by the text; the text itself is not written.
void log_paddle_diagnostic(std::string_view text);

}  // namespace kestrova::ocr
