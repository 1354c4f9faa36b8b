#pragma once
// The receipt sidecar document: the JSON text stored beside each receipt photo, and its typed
// reading. The typed reading refuses anything outside the records below (unknown, repeated or
// missing keys, nulls where none are allowed, wrong kinds). Fields that are absent, or null
// where null is allowed, read as none.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_reader.h"

namespace kestrova::receipts {

struct UploadRequestOptions {
  std::string autoRecognition;
  std::string acceptedPriceVersion;
};

struct UploadDestination {
  std::string baseUrl;
  std::string batchNo;
  std::optional<UploadRequestOptions> realtime;
};

struct UploadState {
  std::optional<UploadDestination> requestContext;
  std::string status;
  std::uint64_t attempts = 0;
  std::optional<bool> manualRequested;
  std::optional<std::string> pauseReason;
  std::optional<double> nextAttemptAt;
  std::optional<std::string> operationId;
  std::optional<double> uploadedAt;
  std::optional<std::string> lastErrorCode;
};

struct OcrState {
  std::string status;
  std::string provider;
  std::uint64_t attempts = 0;
  std::optional<std::string> lastErrorCode;
};

struct ReceiptWorkRecord {
  std::uint64_t schemaVersion = 0;
  std::uint64_t metadataVersion = 0;
  std::string receiptId;
  std::uint64_t contentRevision = 0;
  std::string captureStatus;
  std::optional<std::string> snapshotPath;
  OcrState ocr;
  UploadState upload;
};

// The document's legacy upload fields at the time a content revision was retired.
struct RetiredUpload {
  std::optional<std::string> timestamp;
  std::optional<std::string> batchName;
  std::optional<std::string> batchId;
  std::optional<std::string> uploadDestination;
  std::optional<std::string> uploadBaseUrl;
};

struct WorkReference {
  std::string receiptId;
  std::uint64_t contentRevision = 0;
  std::optional<std::string> snapshotPath;
  UploadState upload;
  std::optional<RetiredUpload> context;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Point {
  double x = 0;
  double y = 0;
};

struct Dimensions {
  double width = 0;
  double height = 0;
};

struct Geometry {
  Rect bounds;
  double confidence = 0;
  std::optional<std::array<Point, 4>> corners;  // top left, top right, bottom right, bottom left
  std::optional<bool> approximate;
};

struct WorkOcrSummary {
  std::string text;
  double confidence = 0;
  std::string provider;
  double elapsedMs = 0;
  std::optional<std::string> errorCode;
};

struct ReceiptSidecar {
  std::optional<ReceiptWorkRecord> work;
  std::optional<std::vector<std::string>> retiredSnapshots;
  std::optional<std::vector<WorkReference>> retiredUploads;
  std::optional<std::string> timestamp;
  std::optional<std::string> batchId;
  std::optional<std::string> batchName;
  std::optional<std::string> category;
  std::optional<double> characterCount;
  std::optional<double> ocrMinVisibleCharsThreshold;
  std::optional<Geometry> geometry;
  std::optional<double> detectorConfidence;
  std::optional<WorkOcrSummary> ocr;
  std::optional<std::string> ocrText;
  std::optional<double> ocrConfidence;
  std::optional<std::string> ocrProvider;
  std::optional<std::string> invoiceNumber;
  std::optional<std::string> invoicePeriod;
  std::optional<std::string> invoiceDate;
  std::optional<Dimensions> sourceDimensions;
  std::optional<std::string> uploadStatus;
  std::optional<std::string> uploadedAt;
  std::optional<double> uploadAttempts;
  std::optional<double> nextAttemptAt;
  std::optional<std::string> uploadDestination;
  std::optional<std::string> uploadBaseUrl;

  // The typed reading of a whole sidecar text. A Syntax failure means the text is not one
  // well-formed JSON value; a Data failure means well-formed JSON that does not fit the
  // records. Has no size limit of its own: callers pass at most kMaxSidecarBytes.
  static std::expected<ReceiptSidecar, RecordReadError> parse(std::string_view text);
};

}  // namespace kestrova::receipts
