#pragma once
// The snapshot references of one sidecar text: the processing images that its work record,
// retired snapshots and retired uploads name. Doubts are counted as issues, never raised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receipts/receipt_sidecar.h"
#include "receipts/work_token.h"
#include "snapshots/report_issues.h"

namespace kestrova::snapshots {

// Largest number of reference occurrences examined, in one text or in a whole audit.
inline constexpr std::uint64_t kMaxReferences = 10000;

struct SnapshotReference {
  std::string path;
  std::optional<receipts::WorkToken> owner;  // none for retiredSnapshots
  bool operator==(const SnapshotReference&) const = default;
};

struct AuditIssue {
  std::string code;
  std::uint64_t count = 0;
  bool operator==(const AuditIssue&) const = default;
};

struct SidecarReferenceScan {
  std::vector<SnapshotReference> references;  // in the order found
  std::vector<AuditIssue> issues;             // in the order each code first occurred
  std::uint64_t occurrences = 0;              // snapshot paths examined, valid or not
  bool complete = true;                       // false once any issue is counted
};

// Adds 1 to the code's count (appending the code when new) and clears `complete`.
void count_audit_issue(SidecarReferenceScan& scan, std::string_view code);

// Examines one snapshot path. False (stop) once `limit` occurrences were examined; an
// invalid path is counted and the scan goes on.
bool record_snapshot_reference(SidecarReferenceScan& scan, std::string_view path,
                               const std::optional<receipts::WorkToken>& owner, std::string_view root,
                               std::uint64_t limit);

bool is_supported_upload_state(const receipts::UploadState& upload);

// The references of a sidecar text whose snapshots must lie directly in `root`, at most
// min(`maximum`, 10000) occurrences. Never fails: every doubt is an issue of the scan.
SidecarReferenceScan extract_sidecar_references(std::string_view text, std::string_view root, std::uint64_t maximum);

}  // namespace kestrova::snapshots
