#pragma once
// The one record every part of the program writes to the runtime log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "log/business.h"

namespace kestrova::log {

// The measurement names a record may carry, in their fixed table order.
inline constexpr std::array<std::string_view, 21> kMetricNames = {
    "stableCount",         "targetStableCount",   "receiptConsecutiveFrames", "receiptTargetFrames",
    "confidence",          "textScore",           "meanPixelDifference",      "pixelDifferenceThreshold",
    "similarity",          "similarityThreshold", "cooldownRemainingMs",      "blankSimilarity",
    "blankThreshold",      "motionDistance",      "changedPixelRatio",        "value",
    "lagMs",               "queueWaitMs",         "elapsedMs",                "attempt",
    "retryDelayMs"};

// Named measurements, unique keys in ascending byte order.
class Metrics {
 public:
  Metrics() = default;
  Metrics(std::initializer_list<std::pair<std::string, double>> entries);
  void set(std::string_view name, double value);
  const std::vector<std::pair<std::string, double>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool operator==(const Metrics&) const = default;

 private:
  std::vector<std::pair<std::string, double>> entries_;
};

struct Event {
  bool detail = false;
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

  Event() = default;
  Event(std::string_view event_word, std::string_view phase_word) : event(event_word), phase(phase_word) {}

  Event with_stage(std::string_view text) && {
    stage = std::string(text);
    return std::move(*this);
  }
  Event with_error_code(std::string_view text) && {
    errorCode = std::string(text);
    return std::move(*this);
  }

  bool is_valid() const noexcept;
  bool operator==(const Event&) const = default;
};

// Validation helpers (allocation-free scans).
bool is_valid_log_identifier(const std::optional<std::string>& text) noexcept;
bool is_valid_trigger(const std::optional<std::string>& text) noexcept;
bool metrics_are_valid(const std::optional<Metrics>& metrics) noexcept;

// The three-byte prefix of every upload API key; texts containing it never enter the log.
inline constexpr std::string_view kUploadKeyPrefix = "sk-";

// Writes the record's members, in their fixed order, into `out` (an object the caller opened).
// Members already in `out` stay in front.
void write_runtime_log_event(const Event& event, Json& out);

// Appends the record's members as compact JSON text, without braces, to `out`: the same
// members in the same order. A comma goes first unless `out` is empty or ends in "{" or ",",
// so a caller that has written its own members goes on with the record's.
void append_runtime_log_event(const Event& event, std::string& out);

// Reads the metrics member: an object of names to JSON numbers. Does not validate.
std::optional<Metrics> read_metrics(const Json& value, std::string* error = nullptr);

// Reads a record from a JSON value: object form or array form. Does not validate.
// On failure the error text names the record ("struct Event", ...).
std::optional<Event> read_event(const Json& value, std::string* error = nullptr);

// The same reader over JSON text; a repeated key is refused.
std::optional<Event> read_event_text(std::string_view text, std::string* error = nullptr);

}  // namespace kestrova::log
