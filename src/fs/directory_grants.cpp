#include "fs/directory_grants.h"

#include "fs/handle_open.h"
#include "fs/messages.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"

namespace kestrova::fs {
namespace {

// Whether the stored path still names a folder that this process can open. A stale grant
// (the folder deleted, replaced by a file, or no longer readable) is skipped, not fatal:
// one such entry must not block every other grant and the default folders.
bool names_openable_folder(std::string_view path) {
  auto meta = metadata_of_path(path, true);
  if (!meta || meta->kind != ObjectKind::Directory) return false;
  return open_directory_nofollow(path).has_value();
}

}  // namespace

DirectoryGrants::DirectoryGrants(FsCore& fs, std::string grants_file)
    : grants_file_(std::move(grants_file)), control_(fs.control_file(grants_file_)) {}

Result<std::vector<DirectoryGrant>> load_grant_document(DirectoryGrants& grants) {
  auto bytes = grants.control_file().read(kGrantFileCap);
  if (!bytes) return std::unexpected(grants_unavailable());
  if (!*bytes) return std::vector<DirectoryGrant>();
  return parse_grant_document(**bytes);
}

Result<DirectoryHandles> prune_directory_grants(FsCore& fs, std::span<const DirectoryGrant> grants,
                                                const RegisterSource& register_source) {
  DirectoryHandles accepted;
  for (const DirectoryGrant& grant : grants) {
    if (!grant.identity) continue;
    auto canonical = canonical_path(grant.path);
    if (!canonical || !same_path(*canonical, grant.path)) continue;

    // Inside a protected folder the grant stays fatal; otherwise a folder that cannot be
    // used any more is only skipped.
    const bool inside_protected = !fs.protected_table()->path_allowed(grant.path, *canonical);
    if (!inside_protected && !names_openable_folder(grant.path)) continue;
    TRY(fs.open_storage_directory(grant.path));

    auto opened = open_directory_unprotected(grant.path, *fs.protected_table());
    if (!opened) continue;
    auto identity = file_identity(opened->get());
    if (!identity || *identity != *grant.identity) continue;
    if (auto ok = fs.reject_protected_handle(opened->get()); !ok) {
      return fail(codes::kDirectoryNotAllowed, messages::kGrantChanged);
    }
    // Recording the folder as a source serves the processing copies' proof, not the grant: a
    // register that cannot be written now (damaged, until the next start rebuilds it) withholds
    // no folder. Every sidecar write records its folder again, and fails while it cannot.
    if (register_source) (void)register_source(*canonical, *grant.identity);
    // Keyed by the canonical spelling, which the picker map requires byte for byte.
    accepted[*canonical] = std::make_shared<const UniqueFd>(std::move(*opened));
  }
  return accepted;
}

Status restore_directory_grants(DirectoryGrants& grants, FsCore& fs, const RegisterSource& register_source) {
  std::lock_guard lock(grants.operation_mutex());
  auto installed = [&]() -> Status {
    auto loaded = TRY(load_grant_document(grants));
    auto pruned = TRY(prune_directory_grants(fs, loaded, register_source));
    return fs.replace_picker_directories(std::move(pruned));
  }();
  if (!installed) {
    // Fail closed: no granted folder stays usable until a restore or grant succeeds.
    (void)fs.replace_picker_directories({});
  }
  return installed;
}

Result<std::string> grant_directory(DirectoryGrants& grants, FsCore& fs, std::string_view path,
                                    const RegisterSource& register_source) {
  std::lock_guard lock(grants.operation_mutex());
  auto normalized = fs.open_storage_directory(path);
  if (!normalized) return normalized;
  auto held = open_directory_nofollow(*normalized);
  if (!held) return std::unexpected(grants_unavailable());
  TRY(fs.reject_protected_handle(held->get()));
  auto identity = file_identity(held->get());
  if (!identity) return fail(codes::kDirectoryNotAllowed, messages::kUnstableIdentity);

  auto loaded = TRY(load_grant_document(grants));
  std::vector<DirectoryGrant> updated = std::move(loaded);
  merge_grant(updated, DirectoryGrant{*normalized, *identity});

  auto bytes = TRY(map_grant_serialize_error(write_grant_document(GrantDocument{2, updated})));
  if (bytes.size() > kGrantFileCap) return std::unexpected(grants_unavailable());

  auto pruned = TRY(prune_directory_grants(fs, updated, register_source));
  TRY(map_grant_write_outcome(grants.control_file().replace(bytes)));
  TRY(fs.replace_picker_directories(std::move(pruned)));
  if (!fs.is_allowed(*normalized) || !path_matches_handle(*normalized, held->get())) {
    return fail(codes::kDirectoryNotAllowed, messages::kChosenFolderChanged);
  }
  return normalized;
}

}  // namespace kestrova::fs
