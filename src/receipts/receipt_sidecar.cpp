/*
 * Turns the text of one sidecar into a typed ReceiptSidecar through a tree of small readers.
 * ReceiptSidecar::parse hands read_sidecar to read_document; from there each record reader opens
 * its object with its own key table and passes further readers down for the nested values. The
 * readers return plain records, not results: a failure is kept in the RecordReader they share, so
 * a record returned after a failure must not be used. These readers deal with keys and value
 * types; rules on the content, such as which status texts exist, are not applied here.
 */
#include "receipts/receipt_sidecar.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

// Key tables in the order the format lists them; failure texts repeat that order.
constexpr std::array kSidecarKeys = {
    "work"sv,         "retiredSnapshots"sv,  "retiredUploads"sv,    "timestamp"sv,
    "batchId"sv,      "batchName"sv,         "category"sv,          "characterCount"sv,
    "ocrMinVisibleCharsThreshold"sv,         "geometry"sv,          "detectorConfidence"sv,
    "ocr"sv,          "ocrText"sv,           "ocrConfidence"sv,     "ocrProvider"sv,
    "invoiceNumber"sv, "invoicePeriod"sv,    "invoiceDate"sv,       "sourceDimensions"sv,
    "uploadStatus"sv, "uploadedAt"sv,        "uploadAttempts"sv,    "nextAttemptAt"sv,
    "uploadDestination"sv,                   "uploadBaseUrl"sv};
// Each table names exactly the keys its reader asks for, in the order it asks. A new field goes
// into both places at the same position; the array length is deduced, so no count needs changing.
constexpr std::array kWorkRecordKeys = {"schemaVersion"sv, "metadataVersion"sv, "receiptId"sv,
                                        "contentRevision"sv, "captureStatus"sv, "snapshotPath"sv,
                                        "ocr"sv, "upload"sv};
constexpr std::array kOcrStateKeys = {"status"sv, "provider"sv, "attempts"sv, "lastErrorCode"sv};
constexpr std::array kUploadStateKeys = {"requestContext"sv, "status"sv,     "attempts"sv,
                                         "manualRequested"sv, "pauseReason"sv, "nextAttemptAt"sv,
                                         "operationId"sv,    "uploadedAt"sv, "lastErrorCode"sv};
constexpr std::array kUploadDestinationKeys = {"baseUrl"sv, "batchNo"sv, "realtime"sv};
constexpr std::array kUploadRequestOptionsKeys = {"autoRecognition"sv, "acceptedPriceVersion"sv};
constexpr std::array kWorkReferenceKeys = {"receiptId"sv, "contentRevision"sv, "snapshotPath"sv,
                                           "upload"sv, "context"sv};
// batchName comes before batchId here, the reverse of kSidecarKeys, and read_retired_upload
// follows this order.
constexpr std::array kRetiredUploadKeys = {"timestamp"sv, "batchName"sv, "batchId"sv,
                                           "uploadDestination"sv, "uploadBaseUrl"sv};
constexpr std::array kGeometryKeys = {"bounds"sv, "confidence"sv, "corners"sv, "approximate"sv};
constexpr std::array kRectKeys = {"x"sv, "y"sv, "width"sv, "height"sv};
constexpr std::array kPointKeys = {"x"sv, "y"sv};
constexpr std::array kDimensionsKeys = {"width"sv, "height"sv};
constexpr std::array kWorkOcrSummaryKeys = {"text"sv, "confidence"sv, "provider"sv, "elapsedMs"sv,
                                            "errorCode"sv};

// Once the object is there both options are required; that the object itself may be null is
// decided by read_upload_destination. acceptedPriceVersion is text, unlike the version counts of
// the work record.
UploadRequestOptions read_request_options(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "UploadRequestOptions", kUploadRequestOptionsKeys);
  UploadRequestOptions options;
  options.autoRecognition = fields.required("autoRecognition", read_text);
  options.acceptedPriceVersion = fields.required("acceptedPriceVersion", read_text);
  return options;
}

UploadDestination read_upload_destination(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "UploadDestination", kUploadDestinationKeys);
  UploadDestination destination;
  destination.baseUrl = fields.required("baseUrl", read_text);
  destination.batchNo = fields.required("batchNo", read_text);
  // The key must be written even without options: "realtime": null passes, a destination that
  // leaves the key out does not.
  destination.realtime = fields.required_or_null("realtime", read_request_options);
  return destination;
}

// Reached from the live work record and from each entry of retiredUploads, so a change to this
// shape changes what is accepted in both places.
UploadState read_upload_state(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "UploadState", kUploadStateKeys);
  UploadState state;
  // May be left out but not be null, while manualRequested and pauseReason may be either.
  state.requestContext = fields.optional("requestContext", read_upload_destination);
  state.status = fields.required("status", read_text);
  state.attempts = fields.required("attempts", read_count);
  state.manualRequested = fields.optional_or_null("manualRequested", read_flag);
  state.pauseReason = fields.optional_or_null("pauseReason", read_text);
  // The last four keys must be present; null stands for no value, and leaving one out is a
  // failure.
  state.nextAttemptAt = fields.required_or_null("nextAttemptAt", read_number);
  state.operationId = fields.required_or_null("operationId", read_text);
  state.uploadedAt = fields.required_or_null("uploadedAt", read_number);
  state.lastErrorCode = fields.required_or_null("lastErrorCode", read_text);
  return state;
}

// Holds the state of the recognition work, not its outcome: text and confidence belong to the
// summary that read_ocr_summary reads. Both sit under a key named "ocr", this one inside "work",
// the other at the top level.
OcrState read_ocr_state(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "OcrState", kOcrStateKeys);
  OcrState state;
  state.status = fields.required("status", read_text);
  state.provider = fields.required("provider", read_text);
  state.attempts = fields.required("attempts", read_count);
  state.lastErrorCode = fields.required_or_null("lastErrorCode", read_text);
  return state;
}

// Every key is required, so a sidecar has either a whole work record or no "work" key; of the
// values directly in it, only snapshotPath may be null.
ReceiptWorkRecord read_work_record(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "ReceiptWorkRecord", kWorkRecordKeys);
  ReceiptWorkRecord work;
  // The schema number is only stored: this reader takes no other path for a different value.
  work.schemaVersion = fields.required("schemaVersion", read_count);
  work.metadataVersion = fields.required("metadataVersion", read_count);
  work.receiptId = fields.required("receiptId", read_text);
  work.contentRevision = fields.required("contentRevision", read_count);
  work.captureStatus = fields.required("captureStatus", read_text);
  work.snapshotPath = fields.required_or_null("snapshotPath", read_text);
  work.ocr = fields.required("ocr", read_ocr_state);
  work.upload = fields.required("upload", read_upload_state);
  return work;
}

// Each key may be missing or null, so an empty object is accepted as a context with nothing set.
RetiredUpload read_retired_upload(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "RetiredUpload", kRetiredUploadKeys);
  RetiredUpload context;
  context.timestamp = fields.optional_or_null("timestamp", read_text);
  context.batchName = fields.optional_or_null("batchName", read_text);
  context.batchId = fields.optional_or_null("batchId", read_text);
  context.uploadDestination = fields.optional_or_null("uploadDestination", read_text);
  context.uploadBaseUrl = fields.optional_or_null("uploadBaseUrl", read_text);
  return context;
}

// Keeps the identity and upload state of a piece of work without the capture and recognition
// states that a full work record requires.
WorkReference read_work_reference(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "WorkReference", kWorkReferenceKeys);
  WorkReference reference;
  reference.receiptId = fields.required("receiptId", read_text);
  reference.contentRevision = fields.required("contentRevision", read_count);
  reference.snapshotPath = fields.required_or_null("snapshotPath", read_text);
  reference.upload = fields.required("upload", read_upload_state);
  reference.context = fields.optional("context", read_retired_upload);
  return reference;
}

// Takes the four numbers as they come; that the sides are positive or the rectangle lies inside a
// picture is not checked here.
Rect read_rect(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "Rect", kRectKeys);
  Rect rect;
  rect.x = fields.required("x", read_number);
  rect.y = fields.required("y", read_number);
  rect.width = fields.required("width", read_number);
  rect.height = fields.required("height", read_number);
  return rect;
}

Point read_point(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "Point", kPointKeys);
  Point point;
  point.x = fields.required("x", read_number);
  point.y = fields.required("y", read_number);
  return point;
}

// Reads a list of any length first and checks the count afterwards, because the fixed array has no
// room for a surplus point. On failure the corners come back zeroed and the reader carries the
// error.
std::array<Point, 4> read_corners(RecordReader& reader, const Json& value, const Where& where) {
  std::array<Point, 4> corners{};
  auto points = read_list(reader, value, where, read_point);
  // Must come before the count check: a list given up at an unreadable point may be short, and the
  // count message would then hide the real cause.
  if (reader.failed()) return corners;
  // Three points fail with "found 3", and an empty list fails with "found 0"; leaving "corners"
  // out is the way to have none.
  if (points.size() != corners.size()) {
    reader.fail(where, "expected exactly four corners, found " + std::to_string(points.size()));
    return corners;
  }
  // The sizes are equal by now, so the copy fills all four slots and cannot run past the array.
  std::copy(points.begin(), points.end(), corners.begin());
  return corners;
}

Geometry read_geometry(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "Geometry", kGeometryKeys);
  Geometry geometry;
  geometry.bounds = fields.required("bounds", read_rect);
  geometry.confidence = fields.required("confidence", read_number);
  // Missing is fine for these two, null is not, although the sidecar's "geometry" key as a whole
  // may be null.
  geometry.corners = fields.optional("corners", read_corners);
  geometry.approximate = fields.optional("approximate", read_flag);
  return geometry;
}

Dimensions read_dimensions(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "Dimensions", kDimensionsKeys);
  Dimensions dimensions;
  dimensions.width = fields.required("width", read_number);
  dimensions.height = fields.required("height", read_number);
  return dimensions;
}

// The other four values stay required when errorCode is set, so a summary of a failed recognition
// must still carry a text and a confidence.
WorkOcrSummary read_ocr_summary(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "WorkOcrSummary", kWorkOcrSummaryKeys);
  WorkOcrSummary summary;
  summary.text = fields.required("text", read_text);
  summary.confidence = fields.required("confidence", read_number);
  summary.provider = fields.required("provider", read_text);
  summary.elapsedMs = fields.required("elapsedMs", read_number);
  summary.errorCode = fields.optional_or_null("errorCode", read_text);
  return summary;
}

// Wraps read_list with its item reader into the three-argument form that the field calls expect;
// read_work_references does the same for records.
std::vector<std::string> read_text_list(RecordReader& reader, const Json& value, const Where& where) {
  return read_list(reader, value, where, read_text);
}

std::vector<WorkReference> read_work_references(RecordReader& reader, const Json& value,
                                                const Where& where) {
  return read_list(reader, value, where, read_work_reference);
}

// No key is required at this level, so an empty object parses to a sidecar with nothing set. Code
// that needs a work record has to test for it.
ReceiptSidecar read_sidecar(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "ReceiptSidecar", kSidecarKeys);
  ReceiptSidecar sidecar;
  // The first three keys refuse null where all later ones accept it: a sidecar without "work"
  // parses, one with "work": null fails.
  sidecar.work = fields.optional("work", read_work_record);
  sidecar.retiredSnapshots = fields.optional("retiredSnapshots", read_text_list);
  sidecar.retiredUploads = fields.optional("retiredUploads", read_work_references);
  sidecar.timestamp = fields.optional_or_null("timestamp", read_text);
  sidecar.batchId = fields.optional_or_null("batchId", read_text);
  sidecar.batchName = fields.optional_or_null("batchName", read_text);
  sidecar.category = fields.optional_or_null("category", read_text);
  sidecar.characterCount = fields.optional_or_null("characterCount", read_number);
  sidecar.ocrMinVisibleCharsThreshold = fields.optional_or_null("ocrMinVisibleCharsThreshold", read_number);
  sidecar.geometry = fields.optional_or_null("geometry", read_geometry);
  sidecar.detectorConfidence = fields.optional_or_null("detectorConfidence", read_number);
  // The summary object and the flat ocrText, ocrConfidence and ocrProvider are read independently:
  // a sidecar may carry both, and neither is compared with or filled from the other.
  sidecar.ocr = fields.optional_or_null("ocr", read_ocr_summary);
  sidecar.ocrText = fields.optional_or_null("ocrText", read_text);
  sidecar.ocrConfidence = fields.optional_or_null("ocrConfidence", read_number);
  sidecar.ocrProvider = fields.optional_or_null("ocrProvider", read_text);
  sidecar.invoiceNumber = fields.optional_or_null("invoiceNumber", read_text);
  sidecar.invoicePeriod = fields.optional_or_null("invoicePeriod", read_text);
  sidecar.invoiceDate = fields.optional_or_null("invoiceDate", read_text);
  sidecar.sourceDimensions = fields.optional_or_null("sourceDimensions", read_dimensions);
  sidecar.uploadStatus = fields.optional_or_null("uploadStatus", read_text);
  // Text here but a number in UploadState. Likewise the flat uploadDestination is text, while
  // requestContext holds an object, so the readers of the two forms cannot be swapped.
  sidecar.uploadedAt = fields.optional_or_null("uploadedAt", read_text);
  sidecar.uploadAttempts = fields.optional_or_null("uploadAttempts", read_number);
  sidecar.nextAttemptAt = fields.optional_or_null("nextAttemptAt", read_number);
  sidecar.uploadDestination = fields.optional_or_null("uploadDestination", read_text);
  sidecar.uploadBaseUrl = fields.optional_or_null("uploadBaseUrl", read_text);
  return sidecar;
}

}  // namespace

// The caller gets either a complete record or the error, which keeps the partly filled records of
// a failed read inside the readers.
std::expected<ReceiptSidecar, RecordReadError> ReceiptSidecar::parse(std::string_view text) {
  return read_document(text, read_sidecar);
}

}  // namespace kestrova::receipts
