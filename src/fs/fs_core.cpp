/*
 * Decides which folders and files may be opened, and opens them. Two maps, each with its own
 * mutex, tie a root path to a held folder handle: one is filled folder by folder, the other
 * replaced as a whole. A request is normalized, checked against the protected table and matched to
 * a root whose path still names the held folder; the rest of the path is then walked from that
 * handle. Register or install roots first, since without a matching root a request is refused.
 */
#include "fs/fs_core.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "fs/error_mapping.h"
#include "fs/handle_open.h"
#include "fs/messages.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"

namespace kestrova::fs {
namespace {

auto not_allowed(std::string_view message) { return fail(codes::kDirectoryNotAllowed, message); }

bool same_object(int a, int b) {
  auto ma = metadata_of(a);
  auto mb = metadata_of(b);
  // Metadata that cannot be read counts as a different object. The key alone is enough while both
  // descriptors are open, because an inode in use is not handed out again.
  return ma && mb && ma->key == mb->key;
}

// Parent path and last component of an absolute path; none for "/".
std::optional<std::pair<std::string, std::string>> parent_and_name(std::string_view path) {
  PathParts parts = split_path(path);
  // The empty test must precede back(), which is undefined on an empty list.
  if (!parts.absolute || parts.components.empty()) return std::nullopt;
  std::string name = parts.components.back();
  parts.components.pop_back();
  return std::make_pair(join_absolute(parts.components), std::move(name));
}

}  // namespace

std::shared_ptr<FsCore> FsCore::create() { return std::make_shared<FsCore>(); }

FsCore::FsCore() : protected_(std::make_shared<ProtectedDirectories>()) {}

bool FsCore::root_matches(std::string_view root, int handle) {
  // Opens the path anew on each call, so a root whose folder was moved away or replaced stops
  // matching although its old handle is still open.
  auto opened = open_directory_unprotected(root, *protected_);
  return opened && same_object(opened->get(), handle);
}

bool FsCore::is_allowed(std::string_view path) {
  auto normalized = normalize_path_allowing_missing(path);
  if (!normalized) return false;
  if (!protected_->path_allowed(path, *normalized)) return false;
  PathParts n = split_path(*normalized);
  auto scan = [&](std::mutex& mutex, const DirectoryHandles& map) {
    std::lock_guard lock(mutex);
    for (const auto& [root, handle] : map) {
      // Whole components are compared, so a root "/a/b" covers "/a/b/c" but not "/a/bc". The cheap
      // comparison goes first and spares opening roots that cannot match.
      if (has_component_prefix(n, split_path(root)) && root_matches(root, handle->get())) return true;
    }
    return false;
  };
  // The first scan releases its mutex before the second takes the other, so the two are not held
  // together and need no lock order.
  return scan(allowed_mutex_, allowed_) || scan(picker_mutex_, picker_);
}

// Carries the best root so far from one map to the next. For "/a/b/c/d" with roots "/a" and
// "/a/b", the second wins with depth 2 and the rest "c/d"; a request for the root itself leaves an
// empty rest.
std::optional<AllowedRoot> FsCore::deepest_root(const DirectoryHandles& map, std::mutex& mutex,
                                                std::string_view normalized, std::optional<AllowedRoot> best,
                                                std::size_t& best_depth) {
  PathParts n = split_path(normalized);
  std::lock_guard lock(mutex);
  for (const auto& [root, handle] : map) {
    PathParts r = split_path(root);
    if (!has_component_prefix(n, r) || !root_matches(root, handle->get())) continue;
    // The depth counts only once a root was found, so "/" with its zero components can still be
    // chosen. At equal depth the earlier find stays, which puts the allowed map before the picker
    // map.
    if (best && r.components.size() <= best_depth) continue;
    std::vector<std::string> rest(n.components.begin() + static_cast<std::ptrdiff_t>(r.components.size()),
                                  n.components.end());
    std::string rest_text;
    for (const auto& c : rest) {
      if (!rest_text.empty()) rest_text += '/';
      rest_text += c;
    }
    // Sharing the handle keeps the folder open for the caller even if the map drops this root
    // after the lock is released.
    best = AllowedRoot{handle, std::move(rest_text)};
    best_depth = r.components.size();
  }
  return best;
}

Result<AllowedRoot> FsCore::resolve_allowed_root(std::string_view path) {
  auto normalized = TRY(map_error(normalize_path_allowing_missing(path), map_receipt_read_error));
  if (!protected_->path_allowed(path, normalized)) return not_allowed(messages::kGrantChanged);
  std::size_t depth = 0;
  std::optional<AllowedRoot> best = deepest_root(allowed_, allowed_mutex_, normalized, std::nullopt, depth);
  best = deepest_root(picker_, picker_mutex_, normalized, std::move(best), depth);
  if (!best) return not_allowed(messages::kGrantChanged);
  return std::move(*best);
}

Result<UniqueFd> open_relative_directories(FsCore& fs, int root, std::string_view relative, bool create) {
  auto walk_error = [create](const IoError& e) -> CommandError {
    // Denied access is reported as a lost grant in both modes. Other errors depend on the purpose:
    // creating folders uses the writers' mapping, which knows a full disk, and opening uses the
    // readers', which knows a missing folder.
    if (e.is(IoErrorKind::PermissionDenied)) return CommandError(codes::kDirectoryNotAllowed, messages::kGrantChanged);
    return create ? map_io_error(e) : map_receipt_read_error(e);
  };
  return map_error(
      walk_relative_directories(root, relative, {.create = create, .mode = 0777, .table = fs.protected_table().get()}),
      walk_error);
}

Result<std::string> FsCore::ensure_allowed_directory(std::string_view path_text) {
  auto path = TRY(validate_absolute_path(path_text));
  if (!is_allowed(path)) return not_allowed(messages::kNotYetGranted);
  auto root = TRY(resolve_allowed_root(path));
  auto folder = TRY(open_relative_directories(*this, root.root->get(), root.rest, true));
  folder.reset();
  // The path is normalized and checked again because its folders may have been created just now,
  // and what it names can have changed since the first check. The result is a path, not a held
  // folder.
  auto normalized = TRY(map_error(normalize_path_allowing_missing(path), map_receipt_read_error));
  if (!is_allowed(normalized)) return not_allowed(messages::kGrantChanged);
  return normalized;
}

Result<UniqueFd> FsCore::open_allowed_directory(std::string_view path) {
  auto root = TRY(resolve_allowed_root(path));
  return open_relative_directories(*this, root.root->get(), root.rest, false);
}

Result<UniqueFd> FsCore::open_file_in(int dir, std::string_view name) {
  TRY(reject_protected_handle(dir));
  auto file = TRY(map_error(open_regular_file_at(dir, name), map_receipt_read_error));
  if (!protected_->contains_handle(file.get())) return not_allowed(messages::kGrantChanged);
  return file;
}

// Checks the folder once and keeps the outcome in the result, so that opening several files in it
// need not repeat the folder's check. Each file opened is still checked by itself.
Result<CheckedFolder> FsCore::check_folder(int dir) {
  auto verified = protected_->contains_handle_verified(dir);
  if (!verified) return not_allowed(messages::kGrantChanged);
  return CheckedFolder(dir, *verified);
}

Result<UniqueFd> FsCore::open_file_in(const CheckedFolder& folder, std::string_view name) {
  auto file = TRY(map_error(open_regular_file_at(folder.get(), name), map_receipt_read_error));
  if (!protected_->contains_handle(folder.verified_, file.get())) return not_allowed(messages::kGrantChanged);
  return file;
}

Result<UniqueFd> FsCore::open_allowed_file(std::string_view path) {
  // The whole path is tested here, since the steps below resolve only the parent folder against
  // the roots. The file is then opened by name inside that folder's handle.
  if (!is_allowed(path)) return fail(codes::kFileNotAllowed, messages::kFileNotAllowed);
  auto split = parent_and_name(path);
  if (!split) return not_allowed(messages::kGrantChanged);
  auto folder = TRY(open_allowed_directory(split->first));
  TRY(reject_protected_handle(folder.get()));
  return open_file_in(folder.get(), split->second);
}

Result<std::string> FsCore::open_storage_directory(std::string_view path) {
  auto normalized = normalize_path_allowing_missing(path);
  if (!normalized) return not_allowed(messages::kCannotConfirmGrant);
  auto meta = metadata_of_path(*normalized, true);
  if (!meta || meta->kind != ObjectKind::Directory || !protected_->path_allowed(path, *normalized)) {
    return not_allowed(messages::kNotStorageFolder);
  }
  // Opened only as a test and closed at once. A caller that needs to hold the folder opens it
  // again and must check that handle itself.
  if (!open_directory_unprotected(*normalized, *protected_)) return not_allowed(messages::kGrantChanged);
  return std::move(*normalized);
}

Result<std::string> FsCore::register_allowed_directory(std::string_view path, const RegisterSource& register_source) {
  auto normalized = open_storage_directory(path);
  if (!normalized) return normalized;
  auto opened = open_directory_unprotected(*normalized, *protected_);
  if (!opened) return not_allowed(messages::kGrantChanged);
  auto handle = std::make_shared<const UniqueFd>(std::move(*opened));
  TRY(reject_protected_handle(handle->get()));
  auto identity = file_identity(handle->get());
  if (!identity) return fail(codes::kStorageUnavailable, messages::kDefaultRegisterFailed);
  // As for a grant: the register's refusal withholds no folder (every sidecar write records
  // its folder again, and fails while it cannot).
  if (register_source) (void)register_source(*normalized, *identity);
  // The path is compared with the handle again after the callback, because the folder may have
  // been replaced meanwhile. The mutex is taken only below, so a callback that asks is_allowed
  // does not deadlock.
  if (!root_matches(*normalized, handle->get())) return not_allowed(messages::kGrantChanged);
  TRY(reject_protected_handle(handle->get()));
  std::lock_guard lock(allowed_mutex_);
  // Registering the same path again replaces its handle; a root already given out keeps the old
  // one open.
  allowed_[*normalized] = std::move(handle);
  return std::move(*normalized);
}

Status FsCore::replace_picker_directories(DirectoryHandles directories) {
  // Every entry is checked before the map is touched, so one refused folder leaves the previous
  // set in force. The key must equal the normalized path byte for byte. An empty map passes and
  // clears the set, which restore_directory_grants relies on after a failure.
  for (const auto& [path, handle] : directories) {
    auto normalized = TRY(open_storage_directory(path));
    if (normalized != path || !handle || !root_matches(path, handle->get())) return not_allowed(messages::kGrantChanged);
    TRY(reject_protected_handle(handle->get()));
  }
  std::lock_guard lock(picker_mutex_);
  picker_ = std::move(directories);
  return {};
}

Status FsCore::protect_directory(std::string_view path) {
  auto normalized = normalize_path_allowing_missing(path);
  if (!normalized) return not_allowed(messages::kCannotProtect);
  // The table receives both the path as given and its normalized form.
  if (!protected_->protect(path, *normalized)) return not_allowed(messages::kGrantChanged);
  return {};
}

Result<bool> FsCore::protect_existing_directory(std::string_view path) {
  auto normalized = normalize_path_allowing_missing(path);
  if (!normalized) return not_allowed(messages::kCannotProtect);
  auto bound = protected_->protect_existing(path, *normalized);
  if (!bound) return not_allowed(messages::kGrantChanged);
  return *bound;
}

Status FsCore::reserve_directory(std::string_view path) {
  auto normalized = normalize_path_allowing_missing(path);
  if (!normalized) return not_allowed(messages::kCannotProtect);
  // Only a path that cannot be normalized is reported as a failure here.
  protected_->reserve(path, *normalized);
  return {};
}

Result<ProtectedDirectories::Locked> FsCore::protected_guard() {
  auto locked = protected_->lock_verified();
  if (!locked) return not_allowed(messages::kGrantChanged);
  return std::move(*locked);
}

Status FsCore::reject_protected_handle(int fd) {
  if (!protected_->contains_handle(fd)) return not_allowed(messages::kGrantChanged);
  return {};
}

Result<std::string> validate_default_save_directory(FsCore& fs, std::string_view path,
                                                    const RegisterSource& register_source) {
  auto unusable = [] { return not_allowed(messages::kDefaultFolderUnusable); };
  // Comes before any system call, which would take the path as ending at the NUL byte and so act
  // on another one.
  if (has_nul_byte(path)) return unusable();
  auto existing = metadata_of_path(path, false);
  // Must precede the creation below, which accepts a link to an existing folder without complaint.
  if (existing && existing->kind == ObjectKind::Symlink) return unusable();

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(std::string(path)), ec);
  if (ec) return unusable();

  auto split = parent_and_name(path);
  if (!split) return unusable();
  auto parent = canonical_path(split->first);
  auto self = canonical_path(path);
  if (!parent || !self) return unusable();
  // Links are allowed in the parent but not in the last component. If "/a" leads to "/x", then
  // "/a/b" resolves to "/x/b" on both sides and passes; if "b" has become a link to "/y", the
  // sides are "/x/b" and "/y" and it is refused.
  if (join_path(*parent, split->second) != *self) return unusable();

  auto registered = fs.register_allowed_directory(path, register_source);
  if (!registered) return unusable();
  return registered;
}

}  // namespace kestrova::fs
