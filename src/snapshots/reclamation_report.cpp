#include "snapshots/reclamation_report.h"

#include <limits>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "fs/native_lock.h"
#include "fs/ofd_lock.h"
#include "snapshots/file_identity.h"
#include "snapshots/messages.h"
#include "snapshots/report_issues.h"
#include "snapshots/reference_audit.h"
#include "snapshots/source_inventory.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

constexpr std::uint64_t kByteLimit = 9007199254740992ull;  // 2^53

auto out_of_range() { return fail(codes::kRuntimeUnavailable, messages::kReportOutOfRange); }


std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether the register entry describes this managed snapshot by name, token and file identity.
bool matches_register(const PhotoSnapshots& store, const ManagedSnapshot& snapshot, const ProvenanceSnapshot* entry) {
  if (entry == nullptr || entry->token.receiptId != snapshot.receiptId ||
      entry->token.contentRevision != snapshot.contentRevision || !entry->identity) {
    return false;
  }
  auto leased = store.lease_snapshot(snapshot.path);
  if (!leased) return false;
  auto identity = file_identity_from_handle(leased->file.get());
  return identity && *identity == *entry->identity;
}

Status report_all_unknown(SnapshotReclamationReport& report, const ProcessingImageInventory& inventory) {
  report.retainedUnknownCount = TRY(checked_report_count(inventory.snapshotCount));
  report.retainedUnknownBytes = TRY(checked_report_bytes(0, inventory.totalBytes));
  return add_report_issue(report.issues, issues::kProvenanceUnknown, inventory.snapshotCount);
}

Status report_base_from_inventory(SnapshotReclamationReport& report, const ProcessingImageInventory& inventory,
                                  std::uint32_t active_leases) {
  report.managedSnapshotCount = TRY(checked_report_count(inventory.snapshotCount));
  report.managedSnapshotBytes = TRY(checked_report_bytes(0, inventory.totalBytes));
  report.completeness.snapshotInventory = inventory.complete;
  report.activeSnapshotLeases = active_leases;
  TRY(add_report_issue(report.issues, issues::kAuditLimit, inventory.limitReached ? 1 : 0));
  TRY(add_report_issue(report.issues, issues::kInventoryChanged, inventory.changed ? 1 : 0));
  TRY(add_report_issue(report.issues, issues::kEntryUnrecognized, inventory.unrecognizedEntries));
  TRY(add_report_issue(report.issues, issues::kEntryUnsafe, inventory.unsafeEntries));
  return add_report_issue(report.issues, issues::kEntryUnreadable, inventory.unreadableEntries);
}

// Steps from the register's first read to the candidate evidence; `document` was read once.
Status report_from_register(SnapshotReclamationReport& report, const ReclamationStates& states,
                            const receipts::WriteLockScope& scope, const ProcessingImageInventory& inventory,
                            const SnapshotProvenanceDocument& document) {
  ReclamationCompleteness& flags = report.completeness;
  flags.provenanceCatalog = true;
  report.catalogSnapshotCount = TRY(checked_report_count(document.snapshots.size()));
  report.catalogSourceCount = TRY(checked_report_count(document.sources.size()));
  TRY(add_report_issue(report.issues, issues::kProvenanceCapacity,
                                (document.snapshots.size() == kMaxProvenanceEntries ? 1 : 0) +
                                    (document.sources.size() == kMaxProvenanceEntries ? 1 : 0)));

  auto sources = collect_source_inventory(states.fs, states.grants, document.sources);
  if (!sources) return add_report_issue(report.issues, issues::kSourceIncomplete, 1);
  report.persistedSourceCount = TRY(checked_report_count(sources->grantCount));
  report.scannedSourceCount = TRY(checked_report_count(sources->sources.size()));
  flags.sourceInventory = sources->complete;
  TRY(add_report_issue(report.issues, issues::kSourceIncomplete, sources->complete ? 0 : 1));
  TRY(add_report_issue(report.issues, issues::kAuditLimit, sources->grantLimitExceeded ? 1 : 0));
  std::uint64_t unverified = 0;
  for (const auto& source : sources->sources) unverified += source.state == SourceState::Unverified ? 1 : 0;
  TRY(add_report_issue(report.issues, issues::kSourceUnavailable, unverified));

  auto audit = audit_snapshot_references(states.fs, scope, *sources, states.store.root(), SnapshotAuditLimits::maximum());
  if (!audit) return add_report_issue(report.issues, issues::kReferenceScanUnavailable, 1);
  report.scannedEntries = TRY(checked_report_count(audit->scannedEntries));
  report.scannedDocuments = TRY(checked_report_count(audit->scannedDocuments));
  report.referenceOccurrences = TRY(checked_report_count(audit->referenceOccurrences));
  report.scannedMetadataBytes = TRY(checked_report_bytes(0, audit->scannedMetadataBytes));
  flags.referenceInventory = audit->complete;
  for (const auto& [code, count] : audit->issues) TRY(add_report_issue(report.issues, code, count));

  std::unordered_map<std::string, const ManagedSnapshot*> managed;
  for (const ManagedSnapshot& snapshot : inventory.snapshots) managed.emplace(snapshot.path, &snapshot);
  std::uint64_t missing = 0;
  for (const std::string& path : audit->referencedPaths) {
    auto found = managed.find(path);
    if (found == managed.end()) {
      ++missing;
      continue;
    }
    report.referencedSnapshotCount = TRY(checked_report_count(std::uint64_t{report.referencedSnapshotCount} + 1));
    report.referencedSnapshotBytes = TRY(checked_report_bytes(report.referencedSnapshotBytes, found->second->size));
  }
  if (missing > 0) flags.referenceInventory = false;
  TRY(add_report_issue(report.issues, issues::kReferenceMissing, missing));

  std::unordered_map<std::string, const ProvenanceSnapshot*> entries;
  for (const ProvenanceSnapshot& entry : document.snapshots) entries.emplace(entry.name, &entry);
  struct Candidate {
    const ManagedSnapshot* snapshot;
    const ProvenanceSnapshot* entry;
  };
  std::vector<Candidate> candidates;
  flags.allManagedSnapshotsBound = inventory.complete;
  for (const ManagedSnapshot& snapshot : inventory.snapshots) {
    const std::string name = file_name_of(snapshot.path);
    auto entry = is_valid_utf8(name) ? entries.find(name) : entries.end();
    const ProvenanceSnapshot* described = entry == entries.end() ? nullptr : entry->second;
    if (matches_register(states.store, snapshot, described)) {
      candidates.push_back({&snapshot, described});
      continue;
    }
    flags.allManagedSnapshotsBound = false;
    report.retainedUnknownCount = TRY(checked_report_count(std::uint64_t{report.retainedUnknownCount} + 1));
    report.retainedUnknownBytes = TRY(checked_report_bytes(report.retainedUnknownBytes, snapshot.size));
    TRY(add_report_issue(report.issues, issues::kProvenanceUnknown, 1));
  }

  bool probed = false;
  if (flags.captureOwnership && flags.snapshotInventory && flags.provenanceCatalog && flags.sourceInventory &&
      flags.referenceInventory) {
    flags.candidateLockProbe = flags.allManagedSnapshotsBound;
  }
  if (flags.candidateLockProbe) {
    probed = true;
    for (const Candidate& candidate : candidates) {
      if (audit->referencedPaths.contains(candidate.snapshot->path)) continue;
      auto outcome = probe_reclamation_candidate(states.store, candidate.snapshot->path, *candidate.entry);
      if (!outcome) {
        flags.candidateLockProbe = false;
        TRY(add_report_issue(report.issues, issues::kCandidateUnavailable, 1));
        continue;
      }
      bool locked = *outcome == ProbeOutcome::Locked;
      std::uint32_t& count = locked ? report.lockedCandidateCount : report.unlockedCandidateCount;
      std::uint64_t& bytes = locked ? report.lockedCandidateBytes : report.unlockedCandidateBytes;
      count = TRY(checked_report_count(std::uint64_t{count} + 1));
      bytes = TRY(checked_report_bytes(bytes, candidate.snapshot->size));
      if (!locked) report.unlockedCandidatePaths.push_back(candidate.snapshot->path);
    }
  }

  auto again = states.provenance.load(scope);
  if (!again || !*again || **again != document) {
    flags.provenanceCatalog = false;
    flags.candidateLockProbe = false;
    TRY(add_report_issue(report.issues, issues::kProvenanceChanged, 1));
  }
  flags.candidateEvidence = probed && flags.candidateLockProbe && flags.provenanceCatalog;
  if (!flags.candidateEvidence) {
    report.lockedCandidateCount = report.unlockedCandidateCount = 0;
    report.lockedCandidateBytes = report.unlockedCandidateBytes = 0;
    report.unlockedCandidatePaths.clear();
  }
  return {};
}

#undef REPORT_TRY
#undef REPORT_CHECK

Json completeness_json(const ReclamationCompleteness& flags) {
  Json out = Json::object();
  out["captureOwnership"] = flags.captureOwnership;
  out["snapshotInventory"] = flags.snapshotInventory;
  out["provenanceCatalog"] = flags.provenanceCatalog;
  out["sourceInventory"] = flags.sourceInventory;
  out["referenceInventory"] = flags.referenceInventory;
  out["allManagedSnapshotsBound"] = flags.allManagedSnapshotsBound;
  out["candidateLockProbe"] = flags.candidateLockProbe;
  out["candidateEvidence"] = flags.candidateEvidence;
  return out;
}

}  // namespace

Result<std::uint32_t> checked_report_count(std::uint64_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) return out_of_range();
  return static_cast<std::uint32_t>(value);
}

Result<std::uint64_t> checked_report_bytes(std::uint64_t total, std::uint64_t size) {
  if (size > std::numeric_limits<std::uint64_t>::max() - total || total + size >= kByteLimit) return out_of_range();
  return total + size;
}

Status add_report_issue(std::map<std::string, std::uint32_t>& issues, std::string_view code, std::uint64_t count) {
  auto checked = TRY(checked_report_count(count));
  if (checked == 0) return {};
  std::uint32_t& slot = issues[std::string(code)];
  if (checked > std::numeric_limits<std::uint32_t>::max() - slot) return out_of_range();
  slot += checked;
  return {};
}

Json reclamation_report_json(const SnapshotReclamationReport& report) {
  Json out = Json::object();
  out["managedSnapshotCount"] = report.managedSnapshotCount;
  out["managedSnapshotBytes"] = report.managedSnapshotBytes;
  out["catalogSnapshotCount"] = report.catalogSnapshotCount;
  out["catalogSourceCount"] = report.catalogSourceCount;
  out["persistedSourceCount"] = report.persistedSourceCount;
  out["scannedSourceCount"] = report.scannedSourceCount;
  out["scannedEntries"] = report.scannedEntries;
  out["scannedDocuments"] = report.scannedDocuments;
  out["scannedMetadataBytes"] = report.scannedMetadataBytes;
  out["referenceOccurrences"] = report.referenceOccurrences;
  out["referencedSnapshotCount"] = report.referencedSnapshotCount;
  out["referencedSnapshotBytes"] = report.referencedSnapshotBytes;
  out["retainedUnknownCount"] = report.retainedUnknownCount;
  out["retainedUnknownBytes"] = report.retainedUnknownBytes;
  out["lockedCandidateCount"] = report.lockedCandidateCount;
  out["lockedCandidateBytes"] = report.lockedCandidateBytes;
  out["unlockedCandidateCount"] = report.unlockedCandidateCount;
  out["unlockedCandidateBytes"] = report.unlockedCandidateBytes;
  out["activeSnapshotLeases"] = report.activeSnapshotLeases;
  out["completeness"] = completeness_json(report.completeness);
  Json issues = Json::array();
  for (const auto& [code, count] : report.issues) {
    Json issue = Json::object();
    issue["code"] = code;
    issue["count"] = count;
    issues.push_back(std::move(issue));
  }
  out["issues"] = std::move(issues);
  Json candidates = Json::array();
  for (const std::string& path : report.unlockedCandidatePaths) candidates.push_back(path);
  out["unlockedCandidatePaths"] = std::move(candidates);
  return out;
}

SnapshotReclamationReport capture_active_report(std::uint32_t active_leases) {
  SnapshotReclamationReport report;
  report.activeSnapshotLeases = active_leases;
  report.issues[std::string(issues::kCaptureActive)] = 1;
  return report;
}

Result<ProbeOutcome> probe_reclamation_candidate(const PhotoSnapshots& store, const std::string& path,
                                                 const ProvenanceSnapshot& entry) {
  auto name = TRY(store.validate_snapshot_path(path));
  auto file = fs::open_lock_file(store.root_handle(), name, /*create_new=*/false);
  if (!file) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  auto locked = fs::OfdLock::try_lock_exclusive(file->get());
  if (!locked) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  if (!*locked) return ProbeOutcome::Locked;
  // The exclusive lock is dropped with the handle on every way out.
  if (!store.still_names(name, file->get())) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  auto identity = file_identity_from_handle(file->get());
  if (!identity || !entry.identity || *identity != *entry.identity) {
    return fail(codes::kStorageUnavailable, messages::kSnapshotUseUnproven);
  }
  TRY(store.verify_root());
  if (!store.still_names(name, file->get())) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  return ProbeOutcome::Unlocked;
}

Result<std::optional<SnapshotReclamationReport>> build_snapshot_reclamation_report(const ReclamationStates& states) {
  auto held = TRY(states.writes.try_capture_lock());
  if (!held) return std::optional<SnapshotReclamationReport>();
  const receipts::WriteLockScope& scope = (held)->scope();
  TRY(scope.verify());

  auto inventory = TRY(states.store.list_processing_images(kInventoryLimit));
  SnapshotReclamationReport report;
  TRY(report_base_from_inventory(report, inventory, states.store.active_leases()));
  report.completeness.captureOwnership = true;

  auto document = states.provenance.load(scope);
  Status filled;
  if (!document) {
    filled = add_report_issue(report.issues, issues::kProvenanceUnavailable, 1);
    if (filled) filled = report_all_unknown(report, inventory);
  } else if (!*document) {
    filled = add_report_issue(report.issues, issues::kProvenanceMissing, 1);
    if (filled) filled = report_all_unknown(report, inventory);
  } else {
    filled = report_from_register(report, states, scope, inventory, **document);
  }
  TRY(std::move(filled));
  TRY(scope.verify());
  return std::optional<SnapshotReclamationReport>(std::move(report));
}

Result<SnapshotReclamationReport> snapshot_reclamation_report(const ReclamationStates& states) {
  auto built = TRY(build_snapshot_reclamation_report(states));
  if (!built) return capture_active_report(states.store.active_leases());
  return std::move(*built);
}

}  // namespace kestrova::snapshots
