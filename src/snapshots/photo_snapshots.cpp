/*
 * Manages a folder of snapshot files through one handle that stays open. Path checks reduce a
 * given path to a bare file name inside that folder, and later steps open the name relative to the
 * handle. A lease is taken in a fixed order: open, lock without waiting, confirm that folder and
 * name still lead to the same objects, then count it. The token variant adds a stricter name check
 * before the same steps, and contains_path answers for paths that need not exist.
 */
#include "snapshots/photo_snapshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/native_lock.h"
#include "fs/ofd_lock.h"
#include "fs/path_parts.h"
#include "snapshots/messages.h"
#include "snapshots/snapshot_name.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

auto store_unusable() { return fail(codes::kStorageUnavailable, messages::kStoreUnusable); }
auto path_invalid() { return fail(codes::kInvalidArgument, messages::kSnapshotPathInvalid); }

// A path split into its folder (as written) and its last normal component.
struct FinalComponent {
  fs::PathParts parent;
  std::optional<std::string> name;
};

FinalComponent split_final(std::string_view path) {
  FinalComponent out{fs::split_path(path), std::nullopt};
  // A path with no components, or one ending in "..", has no name to split off, so name stays
  // empty.
  if (!out.parent.components.empty() && out.parent.components.back() != "..") {
    out.name = std::move(out.parent.components.back());
    out.parent.components.pop_back();
  }
  return out;
}

bool is_snapshot_name_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
         c == '-';
}

bool looks_like_snapshot_name(std::string_view name) {
  return name.size() >= kSnapshotPrefix.size() && name.starts_with(kSnapshotPrefix) && has_snapshot_extension(name) &&
         std::all_of(name.begin(), name.end(), is_snapshot_name_byte);
}

// The part after the token's prefix: 32 hex digits of either case, then the extension.
bool is_token_suffix(std::string_view rest) {
  constexpr std::size_t kExtension = 4;
  return rest.size() == kSnapshotHexDigits + kExtension && is_hex_text(rest.substr(0, kSnapshotHexDigits), true) &&
         has_snapshot_extension(rest);
}

}  // namespace

Result<std::shared_ptr<PhotoSnapshots>> PhotoSnapshots::create(std::string_view root_path) {
  auto chain = fs::open_or_create_directory_chain(root_path, /*create=*/true);
  if (!chain) return store_unusable();
  std::shared_ptr<PhotoSnapshots> store(new PhotoSnapshots(std::move(chain->canonical), std::move(chain->handle)));
  TRY(store->verify_root());
  return store;
}

Status PhotoSnapshots::verify_root() const {
  if (!fs::path_matches_handle(root_, root_handle_.get())) return store_unusable();
  return {};
}

Result<std::string> PhotoSnapshots::validate_snapshot_path(std::string_view path) const {
  FinalComponent split = split_final(path);
  if (!split.name) return store_unusable();
  if (!split.parent.absolute || split.parent.has_parent_ref) return path_invalid();
  // Only the parent is resolved, so a link on the way to the folder is accepted while the last
  // name stays as written and is not followed here.
  auto parent = fs::canonical_path(fs::join_absolute(split.parent.components));
  if (!parent || !fs::same_path(*parent, root_)) return path_invalid();
  if (!looks_like_snapshot_name(*split.name)) return path_invalid();
  TRY(verify_root());
  return std::move(*split.name);
}

Result<SnapshotLease> PhotoSnapshots::acquire_lease(std::string_view name) const {
  auto file = fs::open_regular_file_at(root_handle_.get(), name);
  if (!file) return store_unusable();
  auto locked = fs::OfdLock::try_lock_shared(file->get());
  if (!locked) return store_unusable();
  if (!*locked) return fail(codes::kSnapshotInUse, messages::kSnapshotInUse);
  // From here on a failure closes the handle, which drops its lock.
  TRY(verify_root());
  // The name could have been given to another file between the open and the lock, so it is
  // compared again now that the lock is held.
  if (!still_names(name, file->get())) return store_unusable();
  // Counting comes after the other checks, so none of their failures leaves the counter raised.
  if (!try_count_lease(*active_leases_)) return fail(codes::kRuntimeUnavailable, messages::kLeaseCounterUnavailable);
  return SnapshotLease(std::move(*file), active_leases_);
}

bool PhotoSnapshots::still_names(std::string_view name, int held) const {
  auto again = fs::open_regular_file_at(root_handle_.get(), name);
  if (!again) return false;
  auto same = fs::same_file_handle(held, again->get());
  return same && *same;
}

bool PhotoSnapshots::clear_if_absent(std::string_view name) const {
  // Parsing first ensures that the removal below only reaches the partial file of a well-formed
  // snapshot name.
  if (!parse_snapshot_name(name)) return false;
  const std::string partial = partial_snapshot_name(name);
  if (::unlinkat(root_handle_.get(), partial.c_str(), 0) != 0 && errno != ENOENT) return false;
  auto present = fs::metadata_at(root_handle_.get(), name);
  return !present && present.error().is(fs::IoErrorKind::NotFound);
}

Result<LeasedSnapshot> PhotoSnapshots::lease_snapshot(std::string_view path) const {
  auto name = TRY(validate_snapshot_path(path));
  auto lease = TRY(acquire_lease(name));
  return open_leased_snapshot(std::move(lease));
}

// The check takes a real lease and drops it at once, so true promises nothing about a later
// attempt.
bool PhotoSnapshots::is_leasable_snapshot(std::string_view path) const { return lease_snapshot(path).has_value(); }

Result<SnapshotLease> PhotoSnapshots::lease_for_token(std::string_view path, const receipts::WorkToken& token) const {
  std::string prefix(kSnapshotPrefix);
  // The closing hyphen keeps revisions apart: for revision 1 the prefix ends in -1-, so a name
  // that goes on with -12- does not match.
  prefix += token.receiptId + "-" + std::to_string(token.contentRevision) + "-";
  FinalComponent split = split_final(path);
  if (!split.name) return store_unusable();
  const std::string& name = *split.name;
  // The parent must match the root's own components here, with no resolving of links;
  // validate_snapshot_path alone would accept another spelling.
  bool belongs = name.starts_with(prefix) && is_token_suffix(std::string_view(name).substr(prefix.size())) &&
                 split.parent.absolute && !split.parent.has_parent_ref &&
                 split.parent.components == fs::split_path(root_).components;
  if (!belongs) return fail(codes::kInvalidArgument, messages::kSnapshotTokenMismatch);
  auto checked = TRY(validate_snapshot_path(path));
  return acquire_lease(checked);
}

bool PhotoSnapshots::contains_path(std::string_view path) const {
  fs::PathParts parts = fs::split_path(path);
  if (!parts.absolute || fs::has_nul_byte(path)) return false;
  std::vector<std::string> ancestor = parts.components;
  // Climbs to the nearest ancestor whose metadata can be read, so that a target not created yet
  // can be judged: with only /a/b present, /a/b/new/x.png is judged by /a/b.
  while (!fs::metadata_of_path(fs::join_absolute(ancestor), /*follow=*/false)) {
    if (ancestor.empty()) return false;
    ancestor.pop_back();
  }
  const fs::PathParts root = fs::split_path(root_);
  // The written path is compared first; the canonical ancestor then catches a path that enters the
  // root through a link.
  if (fs::has_component_prefix(parts, root)) return true;
  auto canonical = fs::canonical_path(fs::join_absolute(ancestor));
  return canonical && fs::has_component_prefix(fs::split_path(*canonical), root);
}

Result<fs::ObjectMetadata> entry_metadata(Result<fs::UniqueFd> opened) {
  auto fd = TRY(std::move(opened));
  auto meta = fs::metadata_of(fd.get());
  // The handle is closed before the result is judged, so neither answer holds it open.
  fd.reset();
  if (!meta) return fail(codes::kStorageUnavailable, messages::kReceiptCheckIncomplete);
  return *meta;
}

fs::IoResult<fs::UniqueFd> open_directory_for_walk(int dir, std::string_view name) {
  return fs::open_folder_at(dir, name);
}

}  // namespace kestrova::snapshots
