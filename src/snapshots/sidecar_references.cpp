/*
 * Turns one sidecar text into the list of snapshot paths it names, with a count of every doubt
 * met. extract_sidecar_references first rejects the text as a whole if its size, root, syntax or
 * recorded states are not supported, and only then records paths. Each path goes through
 * record_snapshot_reference, which shares one occurrence count across the three places a sidecar
 * can name a copy. A caller must look at `complete` before treating the list as everything the
 * sidecar names.
 */
#include "snapshots/sidecar_references.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "core/utf8.h"
#include "receipts/sidecar_format.h"
#include "snapshots/provenance_paths.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots {
namespace {

// In bytes; a text of exactly this size is still parsed.
constexpr std::size_t kMaxSidecarText = 1'048'576;

// A status outside these words makes the whole sidecar unsupported, so a new upload status has to
// be added here before its references are read.
constexpr std::array<std::string_view, 11> kUploadStatuses = {
    "paused",   "failed",    "ignored",    "pending",         "disabled",           "uploaded",
    "uploading", "retry_wait", "duplicate_held", "outcome_unknown", "awaiting_confirmation"};
constexpr std::array<std::string_view, 5> kOcrStatuses = {"pending", "running", "disabled", "succeeded", "failed"};
constexpr std::array<std::string_view, 5> kOcrProviders = {"none", "paddleocr", "apple-vision", "windows-media-ocr",
                                                           "windows-media-ocr-english"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_safe_count(std::uint64_t value) { return value <= receipts::kMaxSafeInteger; }
// Unlike a count, a version starts at 1, so 0 is refused.
bool is_version(std::uint64_t value) { return value >= 1 && value <= receipts::kMaxSafeInteger; }

// An absent time passes. The isfinite test is needed for infinity, which would pass the comparison
// with 0.
bool is_finite_not_negative(const std::optional<double>& value) {
  return !value || (std::isfinite(*value) && *value >= 0);
}

bool is_supported_work(const receipts::ReceiptWorkRecord& work) {
  return work.schemaVersion == 2 && is_version(work.metadataVersion) && is_version(work.contentRevision) &&
         receipts::is_receipt_identifier(work.receiptId) &&
         (work.captureStatus == "incomplete" || work.captureStatus == "ready") &&
         one_of(kOcrStatuses, work.ocr.status) && one_of(kOcrProviders, work.ocr.provider) &&
         is_safe_count(work.ocr.attempts) && is_supported_upload_state(work.upload);
}

bool is_supported_retired_upload(const receipts::WorkReference& retired) {
  return receipts::is_receipt_identifier(retired.receiptId) && is_version(retired.contentRevision) &&
         is_supported_upload_state(retired.upload);
}

}  // namespace

// Codes repeat rarely enough to be searched in a list, which keeps first-seen order: the same code
// counted twice gives one entry with count 2.
void count_audit_issue(SidecarReferenceScan& scan, std::string_view code) {
  scan.complete = false;
  auto found = std::find_if(scan.issues.begin(), scan.issues.end(), [&](const AuditIssue& i) { return i.code == code; });
  if (found != scan.issues.end()) {
    ++found->count;
  } else {
    scan.issues.push_back(AuditIssue{std::string(code), 1});
  }
}

bool record_snapshot_reference(SidecarReferenceScan& scan, std::string_view path,
                               const std::optional<receipts::WorkToken>& owner, std::string_view root,
                               std::uint64_t limit) {
  // Tested before counting, so reaching the limit is no issue in itself: with a limit of 2, two
  // paths leave the scan complete and the third adds the issue and stops it. A limit of 0 stops at
  // the first path.
  if (scan.occurrences == limit) {
    count_audit_issue(scan, issues::kAuditLimit);
    return false;
  }
  ++scan.occurrences;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  bool accepted = false;
  // Joining the root and the last name must give back the very same path, which proves the file
  // lies directly in the root. For root /s, the path /s/a/x.jpg has the name x.jpg, the join gives
  // /s/x.jpg, and the path is refused.
  if (utf16_length_if_well_formed(name) && !root.empty() && fs::join_path(root, name) == path &&
      is_safe_absolute_path(path)) {
    auto parts = parse_snapshot_name(name);
    // With an owner, the receipt and revision inside the name must match it; without one, a
    // well-formed name is enough.
    accepted = parts && (!owner || (parts->receiptId == owner->receiptId &&
                                    parts->contentRevision == owner->contentRevision));
  }
  if (accepted) {
    scan.references.push_back(SnapshotReference{std::string(path), owner});
  } else {
    count_audit_issue(scan, issues::kReferenceInvalid);
  }
  return true;
}

bool is_supported_upload_state(const receipts::UploadState& upload) {
  if (!one_of(kUploadStatuses, upload.status) || !is_safe_count(upload.attempts)) return false;
  if (upload.requestContext && upload.requestContext->realtime) {
    const auto& realtime = *upload.requestContext->realtime;
    if (realtime.autoRecognition != "realtime" || fs::is_blank(realtime.acceptedPriceVersion)) return false;
  }
  if (upload.pauseReason && *upload.pauseReason != "logout") return false;
  return is_finite_not_negative(upload.nextAttemptAt) && is_finite_not_negative(upload.uploadedAt);
}

SidecarReferenceScan extract_sidecar_references(std::string_view text, std::string_view root, std::uint64_t maximum) {
  SidecarReferenceScan scan;
  if (text.size() > kMaxSidecarText) {
    count_audit_issue(scan, issues::kAuditLimit);
    return scan;
  }
  if (!is_safe_absolute_path(root)) {
    count_audit_issue(scan, issues::kReferenceInvalid);
    return scan;
  }
  auto sidecar = receipts::ReceiptSidecar::parse(text);
  if (!sidecar) {
    // Text that fails with a Data error counts as unsupported, any other parse failure as corrupt
    // metadata.
    bool data = sidecar.error().kind == kestrova::ReadFailure::Data;
    count_audit_issue(scan, data ? issues::kReferenceUnsupported : issues::kMetadataCorrupt);
    return scan;
  }
  // Both support checks come before the first path is recorded, so an unsupported sidecar yields
  // no references at all rather than some of them.
  if (sidecar->work && !is_supported_work(*sidecar->work)) {
    count_audit_issue(scan, issues::kReferenceUnsupported);
    return scan;
  }
  if (sidecar->retiredUploads &&
      !std::all_of(sidecar->retiredUploads->begin(), sidecar->retiredUploads->end(), is_supported_retired_upload)) {
    count_audit_issue(scan, issues::kReferenceUnsupported);
    return scan;
  }

  // The limit holds for the sidecar as a whole, since scan.occurrences carries on from the work
  // record through both retired lists. When record returns false, the references found so far stay
  // in the scan, marked incomplete.
  const std::uint64_t limit = std::min(maximum, kMaxReferences);
  auto record = [&](const std::string& path, const std::optional<receipts::WorkToken>& owner) {
    return record_snapshot_reference(scan, path, owner, root, limit);
  };
  if (sidecar->work && sidecar->work->snapshotPath) {
    const auto& work = *sidecar->work;
    if (!record(*work.snapshotPath, receipts::WorkToken{work.receiptId, work.contentRevision})) return scan;
  }
  if (sidecar->retiredSnapshots) {
    for (const std::string& path : *sidecar->retiredSnapshots) {
      if (!record(path, std::nullopt)) return scan;
    }
  }
  if (sidecar->retiredUploads) {
    for (const auto& retired : *sidecar->retiredUploads) {
      if (!retired.snapshotPath) continue;
      if (!record(*retired.snapshotPath, receipts::WorkToken{retired.receiptId, retired.contentRevision})) return scan;
    }
  }
  return scan;
}

}  // namespace kestrova::snapshots
