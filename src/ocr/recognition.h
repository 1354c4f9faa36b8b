#pragma once
// What every recognition shares: the request and its check, the result and its final check,
// and the names of the providers.

#include <chrono>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"
#include "receipts/work_token.h"

namespace kestrova::ocr {

inline constexpr std::string_view kPaddleProvider = "paddleocr";
inline constexpr std::string_view kPlatformProvider = "windows-media-ocr";
inline constexpr std::string_view kPlatformEnglishProvider = "windows-media-ocr-english";
inline constexpr std::string_view kAppleProvider = "apple-vision";
inline constexpr std::string_view kNoProvider = "none";

// Largest recognised text and largest reply, in bytes.
inline constexpr std::size_t kMaxResultBytes = 1048576;
// Largest image handed to an engine.
inline constexpr std::size_t kMaxImageBytes = 67108864;

struct OcrRequest {
  std::string requestId;
  std::string provider;
  receipts::WorkToken token;
};

// INVALID_ARGUMENT "文字辨識請求識別無效" unless the ids are identifiers, the revision names a
// receipt version and the provider is one that recognises.
Status validate_ocr_request(const OcrRequest& request);

// {"confidence", "text"}; OCR_INVALID_RESULT for a text or reply over 1 MiB, a text that is
// not UTF-8 or a confidence outside 0..1.
Result<Json> build_recognition_result(std::string_view text, double confidence);

// A duration in its largest fitting unit: "1.5s", "12.25ms", "3µs", "40ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace kestrova::ocr
