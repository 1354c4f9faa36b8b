#include "snapshots/snapshot_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "core/text.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/ofd_lock.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "receipts/sidecar_path.h"
#include "snapshots/file_identity.h"
#include "snapshots/messages.h"
#include "snapshots/snapshot_name.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

// An audit that found its ground moved under the lock is run again this many times in all.
constexpr int kReleaseAttempts = 3;

auto store_unusable() { return fail(codes::kStorageUnavailable, messages::kStoreUnusable); }
auto unproven() { return fail(codes::kStorageUnavailable, messages::kSnapshotUseUnproven); }

// What the audit outside the lock prepared: none when there was nothing to audit (no file,
// no register entry, another spelling of the path), which the locked step then decides.
struct Prepared {
  std::shared_ptr<const ReleaseAudit> audit;
  // The walk could not finish: a folder of the scope is missing, or changed while it was read
  // (a capture going on beside the release). Walked again while attempts remain.
  bool walkFailed = false;
  // The audit was walked for this release, not kept from an earlier one.
  bool fresh = false;
  // The copies that sidecars written since the walk name, read just before the lock.
  std::set<std::string> namedSince;
};

enum class Settled { Done, AuditAgain };

// The file is gone, so the release has succeeded; its register entry goes with it. When the
// register cannot be changed now, the entry stays bound to a file that no longer exists
// and the next creation retires it.
void retire_entry(const ReleaseStates& states, const receipts::WriteLockScope& scope, const std::string& name) {
  auto absent = [&](std::string_view entry) { return states.store.clear_if_absent(entry); };
  (void)states.provenance.retire_snapshot(scope, name, absent);
}

// The audit of every folder of the register as `reading` had it: the kept one when it was taken
// from the same folders, else a new walk (fresh), kept for the releases that follow. None when
// the walk could not finish.
Prepared register_audit(const ReleaseStates& states, const RegisterReading& reading) {
  if (auto kept = states.audits.reusable(reading.document.sources)) return Prepared{std::move(kept)};
  auto audit = audit_register_sources(states.fs, states.store.root(), reading.version, reading.document.sources);
  if (!audit) return Prepared{nullptr, /*walkFailed=*/true};
  states.audits.keep(audit);
  return Prepared{std::move(audit), false, /*fresh=*/true};
}

// Before releases of many copies (those of removed sidecars): one walk, kept, so that each
// release reuses it while nothing it read changed.
void share_one_audit(const ReleaseStates& states) {
  auto reading = states.provenance.read_unlocked();
  if (!reading || !*reading || (*reading)->document.sources.empty()) return;
  (void)register_audit(states, **reading);
}

bool spelled_as_returned(const PhotoSnapshots& store, std::string_view snapshot_path, std::string_view name) {
  return is_valid_utf8(name) && fs::join_path(store.root(), name) == snapshot_path;
}

// Outside the capture lock: the copy's naming scope from the register, walked (or taken from
// the last audit that covers it).
Result<Prepared> prepare_release(const ReleaseStates& states, std::string_view snapshot_path, const std::string& name) {
  auto present = fs::metadata_at(states.store.root_handle(), name);
  if (!present) {
    if (present.error().is(fs::IoErrorKind::NotFound)) return Prepared{};
    return store_unusable();
  }
  if (!spelled_as_returned(states.store, snapshot_path, name)) return Prepared{};
  auto reading = TRY(states.provenance.read_unlocked());
  if (!reading) return Prepared{};
  const ProvenanceSnapshot* entry = reading->document.find_snapshot(name);
  if (entry == nullptr) return Prepared{};

  return register_audit(states, *reading);
}

// Under the capture lock: the copy is deleted when its audit still holds.
Result<Settled> settle_release(const ReleaseStates& states, const receipts::WriteLockScope& scope,
                               std::string_view snapshot_path, const std::string& name, const Prepared& prepared) {
  const int root = states.store.root_handle();
  auto file = fs::open_lock_file(root, name, /*create_new=*/false);
  if (!file) {
    if (!file.error().is(fs::IoErrorKind::NotFound)) return store_unusable();
    retire_entry(states, scope, name);
    return Settled::Done;
  }
  auto locked = fs::OfdLock::try_lock_exclusive(file->get());
  if (!locked) return store_unusable();
  if (!*locked) return fail(codes::kSnapshotInUse, messages::kSnapshotInUse);
  // From here on every way out closes the handle, which drops the exclusive lock.
  if (!states.store.still_names(name, file->get())) return store_unusable();
  TRY(scope.verify());
  if (!spelled_as_returned(states.store, snapshot_path, name)) return unproven();
  auto document = TRY(states.provenance.load(scope));
  if (!document) return unproven();
  auto identity = TRY(file_identity_from_handle(file->get()));
  const ProvenanceSnapshot* entry = find_provenance_entry(document->snapshots, name, identity);
  if (entry == nullptr) return unproven();

  const ReleaseAudit* audit = prepared.audit.get();
  if (audit == nullptr) return Settled::AuditAgain;  // the file or its entry appeared meanwhile
  auto changed = TRY(states.provenance.changed_since(scope, audit->version));
  if (!changed || changed->contains(name) || !covers(*audit, document->sources)) {
    states.audits.forget(audit);
    return Settled::AuditAgain;
  }
  if (!gone_still_gone(*audit)) {
    states.audits.forget(audit);
    return Settled::AuditAgain;
  }
  // A folder that may name the copy was not there to be read (moved away, unplugged): the copy
  // waits for it.
  if (misses_naming_folder(*audit, *document, *entry)) return unproven();
  if (audit->referencedPaths.contains(std::string(snapshot_path))) {
    // A kept audit may predate the commit that stopped naming the copy.
    if (!prepared.fresh) {
      states.audits.forget(audit);
      return Settled::AuditAgain;
    }
    return fail(codes::kSnapshotInUse, messages::kSnapshotStillReferenced);
  }
  // Sidecars written since the walk (a capture going on in the same folder, a sidecar another
  // program wrote in place) were read just before the lock; this program's writes since then
  // are in the journal, checked above.
  if (prepared.namedSince.contains(std::string(snapshot_path))) {
    return fail(codes::kSnapshotInUse, messages::kSnapshotStillReferenced);
  }

  auto identity_again = TRY(file_identity_from_handle(file->get()));
  if (identity_again != identity) return unproven();
  TRY(states.store.verify_root());
  if (!states.store.still_names(name, file->get())) return store_unusable();
  if (::unlinkat(root, name.c_str(), 0) != 0 && errno != ENOENT) return store_unusable();
  retire_entry(states, scope, name);
  return Settled::Done;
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

Status release_photo_snapshot(const ReleaseStates& states, const std::optional<std::string>& write_id,
                              std::string_view snapshot_path) {
  if (write_id) {
    // A capture in progress may still name the copy in a sidecar it has not written yet.
    return states.writes.with_write_lock(write_id, [](const receipts::WriteLockScope&) -> Status {
      return fail(codes::kSnapshotInUse, messages::kCaptureStillOpen);
    });
  }
  auto checked = TRY(fs::validate_absolute_path(snapshot_path));
  auto name = TRY(states.store.validate_snapshot_path(checked));
  for (int attempt = 0; attempt < kReleaseAttempts; ++attempt) {
    auto prepared = TRY(prepare_release(states, snapshot_path, name));
    if (prepared.walkFailed) continue;
    if (prepared.audit && recheck_audit(*prepared.audit, states.store.root(), prepared.namedSince) ==
                              FolderRecheck::Unknown) {
      states.audits.forget(prepared.audit.get());
      continue;
    }
    auto settled = TRY(states.writes.with_write_lock(std::nullopt, [&](const receipts::WriteLockScope& scope) {
      return settle_release(states, scope, snapshot_path, name, prepared);
    }));
    if (settled == Settled::Done) return {};
  }
  return unproven();
}

std::size_t release_photo_snapshots(const ReleaseStates& states, const std::set<std::string>& copies) {
  if (!copies.empty()) share_one_audit(states);
  std::size_t released = 0;
  for (const std::string& copy : copies) {
    if (release_photo_snapshot(states, std::nullopt, copy)) ++released;
  }
  return released;
}

}  // namespace kestrova::snapshots
