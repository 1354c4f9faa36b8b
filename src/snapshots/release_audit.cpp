/*
 * Builds the folder audit behind a release and decides when a kept one still fits.
 * audit_register_sources verifies the folders, walks them and gives out a read-only audit, or null
 * on doubt. ReleaseAudits shares the last one between threads under its mutex, while recheck_audit
 * and misses_naming_folder qualify what an audit can still prove.
 */
#include "snapshots/release_audit.h"

#include <algorithm>

#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "snapshots/source_inventory.h"

namespace kestrova::snapshots {
namespace {

bool same_recorded(const ProvenanceSource& a, const ProvenanceSource& b) {
  return a.identity == b.identity && a.opaque == b.opaque && fs::same_path(a.path, b.path);
}

}  // namespace

// Order does not matter. The size check matters because the search runs one way: with A, B, C
// walked and A, B wanted, each wanted folder would be found although the lists differ.
bool covers(const ReleaseAudit& audit, std::span<const ProvenanceSource> sources) {
  if (audit.sources.size() != sources.size()) return false;
  return std::ranges::all_of(sources, [&](const ProvenanceSource& wanted) {
    return std::ranges::any_of(audit.sources, [&](const ProvenanceSource& walked) { return same_recorded(walked, wanted); });
  });
}

bool misses_naming_folder(const ReleaseAudit& audit, const SnapshotProvenanceDocument& document,
                          const ProvenanceSnapshot& entry) {
  if (audit.gone.empty()) return false;
  for (std::uint64_t generation : document.naming_scope(entry)) {
    // Generations count from 1, so generation 1 is sources[0]; a 0 would wrap to a huge index.
    const ProvenanceSource& source = document.sources[generation - 1];
    if (std::ranges::any_of(audit.gone, [&](const ProvenanceSource& gone) { return same_recorded(gone, source); })) {
      return true;
    }
  }
  return false;
}

bool gone_still_gone(const ReleaseAudit& audit) {
  return std::ranges::all_of(audit.gone, [](const ProvenanceSource& gone) { return source_gone(gone); });
}

FolderRecheck recheck_audit(const ReleaseAudit& audit, std::string_view root, std::set<std::string>& named) {
  // One budget spans all folders. On Unknown the loop stops early, so `named` may hold only part
  // of the names.
  RecheckBudget budget;
  for (const WalkedFolder& folder : audit.folders) {
    if (recheck_walked_folder(folder, root, budget, named) == FolderRecheck::Unknown) return FolderRecheck::Unknown;
  }
  return FolderRecheck::Unchanged;
}

std::shared_ptr<const ReleaseAudit> audit_register_sources(fs::FsCore& fs, std::string_view root,
                                                           const RegisterVersion& version,
                                                           std::vector<ProvenanceSource> sources) {
  SourceInventory inventory = verify_register_sources(fs, sources);
  if (!inventory.complete) return nullptr;
  SnapshotAuditResult walked = walk_release_sources(fs, inventory, root, SnapshotAuditLimits::maximum());
  if (!walked.complete) return nullptr;
  auto audit = std::make_shared<ReleaseAudit>();
  audit->version = version;
  // inventory.sources runs parallel to sources, so the index pairs them; this must come before
  // sources is moved away below.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (inventory.sources[i].state == SourceState::Gone) audit->gone.push_back(sources[i]);
  }
  audit->sources = std::move(sources);
  audit->folders = std::move(walked.walkedFolders);
  audit->referencedPaths = std::move(walked.referencedPaths);
  audit->scannedEntries = walked.scannedEntries;
  audit->scannedDocuments = walked.scannedDocuments;
  audit->scannedMetadataBytes = walked.scannedMetadataBytes;
  audit->referenceOccurrences = walked.referenceOccurrences;
  return audit;
}

std::shared_ptr<const ReleaseAudit> ReleaseAudits::reusable(std::span<const ProvenanceSource> sources) const {
  std::shared_ptr<const ReleaseAudit> kept;
  {
    std::lock_guard lock(mutex_);
    kept = last_;
  }
  // Checked outside the mutex because gone_still_gone reads the disk; the copied pointer keeps the
  // audit alive if another thread replaces it meanwhile.
  if (!kept || !covers(*kept, sources) || !gone_still_gone(*kept)) return nullptr;
  return kept;
}

void ReleaseAudits::keep(std::shared_ptr<const ReleaseAudit> audit) {
  std::lock_guard lock(mutex_);
  last_ = std::move(audit);
}

void ReleaseAudits::forget(const ReleaseAudit* audit) {
  std::lock_guard lock(mutex_);
  // Compares the pointer, so a newer audit kept in the meantime stays.
  if (last_.get() == audit) last_.reset();
}

}  // namespace kestrova::snapshots
