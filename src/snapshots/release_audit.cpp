#include "snapshots/release_audit.h"

#include <algorithm>

#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "snapshots/source_inventory.h"

namespace kestrova::snapshots {

bool covers(const ReleaseAudit& audit, std::span<const ProvenanceSource> scope) {
  return std::ranges::all_of(scope, [&](const ProvenanceSource& wanted) {
    return std::ranges::any_of(audit.sources, [&](const ProvenanceSource& walked) {
      return walked.identity == wanted.identity && walked.opaque == wanted.opaque && fs::same_path(walked.path, wanted.path);
    });
  });
}

bool folders_unchanged(const ReleaseAudit& audit) {
  return std::ranges::all_of(audit.folders, [](const WalkedFolder& folder) {
    auto now = fs::metadata_of_path(folder.path, /*follow=*/false);
    return now && now->kind == fs::ObjectKind::Directory && stamp_of(*now) == folder.stamp;
  });
}

std::shared_ptr<const ReleaseAudit> audit_release_scope(fs::FsCore& fs, std::string_view root,
                                                        const RegisterVersion& version,
                                                        std::vector<ProvenanceSource> scope) {
  SourceInventory inventory = verify_scope_sources(fs, scope);
  if (!inventory.complete) return nullptr;
  SnapshotAuditResult walked = walk_release_sources(fs, inventory, root, SnapshotAuditLimits::maximum());
  if (!walked.complete) return nullptr;
  auto audit = std::make_shared<ReleaseAudit>();
  audit->version = version;
  audit->sources = std::move(scope);
  audit->folders = std::move(walked.walkedFolders);
  audit->referencedPaths = std::move(walked.referencedPaths);
  return audit;
}

std::shared_ptr<const ReleaseAudit> ReleaseAudits::reusable(std::span<const ProvenanceSource> scope) const {
  std::shared_ptr<const ReleaseAudit> kept;
  {
    std::lock_guard lock(mutex_);
    kept = last_;
  }
  if (!kept || !covers(*kept, scope) || !folders_unchanged(*kept)) return nullptr;
  return kept;
}

void ReleaseAudits::keep(std::shared_ptr<const ReleaseAudit> audit) {
  std::lock_guard lock(mutex_);
  last_ = std::move(audit);
}

void ReleaseAudits::forget(const ReleaseAudit* audit) {
  std::lock_guard lock(mutex_);
  if (last_.get() == audit) last_.reset();
}

}  // namespace kestrova::snapshots
