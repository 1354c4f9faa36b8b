#include "fs/protected_directories.h"

#include "fs/directory_identity.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/path_parts.h"

#include <span>

namespace kestrova::fs {
namespace {

constexpr std::string_view kPoisoned = "protected directory table is poisoned";
constexpr std::string_view kMovedOrReplaced = "protected folder was moved, replaced or removed";

}  // namespace

ProtectedDirectories::Entry::Entry(std::string_view path, std::string_view canonical)
    : path(path),
      canonical(canonical),
      path_is_canonical(path == canonical),
      path_parts(split_path(path)),
      canonical_parts(split_path(canonical)) {}

bool ProtectedDirectories::poisoned() {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

IoStatus ProtectedDirectories::protect(std::string_view path, std::string_view canonical) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return refusal(kPoisoned);
  IoStatus result = protect_locked(path, canonical);
  if (!result) poisoned_ = true;
  return result;
}

void ProtectedDirectories::reserve(std::string_view path, std::string_view canonical) {
  std::lock_guard lock(mutex_);
  reserved_.push_back(Reserved{split_path(path), split_path(canonical)});
}

bool ProtectedDirectories::registered(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (same_path(entry.path, path)) return true;
  }
  return false;
}

IoResult<bool> ProtectedDirectories::protect_existing(std::string_view path, std::string_view canonical) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return refusal(kPoisoned);
  auto chain = open_or_create_directory_chain(path, false);
  if (!chain && chain.error().is(IoErrorKind::NotFound)) return false;
  IoStatus result = chain ? protect_locked(path, canonical, std::move(*chain))
                          : refusal("protected folder cannot be opened: " + chain.error().text);
  if (!result) {
    poisoned_ = true;
    return std::unexpected(result.error());
  }
  return true;
}

IoStatus ProtectedDirectories::protect_locked(std::string_view path, std::string_view canonical,
                                              std::optional<DirectoryChain> opened) {
  final_paths_.refresh();
  std::size_t index = entries_.size();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (same_path(entries_[i].path, path)) {
      index = i;
      break;
    }
  }
  if (index == entries_.size()) {
    entries_.emplace_back(path, canonical);
    find_base(index);
  } else if (entries_[index].canonical != canonical) {
    return refusal("protected folder registered again with another canonical path");
  }

  // Absent: tolerated for as long as it stays absent. One that appeared since it was looked for
  // (another process of ours made it a moment ago) is looked for again and bound.
  for (int attempt = 1;; ++attempt) {
    if (!entries_[index].binding) {
      auto chain = opened && attempt == 1 ? IoResult<DirectoryChain>(std::move(*opened))
                                          : open_or_create_directory_chain(path, false);
      if (!chain) {
        if (!chain.error().is(IoErrorKind::NotFound)) return refusal("protected folder cannot be opened: " + chain.error().text);
      } else if (chain->canonical != entries_[index].canonical) {
        return refusal("protected folder resolves to another canonical path");
      } else {
        auto bound = TRY(metadata_of(chain->handle.get()));
        entries_[index].bound_key = bound.key;
        entries_[index].bound_mount = bound.mount_id;
        entries_[index].binding = std::move(chain->handle);
        entries_[index].bound_link = final_paths_.hold(entries_[index].binding.get());
        TRY(verify_entry(entries_[index], -1));
      }
    }
    if (entries_[index].binding) {
      auto walk_handle = TRY(duplicate_fd(entries_[index].binding.get()));
      TRY(walk_locked(walk_handle.get(), 0));
    }
    auto verified = verify_entry(entries_[index], -1);
    if (verified || entries_[index].binding || attempt == kWalkAttempts) {
      if (!verified) return std::unexpected(verified.error());
      return {};
    }
  }
}

void ProtectedDirectories::find_base(std::size_t index) {
  Entry& entry = entries_[index];
  const PathParts& inner = entry.canonical_parts;
  if (!inner.absolute || inner.has_parent_ref || inner.has_current_ref) return;
  for (std::size_t i = 0; i < index; ++i) {
    const PathParts& outer = entries_[i].canonical_parts;
    if (outer.has_parent_ref || outer.has_current_ref || outer.components.size() >= inner.components.size() ||
        !has_component_prefix(inner, outer)) {
      continue;
    }
    if (entry.base && entries_[*entry.base].canonical_parts.components.size() >= outer.components.size()) continue;
    entry.base = i;
  }
  if (!entry.base) return;
  auto below = std::span<const std::string>(inner.components).subspan(entries_[*entry.base].canonical_parts.components.size());
  for (const auto& component : below) {
    if (!entry.below_base.empty()) entry.below_base += '/';
    entry.below_base += component;
  }
}

IoResult<UniqueFd> ProtectedDirectories::verify_entry(const Entry& entry, int base) {
  if (!entry.binding) {
    auto exists = exists_nofollow(entry.path);
    if (exists && !*exists) return UniqueFd();
    return refusal("an object appeared at an unbound protected folder");
  }
  // The path must still resolve to the canonical path, and that path, opened without
  // following any link, must still be the bound folder. When the two paths are the same
  // text (the usual case), the open that refuses every link also resolves the path, save
  // for the letter case of a name that a case-insensitive folder matched: the final path of
  // what it opened must then be the canonical path.
  if (!entry.path_is_canonical) {
    auto canonical = canonical_path(entry.path);
    if (!canonical || *canonical != entry.canonical) return refusal(kMovedOrReplaced);
  }
  // Below the fresh handle of a containing folder that this check has just verified, the
  // walk is shorter and refuses the same links as the walk from "/".
  auto opened = base >= 0 ? open_directory_nofollow_below(base, entry.below_base)
                          : open_directory_nofollow(entry.canonical);
  if (!opened) return refusal(kMovedOrReplaced);
  auto now = metadata_of(opened->get());
  if (!now || now->key != entry.bound_key) return refusal(kMovedOrReplaced);
  if (entry.path_is_canonical) {
    // The same folder on the same mount is the same place, whose final path is one text:
    // it is read through the held handle's link, with no name looked up.
    const bool same_place = now->mount_id && now->mount_id == entry.bound_mount;
    auto held = same_place ? final_paths_.held_reads(entry.bound_link, entry.canonical) : std::nullopt;
    if (!(held ? *held : final_paths_.reads(opened->get(), entry.canonical))) return refusal(kMovedOrReplaced);
  }
  return std::move(*opened);
}

IoStatus ProtectedDirectories::verify_all_locked() {
  final_paths_.refresh();
  // The fresh handles of the folders verified so far; all are closed when the check ends.
  std::vector<UniqueFd> fresh(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    const int base = entry.base && fresh[*entry.base] ? fresh[*entry.base].get() : -1;
    fresh[i] = TRY(verify_entry(entry, base));
  }
  return {};
}

IoStatus ProtectedDirectories::walk_locked(int dir, int depth) {
  // Another process of ours may write into a folder while it is walked (a second start's log
  // files): a walk that met a change is made again, a few times, before it fails.
  for (int attempt = 1;; ++attempt) {
    auto settled = TRY(walk_once_locked(dir, depth));
    if (settled) return {};
    if (attempt == kWalkAttempts) return refusal("protected folder changed while it was walked");
  }
}

IoResult<bool> ProtectedDirectories::walk_once_locked(int dir, int depth) {
  if (depth > kMaxWalkDepth) return refusal("protected folder is nested too deeply");
  auto before = TRY(metadata_of(dir));
  TRY(insert_identity_locked(before));

  // A separate open file description, so that listing never moves the caller's offset.
  auto listing = TRY(FolderListing::open(dir));
  // A name gone between the listing and its look-up is a change, not a failure.
  bool settled = true;
  auto gone = [&settled](const IoError& error) {
    settled = false;
    return error.is(IoErrorKind::NotFound);
  };

  while (true) {
    auto item = TRY(listing.next());
    if (!item) break;
    const std::string_view name = (item)->name;
    auto meta = metadata_at(dir, name);
    if (!meta) {
      if (gone(meta.error())) continue;
      return std::unexpected(meta.error());
    }
    switch (meta->kind) {
      case ObjectKind::Directory: {
        auto child = open_folder_at(dir, name);
        if (!child) {
          if (gone(child.error())) continue;
          return std::unexpected(child.error());
        }
        TRY(walk_locked(child->get(), depth + 1));
        break;
      }
      case ObjectKind::Symlink:
        break;  // neither followed nor recorded
      default:
        // The identity comes from the metadata of the name itself: nothing is opened, so a
        // FIFO or device inside a protected folder cannot block the walk.
        TRY(insert_identity_locked(*meta));
        break;
    }
  }

  auto after = TRY(metadata_of(dir));
  return settled && after.modified_nanos == before.modified_nanos;
}

IoResult<ProtectedDirectories::Locked> ProtectedDirectories::lock_verified() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return refusal(kPoisoned);
  if (auto ok = verify_all_locked(); !ok) {
    poisoned_ = true;
    return std::unexpected(ok.error());
  }
  return Locked(*this, std::move(lock));
}

IoStatus check_regular_single_link_file(ProtectedDirectories::Locked table, int fd) {
  ProtectedDirectories& t = *table.table_;
  if (t.poisoned_) return refusal(kPoisoned);
  auto check = [&]() -> IoStatus {
    TRY(t.verify_all_locked());
    auto meta = TRY(metadata_of(fd));
    if (meta.kind != ObjectKind::Regular || meta.links != 1) {
      return refusal("protected file is not a regular file with one link");
    }
    return t.insert_identity_locked(meta);
  };
  IoStatus result = check();
  if (!result) t.poisoned_ = true;
  return result;
}

IoStatus ProtectedDirectories::check_file(int fd) {
  auto locked = TRY(lock_verified());
  return check_regular_single_link_file(std::move(locked), fd);
}

IoStatus ProtectedDirectories::contains_handle(int fd) {
  std::lock_guard lock(mutex_);
  auto meta = TRY(metadata_of(fd));
  return contains_identity_locked(meta);
}

IoResult<ProtectedDirectories::Verified> ProtectedDirectories::contains_handle_verified(int fd) {
  TRY(contains_handle(fd));
  return Verified();
}

IoStatus ProtectedDirectories::contains_handle(const Verified&, int fd) {
  auto meta = TRY(metadata_of(fd));
  std::lock_guard lock(mutex_);
  if (poisoned_) return refusal(kPoisoned);
  return lookup_identity_locked(meta);
}

IoStatus ProtectedDirectories::contains_identity(const ObjectMetadata& metadata) {
  std::lock_guard lock(mutex_);
  return contains_identity_locked(metadata);
}

IoStatus ProtectedDirectories::contains_identity_locked(const ObjectMetadata& metadata) {
  if (poisoned_) return refusal(kPoisoned);
  TRY(verify_all_locked());
  return lookup_identity_locked(metadata);
}

IoStatus ProtectedDirectories::lookup_identity_locked(const ObjectMetadata& metadata) {
  if (identities_.empty()) return {};
  auto found = identities_.find(metadata.key);
  if (found == identities_.end()) return {};
  // An inode number names a protected object only while its birth time matches; without a
  // birth time the two cannot be told apart, so the object counts as protected.
  if (!metadata.created_nanos || *metadata.created_nanos == found->second) {
    return refusal("object lies inside a protected folder");
  }
  return {};
}

IoStatus ProtectedDirectories::insert_identity(const ObjectMetadata& metadata) {
  std::lock_guard lock(mutex_);
  return insert_identity_locked(metadata);
}

IoStatus ProtectedDirectories::insert_identity_locked(const ObjectMetadata& metadata) {
  auto identity = TRY(directory_identity_from_metadata(metadata));
  auto found = identities_.find(identity.key);
  if (found != identities_.end()) {
    // The same number with another birth time is a new object under a reused number; the
    // earlier object is gone, so the entry now names the new one.
    found->second = identity.created_nanos;
    return {};
  }
  if (identities_.size() >= kMaxIdentities) return refusal("too many protected objects");
  identities_.emplace(identity.key, identity.created_nanos);
  return {};
}

bool ProtectedDirectories::path_allowed(std::string_view path, std::string_view canonical) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  if (!verify_all_locked()) return false;
  PathParts p = split_path(path);
  PathParts c = split_path(canonical);
  for (const auto& entry : entries_) {
    if (has_component_prefix(p, entry.path_parts) || has_component_prefix(c, entry.canonical_parts)) {
      return false;
    }
  }
  for (const auto& entry : reserved_) {
    if (has_component_prefix(p, entry.path_parts) || has_component_prefix(c, entry.canonical_parts)) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrova::fs
