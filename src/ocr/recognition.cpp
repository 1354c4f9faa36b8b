/*
 * Checks what goes into a recognition and what comes out of it, and prints durations. Both checks
 * answer with an error and never with a corrected value: a text that is too long is refused whole,
 * not cut.
 */
#include "ocr/recognition.h"

#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "ocr/ocr_errors.h"
#include "core/error_codes.h"

namespace kestrova::ocr {

Status validate_ocr_request(const OcrRequest& request) {
  // The provider none is a known name but recognises nothing, so it is refused here.
  bool provider_recognises = request.provider == kPaddleProvider || request.provider == kAppleProvider ||
                             request.provider == kPlatformProvider || request.provider == kPlatformEnglishProvider;
  if (!receipts::is_receipt_identifier(request.requestId) || !receipts::names_receipt_version(request.token) ||
      !provider_recognises) {
    return fail(codes::kInvalidArgument, messages::kRequestInvalid);
  }
  return {};
}

Result<Json> build_recognition_result(std::string_view text, double confidence) {
  // NaN compares false with both bounds, so only the finite test stops it.
  if (text.size() > kMaxResultBytes || !std::isfinite(confidence) || confidence < 0.0 || confidence > 1.0 ||
      !is_valid_utf8(text)) {
    return std::unexpected(ocr_invalid_reply());
  }
  Json result = Json::object();
  result["confidence"] = confidence;
  result["text"] = std::string(text);
  // Escaping can make the reply longer than its text: a newline takes two bytes in JSON. A text
  // within the limit can therefore still fail here.
  if (result.dump().size() > kMaxResultBytes) return std::unexpected(ocr_invalid_reply());
  return result;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  struct Unit {
    long long nanos;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  long long ns = elapsed.count() < 0 ? 0 : elapsed.count();
  for (const Unit& unit : kUnits) {
    if (ns < unit.nanos && unit.nanos != 1) continue;
    long long whole = ns / unit.nanos;
    long long rest = ns % unit.nanos;
    std::string out = std::to_string(whole);
    if (rest != 0) {
      // Fractional digits of the unit, without trailing zeros.
      int digits = unit.nanos == 1'000'000'000 ? 9 : unit.nanos == 1'000'000 ? 6 : 3;
      char buffer[32];
      // Zero-padding keeps each digit in its place: 12,050,000 ns is 12 ms with rest 50000,
      // printed as 050000 and trimmed to 05, which gives 12.05ms.
      std::snprintf(buffer, sizeof buffer, "%0*lld", digits, rest);
      std::string fraction(buffer);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      out += "." + fraction;
    }
    return out + unit.name;
  }
  return "0ns";
}

}  // namespace kestrova::ocr
