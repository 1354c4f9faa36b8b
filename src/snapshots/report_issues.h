#pragma once
// The keys of the reclamation report's issue counts, named once: the page reads them by name,
// and the audit, the inventory and the report must count under the same key.

#include <string_view>

#include "core/error_codes.h"

namespace kestrova::snapshots::issues {

inline constexpr std::string_view kProvenanceUnknown = "SNAPSHOT_PROVENANCE_UNKNOWN";
inline constexpr std::string_view kProvenanceUnavailable = "SNAPSHOT_PROVENANCE_UNAVAILABLE";
inline constexpr std::string_view kProvenanceMissing = "SNAPSHOT_PROVENANCE_MISSING";
inline constexpr std::string_view kProvenanceChanged = "SNAPSHOT_PROVENANCE_CHANGED";
inline constexpr std::string_view kProvenanceCapacity = "SNAPSHOT_PROVENANCE_CAPACITY";
inline constexpr std::string_view kAuditLimit = "SNAPSHOT_AUDIT_LIMIT";
inline constexpr std::string_view kInventoryChanged = "SNAPSHOT_INVENTORY_CHANGED";
inline constexpr std::string_view kEntryUnrecognized = "SNAPSHOT_ENTRY_UNRECOGNIZED";
inline constexpr std::string_view kEntryUnsafe = "SNAPSHOT_ENTRY_UNSAFE";
inline constexpr std::string_view kEntryUnreadable = "SNAPSHOT_ENTRY_UNREADABLE";
inline constexpr std::string_view kSourceIncomplete = "SNAPSHOT_SOURCE_INCOMPLETE";
inline constexpr std::string_view kSourceUnavailable = "SNAPSHOT_SOURCE_UNAVAILABLE";
inline constexpr std::string_view kSourceChanged = "SNAPSHOT_SOURCE_CHANGED";
inline constexpr std::string_view kReferenceScanUnavailable = "SNAPSHOT_REFERENCE_SCAN_UNAVAILABLE";
inline constexpr std::string_view kReferenceMissing = "SNAPSHOT_REFERENCE_MISSING";
inline constexpr std::string_view kReferenceUnsupported = "SNAPSHOT_REFERENCE_UNSUPPORTED";
inline constexpr std::string_view kReferenceInvalid = "SNAPSHOT_REFERENCE_INVALID";
inline constexpr std::string_view kCandidateUnavailable = "SNAPSHOT_CANDIDATE_UNAVAILABLE";
inline constexpr std::string_view kCaptureActive = "SNAPSHOT_CAPTURE_ACTIVE";
// An unreadable sidecar counts under the error code the commands report for it.
inline constexpr std::string_view kMetadataCorrupt = codes::kMetadataCorrupt;

}  // namespace kestrova::snapshots::issues
