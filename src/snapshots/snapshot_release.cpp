#include "snapshots/snapshot_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "fs/handle_open.h"
#include "fs/native_lock.h"
#include "fs/ofd_lock.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "receipts/sidecar_path.h"
#include "snapshots/file_identity.h"
#include "snapshots/messages.h"
#include "snapshots/reference_audit.h"
#include "snapshots/snapshot_name.h"
#include "snapshots/source_inventory.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

auto store_unusable() { return fail(codes::kStorageUnavailable, messages::kStoreUnusable); }
auto unproven() { return fail(codes::kStorageUnavailable, messages::kSnapshotUseUnproven); }

// The file is gone, so the release has succeeded; its register entry goes with it. When the
// register cannot be rewritten now, the entry stays bound to a file that no longer exists
// and the next creation retires it.
void retire_entry(const ReleaseContext& context, const std::string& name) {
  auto absent = [&](std::string_view entry) { return context.store.clear_if_absent(entry); };
  (void)context.provenance.retire_snapshot(context.scope, name, absent);
}

}  // namespace

const ProvenanceSnapshot* find_provenance_entry(std::span<const ProvenanceSnapshot> entries, std::string_view name,
                                                const FileIdentity& identity) {
  auto parts = parse_snapshot_name(name);
  if (!parts) return nullptr;
  for (const ProvenanceSnapshot& entry : entries) {
    if (entry.name == name && entry.identity && *entry.identity == identity &&
        entry.token.receiptId == parts->receiptId && entry.token.contentRevision == parts->contentRevision) {
      return &entry;
    }
  }
  return nullptr;
}

Status prove_snapshot_unused(const ReleaseContext& context, int locked_file) {
  TRY(context.scope.verify());
  auto name = receipts::path_file_name(context.snapshot_path);
  if (!name || !is_valid_utf8(*name) || fs::join_path(context.store.root(), *name) != context.snapshot_path) {
    return unproven();
  }
  auto first = TRY(context.provenance.load(context.scope));
  if (!first) return unproven();
  const SnapshotProvenanceDocument& document = *first;
  auto identity = TRY(file_identity_from_handle(locked_file));
  if (find_provenance_entry(document.snapshots, *name, identity) == nullptr) return unproven();

  auto inventory = TRY(collect_source_inventory(context.fs, context.grants, document.sources));
  if (!inventory.complete) return unproven();
  auto audit = TRY(audit_snapshot_references(context.fs, context.scope, inventory, context.store.root(),
                                             SnapshotAuditLimits::maximum()));
  if (!audit.complete) return unproven();
  if (audit.referencedPaths.contains(std::string(context.snapshot_path))) {
    return fail(codes::kSnapshotInUse, messages::kSnapshotStillReferenced);
  }

  TRY(context.scope.verify());
  auto identity_again = TRY(file_identity_from_handle(locked_file));
  if (identity_again != identity) return unproven();
  auto second = TRY(context.provenance.load(context.scope));
  if (!second || *second != document) return unproven();
  auto inventory_again = TRY(collect_source_inventory(context.fs, context.grants, document.sources));
  if (!inventory_again.complete) return unproven();
  return {};
}

Status release_snapshot(const ReleaseContext& context) {
  auto checked = TRY(fs::validate_absolute_path(context.snapshot_path));
  auto name = TRY(context.store.validate_snapshot_path(checked));
  const int root = context.store.root_handle();

  auto file = fs::open_lock_file(root, name, /*create_new=*/false);
  if (!file) {
    if (!file.error().is(fs::IoErrorKind::NotFound)) return store_unusable();
    retire_entry(context, name);
    return {};
  }
  auto locked = fs::OfdLock::try_lock_exclusive(file->get());
  if (!locked) return store_unusable();
  if (!*locked) return fail(codes::kSnapshotInUse, messages::kSnapshotInUse);
  // From here on every way out closes the handle, which drops the exclusive lock.
  if (!context.store.still_names(name, file->get())) return store_unusable();
  TRY(prove_snapshot_unused(context, file->get()));
  TRY(context.store.verify_root());
  if (!context.store.still_names(name, file->get())) return store_unusable();
  if (::unlinkat(root, name.c_str(), 0) != 0 && errno != ENOENT) return store_unusable();
  retire_entry(context, name);
  return {};
}

Status release_photo_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, SnapshotProvenance& provenance,
                              fs::DirectoryGrants& grants, receipts::ReceiptWrites& writes,
                              const std::optional<std::string>& write_id, std::string_view snapshot_path) {
  return writes.with_write_lock(write_id, [&](const receipts::WriteLockScope& scope) -> Status {
    // A capture in progress may still name the snapshot in a sidecar it has not written yet.
    if (write_id) return fail(codes::kSnapshotInUse, messages::kCaptureStillOpen);
    return release_snapshot(ReleaseContext{scope, snapshot_path, store, provenance, fs, grants});
  });
}

}  // namespace kestrova::snapshots
