#pragma once
// A log line as the log window reads it back: lenient about keys it does not know, strict
// about the types of those it does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/business.h"
#include "log/event.h"

namespace kestrova::log {

struct DisplayRecord {
  bool detail = false;
  std::optional<std::string> timestamp;
  std::optional<std::int64_t> timestampMs;
  std::optional<std::string> source;
  std::string event;
  std::string phase;
  std::optional<std::string> stage;
  std::optional<std::string> operationId;
  std::optional<std::string> errorCode;
  std::optional<double> durationMs;
  std::optional<std::uint64_t> queueDepth;
  std::optional<std::string> reason;
  std::optional<std::string> trigger;
  std::optional<Metrics> metrics;
  std::optional<OcrResult> ocr;
  std::optional<Classification> classification;
  std::optional<Upload> upload;
};

// One JSON object (unknown keys ignored, a repeated key refused) or an array of the 17
// values in field order; nothing but white space may follow. Does not validate.
std::optional<DisplayRecord> read_display_record(std::string_view line, std::string* error = nullptr);

}  // namespace kestrova::log
