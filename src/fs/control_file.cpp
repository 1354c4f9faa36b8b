/*
 * Reads and replaces one file through a handle to its parent folder, which is opened on first use
 * and then kept. The public operations take the mutex and call bind_parent, which either binds the
 * folder or verifies that its path still leads to the bound handle. File access then goes by name
 * relative to that handle, and the folder is verified again before content is returned or a
 * replacement is reported as committed. With a protected table, existing files are checked against
 * it as well.
 */
#include "fs/control_file.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"

namespace kestrova::fs {

// Drops the last component: "/a/b/c.json" gives the parent "/a/b". Relative paths, parent
// references, null bytes and the bare root are refused.
IoResult<std::string> control_parent_path(std::string_view path) {
  PathParts parts = split_path(path);
  if (!parts.absolute || parts.has_parent_ref || parts.components.empty() || has_nul_byte(path)) {
    return invalid_input("control file path is not an absolute file path");
  }
  parts.components.pop_back();
  return join_absolute(parts.components);
}

ControlFile::ControlFile(std::string path, std::shared_ptr<ProtectedDirectories> protected_table)
    : path_(std::move(path)), protected_(std::move(protected_table)) {
  PathParts parts = split_path(path_);
  if (!parts.components.empty()) name_ = parts.components.back();
}

// Resolves the parent path afresh and compares it with the bound canonical path and the open
// handle. Each failure, even a missing folder, becomes the same "directory changed" refusal.
IoStatus ControlFile::verify_parent(const Binding& binding) const {
  auto parent = control_parent_path(path_);
  if (!parent) return refusal(kControlDirectoryChanged);
  auto canonical = canonical_path(*parent);
  if (!canonical || *canonical != binding.canonical || !path_matches_handle(binding.canonical, binding.handle.get())) {
    return refusal(kControlDirectoryChanged);
  }
  return {};
}

// The first success fixes the binding for the object's lifetime; later calls only verify it and
// ignore `create`. The candidate is stored only once verified, so a failed attempt leaves the
// object unbound and can be repeated.
IoStatus ControlFile::bind_parent(bool create) {
  if (binding_) return verify_parent(*binding_);
  auto parent = TRY(control_parent_path(path_));
  auto chain = TRY(open_or_create_directory_chain(parent, create));
  Binding candidate{std::move(chain.canonical), std::move(chain.handle)};
  TRY(verify_parent(candidate));
  binding_ = std::move(candidate);
  return {};
}

IoResult<std::optional<std::string>> ControlFile::read(std::size_t cap) {
  // The largest value is refused because read_locked adds one to the cap, which would wrap to 0
  // and read nothing.
  if (cap == std::numeric_limits<std::size_t>::max()) return invalid_input("read cap out of range");
  std::lock_guard lock(mutex_);
  return read_locked(cap);
}

IoResult<std::optional<std::string>> ControlFile::read_whole() {
  std::lock_guard lock(mutex_);
  return read_locked(std::nullopt);
}

// The caller must hold the mutex. An empty optional means that the file does not exist, which
// differs from an empty string for an empty file.
IoResult<std::optional<std::string>> ControlFile::read_locked(std::optional<std::size_t> cap) {
  const bool was_bound = binding_.has_value();
  if (auto ok = bind_parent(false); !ok) {
    // A missing folder counts as a missing file only before the first binding. Once bound, its
    // disappearance is an error.
    if (!was_bound && ok.error().is(IoErrorKind::NotFound)) return std::optional<std::string>();
    return std::unexpected(ok.error());
  }
  auto file = open_regular_file_at(binding_->handle.get(), name_);
  if (!file) {
    if (!file.error().is(IoErrorKind::NotFound)) return std::unexpected(file.error());
    // The file is reported as absent only if the folder is still the bound one; a moved folder
    // would otherwise look like a missing file.
    TRY(verify_parent(*binding_));
    return std::optional<std::string>();
  }
  if (protected_) {
    TRY(protected_->check_file(file->get()));
  }
  auto meta = TRY(metadata_of(file->get()));
  if (cap && meta.size > *cap) return io_failure(IoErrorKind::InvalidData, "control file is larger than its cap");

  // Read one byte past the cap, so that a file that grew after the size check is caught.
  const std::size_t limit = cap ? *cap + 1 : std::numeric_limits<std::size_t>::max();
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    // With a cap of 100000 the limit is 100001, so full reads ask for 65536 and then 34465 bytes.
    // Reaching the limit means the file exceeds its cap.
    std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    ssize_t n = ::read(file->get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (cap && bytes.size() > *cap) return io_failure(IoErrorKind::InvalidData, "control file is larger than its cap");
  TRY(verify_parent(*binding_));
  return std::optional<std::string>(std::move(bytes));
}

// Creates the parent folder if needed. An existing target must be a regular file with one link and
// pass the protected check, while a missing one is fine; other lookup errors stop before anything
// is written.
ReplaceResult ControlFile::replace(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  auto fail0 = [](IoError e) { return ReplaceResult{ReplaceOutcome::Failed, std::move(e)}; };
  if (auto ok = bind_parent(true); !ok) return fail0(ok.error());
  const int dir = binding_->handle.get();

  auto existing = metadata_at(dir, name_);
  if (existing) {
    if (existing->kind != ObjectKind::Regular || existing->links != 1) {
      return fail0(invalid_input("existing control file is not a regular file with one link").error());
    }
    auto file = open_regular_file_at(dir, name_);
    if (!file) return fail0(file.error());
    if (protected_) {
      if (auto ok = protected_->check_file(file->get()); !ok) return fail0(ok.error());
    }
  } else if (!existing.error().is(IoErrorKind::NotFound)) {
    return fail0(existing.error());
  }

  std::optional<ProtectedDirectories::Locked> locked;
  if (protected_) {
    auto guard = protected_->lock_verified();
    if (!guard) return fail0(guard.error());
    locked.emplace(std::move(*guard));
  }
  // The table lock is moved into the call, so it is no longer held here afterwards. Without a
  // table, `locked` is empty and the temporary file is not checked against one.
  ReplaceResult result = replace_control_file(dir, name_, bytes, true, std::move(locked));
  if (result.outcome == ReplaceOutcome::Committed) {
    // The bytes are already published at this point, so a changed folder lowers the outcome to
    // PublishedUnconfirmed instead of Failed.
    if (auto ok = verify_parent(*binding_); !ok) return {ReplaceOutcome::PublishedUnconfirmed, ok.error()};
  }
  return result;
}

}  // namespace kestrova::fs
