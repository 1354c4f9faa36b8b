#pragma once
// The reclamation report: for the moment it runs, how many processing images exist, how many
// sidecars still name, how many cannot be classified and how many could be reclaimed, with
// flags that say which parts of that answer can be trusted. It deletes nothing and never
// writes the register; only a release deletes, after its own proof. The folders are read
// before the capture lock is taken, and under it only the register's changes are looked at, so
// a capture of another window never waits for a large folder; each copy is judged over the folders that
// may name it, so a folder moved away or unplugged holds back only those copies.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/json.h"
#include "fs/directory_grants.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/provenance_document.h"
#include "snapshots/release_audit.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

struct ReclamationCompleteness {
  bool captureOwnership = false;
  bool snapshotInventory = false;
  bool provenanceCatalog = false;
  bool sourceInventory = false;
  bool referenceInventory = false;
  bool allManagedSnapshotsBound = false;
  bool candidateLockProbe = false;
  bool candidateEvidence = false;
};

struct SnapshotReclamationReport {
  std::uint32_t managedSnapshotCount = 0;
  std::uint64_t managedSnapshotBytes = 0;
  std::uint32_t catalogSnapshotCount = 0;
  std::uint32_t catalogSourceCount = 0;
  std::uint32_t persistedSourceCount = 0;
  std::uint32_t scannedSourceCount = 0;
  std::uint32_t scannedEntries = 0;
  std::uint32_t scannedDocuments = 0;
  std::uint64_t scannedMetadataBytes = 0;
  std::uint32_t referenceOccurrences = 0;
  std::uint32_t referencedSnapshotCount = 0;
  std::uint64_t referencedSnapshotBytes = 0;
  std::uint32_t retainedUnknownCount = 0;
  std::uint64_t retainedUnknownBytes = 0;
  std::uint32_t lockedCandidateCount = 0;
  std::uint64_t lockedCandidateBytes = 0;
  std::uint32_t unlockedCandidateCount = 0;
  std::uint64_t unlockedCandidateBytes = 0;
  std::uint32_t activeSnapshotLeases = 0;
  ReclamationCompleteness completeness;
  std::map<std::string, std::uint32_t> issues;  // code -> count, ordered by code, no zero counts
  // The unlocked candidates by path, in inventory order, so that the page can release the
  // copies no sidecar names (a kill between a copy's creation and its commit leaves such
  // copies, and nothing else remembers them). Empty whenever the counters are zeroed.
  std::vector<std::string> unlockedCandidatePaths;
};

// The fields in their order; `issues` as a list of {"code","count"}.
Json reclamation_report_json(const SnapshotReclamationReport& report);

// The report given while a write holds the capture lock.
SnapshotReclamationReport capture_active_report(std::uint32_t active_leases);

// Checked arithmetic of the report: RUNTIME_UNAVAILABLE "原生處理影像回收檢查超出安全回報範圍".
Result<std::uint32_t> checked_report_count(std::uint64_t value);
// `total` + `size`, which must stay below 2^53.
Result<std::uint64_t> checked_report_bytes(std::uint64_t total, std::uint64_t size);
// Adds to the code's count (a count of 0 is not entered).
Status add_report_issue(std::map<std::string, std::uint32_t>& issues, std::string_view code, std::uint64_t count);

struct ReclamationStates {
  receipts::ReceiptWrites& writes;
  const PhotoSnapshots& store;
  SnapshotProvenance& provenance;
  fs::FsCore& fs;
  fs::DirectoryGrants& grants;
  ReleaseAudits& audits;  // the audit made here is kept for the releases that follow
};

// None when the capture lock is held elsewhere.
Result<std::optional<SnapshotReclamationReport>> build_snapshot_reclamation_report(const ReclamationStates& states);

// The report, or the capture-active one when a write holds the lock.
Result<SnapshotReclamationReport> snapshot_reclamation_report(const ReclamationStates& states);

enum class ProbeOutcome { Locked, Unlocked };

// Tries the exclusive lock of one unreferenced, bound snapshot without waiting, and checks
// with it held that the file is still the one the register describes.
Result<ProbeOutcome> probe_reclamation_candidate(const PhotoSnapshots& store, const std::string& path,
                                                 const ProvenanceSnapshot& entry);

}  // namespace kestrova::snapshots
