/*
 * Decides whether a sidecar text is acceptable and extracts its version. validate_receipt_sidecar
 * checks the size, parses the text into a tree, then checks the retired uploads and last the work
 * record, whose metadata version becomes the result. Both paths run upload states through
 * validate_upload_state. The small helpers take a pointer from member, so an absent key and a
 * wrong kind fail in the same place.
 */
#include "receipts/sidecar_validator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/json_strict.h"
#include "receipts/sidecar_format.h"
#include "receipts/work_token.h"

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

constexpr std::array kCaptureStatuses = {"incomplete"sv, "ready"sv};
constexpr std::array kOcrStatuses = {"pending"sv, "running"sv, "disabled"sv, "succeeded"sv, "failed"sv};
constexpr std::array kOcrProviders = {"none"sv, "paddleocr"sv, "apple-vision"sv, "windows-media-ocr"sv,
                                      "windows-media-ocr-english"sv};
constexpr std::array kUploadStatuses = {"paused"sv,   "failed"sv,         "ignored"sv,
                                        "pending"sv,  "disabled"sv,       "uploaded"sv,
                                        "uploading"sv, "retry_wait"sv,    "duplicate_held"sv,
                                        "outcome_unknown"sv, "awaiting_confirmation"sv};

// Arrays and objects nested this deep still read; one level more fails (the root counts).
constexpr std::size_t kMaxNesting = 127;

// A null pointer means the key is absent, while a JSON null gives a pointer to a null value.
// Callers rely on that difference to tell optional keys from nullable ones.
const Json* member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Matches the whole text byte for byte, so "Ready" is not accepted for "ready".
template <std::size_t N>
bool is_word(const Json* value, const std::array<std::string_view, N>& words) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Both bounds are inclusive. Attempt counts pass 0 as the low bound, revisions and versions start
// at 1.
bool is_unsigned_in(const Json* value, std::uint64_t low, std::uint64_t high) {
  if (value == nullptr) return false;
  auto number = unsigned_integer(*value);
  return number && *number >= low && *number <= high;
}

// The key must be present: an absent one fails, an explicit null passes.
bool is_null_or_text(const Json* value) {
  return value != nullptr && (value->is_null() || value->is_string());
}

// Holds receiptId to is_receipt_identifier, whereas the work record takes any non-empty text.
bool is_valid_retired_upload(const Json& element) {
  if (!element.is_object()) return false;
  const Json* receipt_id = member(element, "receiptId");
  if (receipt_id == nullptr || !receipt_id->is_string() ||
      !is_receipt_identifier(receipt_id->get_ref<const std::string&>())) {
    return false;
  }
  if (!is_unsigned_in(member(element, "contentRevision"), 1, kMaxSafeInteger)) return false;
  if (!is_null_or_text(member(element, "snapshotPath"))) return false;
  const Json* upload = member(element, "upload");
  if (upload == nullptr || !upload->is_object() || !validate_upload_state(*upload)) return false;
  // The context may be left out, but a null one fails; its members are not looked at.
  const Json* context = member(element, "context");
  return context == nullptr || context->is_object();
}

// The checks of the work record, in order; gives its metadata version.
std::optional<std::uint64_t> validate_work_record(const Json& work) {
  if (!work.is_object()) return std::nullopt;
  // Low and high are both 2, so 1 and 3 are refused alike.
  if (!is_unsigned_in(member(work, "schemaVersion"), 2, 2)) return std::nullopt;
  if (!is_unsigned_in(member(work, "contentRevision"), 1, kMaxSafeInteger)) return std::nullopt;
  const Json* receipt_id = member(work, "receiptId");
  if (receipt_id == nullptr || !receipt_id->is_string() || receipt_id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  if (!is_word(member(work, "captureStatus"), kCaptureStatuses)) return std::nullopt;
  if (!is_null_or_text(member(work, "snapshotPath"))) return std::nullopt;
  const Json* ocr = member(work, "ocr");
  if (ocr == nullptr || !ocr->is_object()) return std::nullopt;
  const Json* upload = member(work, "upload");
  if (upload == nullptr || !upload->is_object()) return std::nullopt;
  if (!is_word(member(*ocr, "status"), kOcrStatuses)) return std::nullopt;
  if (!is_word(member(*ocr, "provider"), kOcrProviders)) return std::nullopt;
  if (!validate_upload_state(*upload)) return std::nullopt;
  if (!is_unsigned_in(member(*ocr, "attempts"), 0, kMaxSafeInteger)) return std::nullopt;
  if (!is_null_or_text(member(*ocr, "lastErrorCode"))) return std::nullopt;
  // A bad or absent metadataVersion gives none here, which the caller treats like any other failed
  // check.
  return read_safe_positive_integer(work, "metadataVersion");
}

}  // namespace

bool is_null_or_nonnegative_number(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_null()) return true;
  if (!value->is_number()) return false;
  // The finite test is needed because positive infinity would pass the comparison with zero.
  double number = value->get<double>();
  return std::isfinite(number) && number >= 0.0;  // -0.0 >= 0.0 holds
}

std::optional<std::uint64_t> read_safe_positive_integer(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!is_unsigned_in(value, 1, kMaxSafeInteger)) return std::nullopt;
  return value->get<std::uint64_t>();
}

// manualRequested and pauseReason may be absent but not null. The other four optional values work
// the opposite way: their keys must be present, with null standing for no value.
bool validate_upload_state(const Json& object) {
  if (!object.is_object()) return false;
  if (!is_word(member(object, "status"), kUploadStatuses)) return false;
  if (!is_unsigned_in(member(object, "attempts"), 0, kMaxSafeInteger)) return false;
  const Json* manual = member(object, "manualRequested");
  if (manual != nullptr && !manual->is_boolean()) return false;
  const Json* pause = member(object, "pauseReason");
  // A pause reason, when given, must be exactly "logout"; any other text fails the whole state.
  if (pause != nullptr && !(pause->is_string() && pause->get_ref<const std::string&>() == "logout")) {
    return false;
  }
  if (!is_null_or_text(member(object, "lastErrorCode"))) return false;
  if (!is_null_or_text(member(object, "operationId"))) return false;
  return is_null_or_nonnegative_number(member(object, "uploadedAt")) &&
         is_null_or_nonnegative_number(member(object, "nextAttemptAt"));
}

Result<std::uint64_t> validate_receipt_sidecar(std::string_view text) {
  if (text.size() > kMaxSidecarBytes) return fail(codes::kMetadataCorrupt, messages::kSidecarTooLarge);
  auto corrupt = [] { return fail(codes::kMetadataCorrupt, messages::kSidecarCorrupt); };

  StrictJsonOptions options;
  options.max_depth = kMaxNesting;
  options.refuse_duplicate_keys = false;  // the later value of a repeated key counts
  auto tree = parse_json_strict(text, options);
  if (!tree || !tree->is_object()) return corrupt();
  const Json& root = *tree;

  // Runs before the work record is looked at, so one bad element fails even a document without
  // work. An empty array passes, a null does not.
  if (const Json* retired = member(root, "retiredUploads")) {
    if (!retired->is_array()) return corrupt();
    for (const Json& element : *retired) {
      if (!is_valid_retired_upload(element)) return corrupt();
    }
  }
  const Json* work = member(root, "work");
  // 0 cannot be mistaken for a real version, since metadataVersion starts at 1. A "work" key
  // holding null is not absent: it goes on to validate_work_record and fails there.
  if (work == nullptr) return 0;
  auto version = validate_work_record(*work);
  if (!version) return corrupt();
  return *version;
}

}  // namespace kestrova::receipts
