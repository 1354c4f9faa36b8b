/*
 * Sorts the managed copies into referenced, unknown, locked and unlocked ones, in two phases.
 * gather_unlocked does the slow reading first; then, with the capture lock held,
 * build_snapshot_reclamation_report loads the register again and report_from_register checks that
 * the gathered facts still fit it before it probes files. A gap in the evidence becomes an issue
 * code and a flag left false, while a number out of range or a failed lock check fails the whole
 * call. Candidate numbers outlive the last step only if every flag before them held.
 */
#include "snapshots/reclamation_report.h"

#include <chrono>
#include <limits>
#include <thread>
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
#include "fs/directory_grants.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

// Exclusive bound, so a total reaches at most 2^53 - 1, up to which a double, and with it a
// JavaScript number, holds every integer exactly.
constexpr std::uint64_t kByteLimit = 9007199254740992ull;  // 2^53
// The capture lock is tried this many times, this far apart, before the report is the busy one.
constexpr int kLockAttempts = 200;
constexpr auto kLockRetryDelay = std::chrono::milliseconds(5);

auto out_of_range() { return fail(codes::kRuntimeUnavailable, messages::kReportOutOfRange); }


// A path without "/" comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether the register entry describes this managed snapshot by name, token and file identity.
bool matches_register(const PhotoSnapshots& store, const ManagedSnapshot& snapshot, const ProvenanceSnapshot* entry) {
  // The token is compared first because it costs no file access; an entry that recorded no
  // identity can never match.
  if (entry == nullptr || entry->token.receiptId != snapshot.receiptId ||
      entry->token.contentRevision != snapshot.contentRevision || !entry->identity) {
    return false;
  }
  // The identity is read from the leased handle, not from the path, so it belongs to the file that
  // was opened. A copy that cannot be leased or read counts as not matching and ends up among the
  // unknown ones, not as an error.
  auto leased = store.lease_snapshot(snapshot.path);
  if (!leased) return false;
  auto identity = file_identity_from_handle(leased->file.get());
  return identity && *identity == *entry->identity;
}

// For a report without a usable register: nothing can be classified, so the whole inventory is
// unknown. The totals are assigned, not added, so this must not follow a step that already counted
// unknown copies.
Status report_all_unknown(SnapshotReclamationReport& report, const ProcessingImageInventory& inventory) {
  report.retainedUnknownCount = TRY(checked_report_count(inventory.snapshotCount));
  report.retainedUnknownBytes = TRY(checked_report_bytes(0, inventory.totalBytes));
  return add_report_issue(report.issues, issues::kProvenanceUnknown, inventory.snapshotCount);
}

// Fills what the inventory alone can tell, so these figures stand even when the register cannot be
// read. The two booleans become counts of 0 or 1, and add_report_issue drops the zeros.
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

// What is read before the capture lock is taken: the store's inventory, the register as it
// was, the audit of every folder of the register (kept for the releases that follow) and the
// managed copies that their register entries describe.
struct Gathered {
  ProcessingImageInventory inventory;
  // Empty when the register was missing or could not be read; `audit` and `described` are then
  // empty too.
  std::optional<RegisterReading> reading;
  std::shared_ptr<const ReleaseAudit> audit;
  std::uint64_t grantCount = 0;
  // Tells a document with no grants from one that could not be loaded; `grantCount` is 0 in both
  // cases.
  bool grantsRead = false;
  std::set<std::string> described;  // paths of the copies their entries describe (leased and compared)
  std::set<std::string> namedSince;  // copies named by sidecars written since the audit's walk
};

// Only a failed inventory fails this call. Whatever else cannot be read leaves its field empty,
// and the steps under the capture lock turn that into issues.
Result<Gathered> gather_unlocked(const ReclamationStates& states) {
  Gathered gathered;
  gathered.inventory = TRY(states.store.list_processing_images(kInventoryLimit));
  {
    // The block ends the mutex's hold before the register is read and the folders are walked, so
    // grant operations do not wait for a long walk.
    std::lock_guard lock(states.grants.operation_mutex());
    if (auto grants = fs::load_grant_document(states.grants)) {
      gathered.grantCount = grants->size();
      gathered.grantsRead = true;
    }
  }
  auto reading = states.provenance.read_unlocked();
  if (!reading || !*reading) return gathered;
  gathered.reading = std::move(**reading);
  const SnapshotProvenanceDocument& document = gathered.reading->document;
  // A kept audit that can no longer tell what changed since its walk is walked again once.
  for (int walk = 0; walk < 2; ++walk) {
    // The first round may take a kept audit and the second replaces one that failed its re-check.
    // If the second fails as well, `audit` stays null and report_from_register reports the
    // reference scan as unavailable.
    gathered.audit = states.audits.reusable(document.sources);
    if (!gathered.audit) {
      gathered.audit =
          audit_register_sources(states.fs, states.store.root(), gathered.reading->version, document.sources);
      if (gathered.audit) states.audits.keep(gathered.audit);
    }
    if (!gathered.audit) break;
    // Names collected by an earlier round belong to an audit that was dropped, and must not be
    // mixed with those of the audit now checked.
    gathered.namedSince.clear();
    if (recheck_audit(*gathered.audit, states.store.root(), gathered.namedSince) == FolderRecheck::Unchanged) break;
    states.audits.forget(gathered.audit.get());
    gathered.audit.reset();
  }
  for (const ManagedSnapshot& snapshot : gathered.inventory.snapshots) {
    const std::string name = file_name_of(snapshot.path);
    // A file name on Linux may hold any bytes. One that is not valid UTF-8 is not looked up, so
    // its copy is not described and is later counted as unknown.
    const ProvenanceSnapshot* entry = is_valid_utf8(name) ? document.find_snapshot(name) : nullptr;
    if (matches_register(states.store, snapshot, entry)) gathered.described.insert(snapshot.path);
  }
  return gathered;
}

// Under the capture lock: whether the audit still holds for `document`; the copies that this
// program's writes named since its walk are added to `referenced` (another program's writes
// were read just before the lock).
bool audit_still_holds(const ReclamationStates& states, const receipts::WriteLockScope& scope,
                       const ReleaseAudit& audit, const SnapshotProvenanceDocument& document,
                       std::set<std::string>& referenced) {
  auto changed = states.provenance.changed_since(scope, audit.version);
  // An unknown change history, a source the audit does not cover or a gone folder that no longer
  // counts as gone each rule the audit out. It is then forgotten as well, so that a later release
  // does not start from it.
  if (!changed || !*changed || !covers(audit, document.sources) || !gone_still_gone(audit)) {
    states.audits.forget(&audit);
    return false;
  }
  // The register's changes are bare file names, while `referenced` holds full paths, so each name
  // is joined to the store's root before it is added.
  for (const std::string& name : **changed) referenced.insert(fs::join_path(states.store.root(), name));
  return true;
}

// Steps from the register's read under the lock to the candidate evidence. The folders were
// walked before the lock was taken (each copy is proven over the folders that may name it, so a
// folder gone from its path holds back only those copies), and what was written since read just
// before the lock; here only the register's changes are looked at.
Status report_from_register(SnapshotReclamationReport& report, const ReclamationStates& states,
                            const receipts::WriteLockScope& scope, const Gathered& gathered,
                            const SnapshotProvenanceDocument& document) {
  const ProcessingImageInventory& inventory = gathered.inventory;
  ReclamationCompleteness& flags = report.completeness;
  // Flags go up step by step. An early return below is a success with an issue: the later flags
  // stay false and the counts of later steps stay zero, so those zeros mean "not determined" and
  // must be read with the flags.
  flags.provenanceCatalog = true;
  report.catalogSnapshotCount = TRY(checked_report_count(document.snapshots.size()));
  report.catalogSourceCount = TRY(checked_report_count(document.sources.size()));
  // Each full list adds one, so the issue's count is 2 when both the snapshots and the sources
  // have reached the limit.
  TRY(add_report_issue(report.issues, issues::kProvenanceCapacity,
                                (document.snapshots.size() == kMaxProvenanceEntries ? 1 : 0) +
                                    (document.sources.size() == kMaxProvenanceEntries ? 1 : 0)));

  if (!gathered.grantsRead) return add_report_issue(report.issues, issues::kSourceIncomplete, 1);
  report.persistedSourceCount = TRY(checked_report_count(gathered.grantCount));
  TRY(add_report_issue(report.issues, issues::kAuditLimit, gathered.grantCount > kMaxExaminedGrants ? 1 : 0));
  const ReleaseAudit* audit = gathered.audit.get();
  // The audit was made for the sources of the earlier read. If the register now lists other
  // sources, a folder added in between would not have been walked, so the audit is not used.
  if (audit == nullptr || !gathered.reading || gathered.reading->document.sources != document.sources) {
    TRY(add_report_issue(report.issues, issues::kSourceIncomplete, 1));
    return add_report_issue(report.issues, issues::kReferenceScanUnavailable, 1);
  }
  // With 5 sources of which 1 is gone, 4 count as scanned and the issue's count is 1. The flag
  // still goes up, because a gone folder is weighed copy by copy in the probe loop.
  report.scannedSourceCount = TRY(checked_report_count(audit->sources.size() - audit->gone.size()));
  flags.sourceInventory = true;
  TRY(add_report_issue(report.issues, issues::kSourceUnavailable, audit->gone.size()));

  // A copy of the set, since the audit is shared and const; names added below count for this
  // report alone.
  std::set<std::string> referenced = audit->referencedPaths;
  referenced.insert(gathered.namedSince.begin(), gathered.namedSince.end());
  if (!audit_still_holds(states, scope, *audit, document, referenced)) {
    return add_report_issue(report.issues, issues::kReferenceScanUnavailable, 1);
  }
  report.scannedEntries = TRY(checked_report_count(audit->scannedEntries));
  report.scannedDocuments = TRY(checked_report_count(audit->scannedDocuments));
  report.referenceOccurrences = TRY(checked_report_count(audit->referenceOccurrences));
  report.scannedMetadataBytes = TRY(checked_report_bytes(0, audit->scannedMetadataBytes));
  flags.referenceInventory = true;

  // The pointers refer to elements of `gathered.inventory`, which is const here and outlives this
  // call.
  std::unordered_map<std::string, const ManagedSnapshot*> managed;
  for (const ManagedSnapshot& snapshot : inventory.snapshots) managed.emplace(snapshot.path, &snapshot);
  std::uint64_t missing = 0;
  for (const std::string& path : referenced) {
    auto found = managed.find(path);
    if (found == managed.end()) {
      // A copy named by a write since the walk that this report's inventory did not see yet.
      if (!audit->referencedPaths.contains(path)) continue;
      ++missing;
      continue;
    }
    // Widened to 64 bits before the addition, so that 4294967295 + 1 reaches the check as
    // 4294967296 and fails instead of wrapping to 0.
    report.referencedSnapshotCount = TRY(checked_report_count(std::uint64_t{report.referencedSnapshotCount} + 1));
    report.referencedSnapshotBytes = TRY(checked_report_bytes(report.referencedSnapshotBytes, found->second->size));
  }
  // A sidecar that names a copy absent from the inventory shows that the two do not agree. The
  // flag set above is taken back, and with it every probe below is skipped.
  if (missing > 0) flags.referenceInventory = false;
  TRY(add_report_issue(report.issues, issues::kReferenceMissing, missing));

  struct Candidate {
    const ManagedSnapshot* snapshot;
    const ProvenanceSnapshot* entry;
  };
  std::vector<Candidate> candidates;
  // Starts from the inventory's completeness, as a copy that was not listed cannot be called
  // bound; a single unbound copy then clears it.
  flags.allManagedSnapshotsBound = inventory.complete;
  for (const ManagedSnapshot& snapshot : inventory.snapshots) {
    const ProvenanceSnapshot* entry = document.find_snapshot(file_name_of(snapshot.path));
    // Two reads must agree: the register under the lock still has an entry, and the copy was found
    // to match before the lock. Referenced copies become candidates here too and are passed over
    // in the probe loop.
    if (entry != nullptr && gathered.described.contains(snapshot.path)) {
      candidates.push_back({&snapshot, entry});
      continue;
    }
    flags.allManagedSnapshotsBound = false;
    report.retainedUnknownCount = TRY(checked_report_count(std::uint64_t{report.retainedUnknownCount} + 1));
    report.retainedUnknownBytes = TRY(checked_report_bytes(report.retainedUnknownBytes, snapshot.size));
    TRY(add_report_issue(report.issues, issues::kProvenanceUnknown, 1));
  }

  bool probed = false;
  // No file is probed unless all the evidence holds, so one unknown copy withholds the candidates
  // of the whole store. An empty store with a complete inventory passes, and its zero candidates
  // are then a real answer.
  if (flags.captureOwnership && flags.snapshotInventory && flags.provenanceCatalog && flags.sourceInventory &&
      flags.referenceInventory) {
    flags.candidateLockProbe = flags.allManagedSnapshotsBound;
  }
  if (flags.candidateLockProbe) {
    probed = true;
    for (const Candidate& candidate : candidates) {
      if (referenced.contains(candidate.snapshot->path)) continue;
      // A folder that may name it was not there to be read: it waits for that folder.
      if (misses_naming_folder(*audit, document, *candidate.entry)) continue;
      auto outcome = probe_reclamation_candidate(states.store, candidate.snapshot->path, *candidate.entry);
      if (!outcome) {
        // Released since the inventory was taken: nothing left to reclaim.
        if (!fs::metadata_at(states.store.root_handle(), file_name_of(candidate.snapshot->path))) continue;
        // One failed probe voids the evidence, but the loop goes on so that the issue counts every
        // such candidate; the counters filled meanwhile are zeroed at the end.
        flags.candidateLockProbe = false;
        TRY(add_report_issue(report.issues, issues::kCandidateUnavailable, 1));
        continue;
      }
      bool locked = *outcome == ProbeOutcome::Locked;
      // The references pick one pair of counters for the shared arithmetic below. Only an unlocked
      // copy also gives its path to the report.
      std::uint32_t& count = locked ? report.lockedCandidateCount : report.unlockedCandidateCount;
      std::uint64_t& bytes = locked ? report.lockedCandidateBytes : report.unlockedCandidateBytes;
      count = TRY(checked_report_count(std::uint64_t{count} + 1));
      bytes = TRY(checked_report_bytes(bytes, candidate.snapshot->size));
      if (!locked) report.unlockedCandidatePaths.push_back(candidate.snapshot->path);
    }
  }

  // The register is loaded again under the same lock and compared whole with the one used above. A
  // load that fails or finds nothing counts as a change too, since the classification can no
  // longer be confirmed.
  auto again = states.provenance.load(scope);
  if (!again || !*again || **again != document) {
    flags.provenanceCatalog = false;
    flags.candidateLockProbe = false;
    TRY(add_report_issue(report.issues, issues::kProvenanceChanged, 1));
  }
  flags.candidateEvidence = probed && flags.candidateLockProbe && flags.provenanceCatalog;
  // Partial candidate numbers could be taken for a complete answer, so both pairs and the paths
  // are cleared together. The referenced and unknown counts stay.
  if (!flags.candidateEvidence) {
    report.lockedCandidateCount = report.unlockedCandidateCount = 0;
    report.lockedCandidateBytes = report.unlockedCandidateBytes = 0;
    report.unlockedCandidatePaths.clear();
  }
  return {};
}

#undef REPORT_TRY
#undef REPORT_CHECK

// The keys are written out by hand here and in reclamation_report_json, so a new field of either
// struct reaches the JSON only when a line is added for it.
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
  // The first test keeps `total + size` from wrapping, which would let a huge sum pass the second.
  // A total of 9007199254740990 takes 1 more byte but fails with 2.
  if (size > std::numeric_limits<std::uint64_t>::max() - total || total + size >= kByteLimit) return out_of_range();
  return total + size;
}

Status add_report_issue(std::map<std::string, std::uint32_t>& issues, std::string_view code, std::uint64_t count) {
  auto checked = TRY(checked_report_count(count));
  // Must come before the lookup below, because `issues[...]` would enter the code with a count of
  // 0.
  if (checked == 0) return {};
  std::uint32_t& slot = issues[std::string(code)];
  // Compared by subtraction so that nothing wraps. A new slot is 0 and takes any checked count, so
  // a failure can only meet an existing entry, and it leaves that entry's count as it was.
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

// Every completeness flag stays false, which marks the zero counts as not determined; only the
// lease count is real.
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
  // Tried without waiting. "Locked" is answered before the identity is compared, so it says that
  // the file is in use and not that the register describes it.
  auto locked = fs::OfdLock::try_lock_exclusive(file->get());
  if (!locked) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  if (!*locked) return ProbeOutcome::Locked;
  // The exclusive lock is dropped with the handle on every way out.
  if (!store.still_names(name, file->get())) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  auto identity = file_identity_from_handle(file->get());
  if (!identity || !entry.identity || *identity != *entry.identity) {
    return fail(codes::kStorageUnavailable, messages::kSnapshotUseUnproven);
  }
  // The root and the name are checked once more after the identity, so a replacement made during
  // the checks is not reported as unlocked.
  TRY(store.verify_root());
  if (!store.still_names(name, file->get())) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  return ProbeOutcome::Unlocked;
}

Result<std::optional<SnapshotReclamationReport>> build_snapshot_reclamation_report(const ReclamationStates& states) {
  // The folders are read before the lock, so a capture of another window never waits for them.
  Gathered gathered = TRY(gather_unlocked(states));
  // A capture of another window holds the lock for a commit's milliseconds at a time: the
  // report tries for a moment before it counts the lock as busy (a write session held open).
  auto held = TRY(states.writes.try_capture_lock());
  // Starts at 1 because the first try is above: 200 tries have 199 pauses, at least 995 ms in all.
  // Only a busy lock is tried again; an error ends the call at once.
  for (int attempt = 1; !held && attempt < kLockAttempts; ++attempt) {
    std::this_thread::sleep_for(kLockRetryDelay);
    held = TRY(states.writes.try_capture_lock());
  }
  if (!held) return std::optional<SnapshotReclamationReport>();
  const receipts::WriteLockScope& scope = (held)->scope();
  TRY(scope.verify());

  SnapshotReclamationReport report;
  TRY(report_base_from_inventory(report, gathered.inventory, states.store.active_leases()));
  // Set before the register is used, since report_from_register probes no file without this flag.
  report.completeness.captureOwnership = true;

  auto document = states.provenance.load(scope);
  Status filled;
  // A register that fails to load is reported, not returned as an error, and keeps its own issue
  // code apart from a missing one. In both cases every copy counts as unknown.
  if (!document) {
    filled = add_report_issue(report.issues, issues::kProvenanceUnavailable, 1);
    if (filled) filled = report_all_unknown(report, gathered.inventory);
  } else if (!*document) {
    filled = add_report_issue(report.issues, issues::kProvenanceMissing, 1);
    if (filled) filled = report_all_unknown(report, gathered.inventory);
  } else {
    filled = report_from_register(report, states, scope, gathered, **document);
  }
  TRY(std::move(filled));
  // Checked again at the end, so that a report whose lock did not hold throughout is not handed
  // out.
  TRY(scope.verify());
  return std::optional<SnapshotReclamationReport>(std::move(report));
}

Result<SnapshotReclamationReport> snapshot_reclamation_report(const ReclamationStates& states) {
  auto built = TRY(build_snapshot_reclamation_report(states));
  // A busy lock is a successful answer here, and what was gathered before it is dropped. A caller
  // that must tell the two apart uses build_snapshot_reclamation_report.
  if (!built) return capture_active_report(states.store.active_leases());
  return std::move(*built);
}

}  // namespace kestrova::snapshots
