/*
 * Decides whether an event may enter the log and keeps its measurements sorted. Event::is_valid
 * checks the event and phase words against fixed tables, then the attached parts, the identifiers
 * and the numbers, and stops at the first failure. The result is a plain yes or no, with no reason
 * given.
 */
#include "log/event.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "log/checks.h"

namespace kestrova::log {
namespace {

using checks::is_non_negative_finite;
using checks::is_word;

constexpr std::size_t kMaxIdentifierBytes = 96;
constexpr std::size_t kMaxErrorCodeBytes = 64;
// Equals the number of entries in kMetricNames. Names are unique, so a set holding every known
// name just fits; a longer table needs this raised too.
constexpr std::size_t kMaxMetrics = 21;

constexpr std::array<std::string_view, 27> kEventWords = {
    "framing",  "auto_capture", "settings",        "application", "bootstrap",         "startup",       "ipc",
    "camera",   "capture",      "metadata_commit", "ocr",         "classification",    "upload",        "recovery",
    "preview",  "stale_result", "ui_interaction",  "ui_error",    "promise_rejection", "csp_violation", "heartbeat",
    "shutdown", "log_queue",    "paddle",          "http",        "test_video",        "crop_worker"};

constexpr std::array<std::string_view, 9> kPhaseWords = {"start",   "success",   "failure", "timeout", "info",
                                                         "stalled", "recovered", "dropped", "slow"};

constexpr std::array<std::string_view, 3> kTriggerWords = {"manual", "repair", "automatic"};

// Digits and lower case are refused: "DISK_FULL" passes, "HTTP_500" does not.
bool is_valid_error_code(std::string_view code) noexcept {
  if (code.empty() || code.size() > kMaxErrorCodeBytes) return false;
  return std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

}  // namespace

// Goes through set, so names may come unsorted or repeated and the last value wins: value 1,
// attempt 2, value 3 ends as attempt 2, value 3.
Metrics::Metrics(std::initializer_list<std::pair<std::string, double>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void Metrics::set(std::string_view name, double value) {
  // std::string compares like memcmp, so this is ascending byte order.
  auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const auto& entry, std::string_view key) { return entry.first < key; });
  // lower_bound stops at the match or at the place where the name belongs, so inserting there
  // keeps the order and needs no later sort.
  if (at != entries_.end() && at->first == name) {
    at->second = value;
  } else {
    entries_.emplace(at, std::string(name), value);
  }
}

// Absent is valid but empty is not. The key prefix is looked for at any position, so "task-1"
// contains it and is refused.
bool is_valid_log_identifier(const std::optional<std::string>& text) noexcept {
  if (!text) return true;
  if (text->empty() || text->size() > kMaxIdentifierBytes) return false;
  if (has_non_identifier_byte(*text)) return false;
  return text->find(kUploadKeyPrefix) == std::string::npos;
}

bool is_valid_trigger(const std::optional<std::string>& text) noexcept {
  return !text || is_word(*text, kTriggerWords);
}

bool metrics_are_valid(const std::optional<Metrics>& metrics) noexcept {
  if (!metrics) return true;
  if (metrics->size() > kMaxMetrics) return false;
  for (const auto& [name, value] : metrics->entries()) {
    if (!is_word(name, kMetricNames)) return false;
    if (!is_non_negative_finite(value)) return false;
    // A confidence is a share of one, so it has an upper bound on top of the general check.
    if (name == "confidence" && value > 1.0) return false;
  }
  return true;
}

// Each part must match its event word, so a valid record carries at most one of them. The reverse
// is not required: an "ocr" event without an OCR part passes.
bool Event::is_valid() const noexcept {
  if (!is_word(event, kEventWords)) return false;
  if (!is_word(phase, kPhaseWords)) return false;
  if (ocr) {
    if (event != "ocr" || !ocr->is_valid() || classification) return false;
  } else if (classification) {
    if (event != "classification" || !classification->is_valid()) return false;
  }
  if (upload) {
    if (event != "upload" || !upload->is_valid()) return false;
  }
  if (!is_valid_log_identifier(stage) || !is_valid_log_identifier(operationId) || !is_valid_log_identifier(reason)) {
    return false;
  }
  if (!is_valid_trigger(trigger)) return false;
  if (!metrics_are_valid(metrics)) return false;
  if (errorCode && !is_valid_error_code(*errorCode)) return false;
  if (durationMs && !is_non_negative_finite(*durationMs)) return false;
  return true;
}

}  // namespace kestrova::log
