#include "fs/handle_open.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <span>
#include <vector>

#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "fs/protected_directories.h"

namespace kestrova::fs {
namespace {

bool same_object(int a, int b) {
  auto ma = metadata_of(a);
  auto mb = metadata_of(b);
  return ma && mb && ma->key == mb->key;
}

// The whole path (absolute, or relative to `dir`) in one openat2: the kernel walks it
// component by component and refuses every link on the way, as the walk below does. Empty
// when it fails for any reason (a kernel or filter that refuses openat2, or a path that the
// walk must judge), so that the walk decides every failure and its errors stay what they are.
UniqueFd open_in_one_call(int dir, std::string_view path) {
  char text[PATH_MAX];
  if (path.size() >= sizeof text) return UniqueFd();
  path.copy(text, path.size());
  text[path.size()] = '\0';
  struct open_how how {};
  how.flags = kFolderOpenFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(static_cast<int>(::syscall(SYS_openat2, dir, text, &how, sizeof how)));
}

// Opens the components one at a time below `start`: those on the way for search only (O_PATH),
// so that an ancestor that grants search but not read permission does not stand in the way,
// the last one with the folder options. With a table, every handle reached is checked.
IoResult<UniqueFd> walk_components(int start, std::span<const std::string> components, ProtectedDirectories* table) {
  UniqueFd current;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const int at = current ? current.get() : start;
    const int flags = i + 1 == components.size() ? kFolderOpenFlags : kFolderSearchFlags;
    current = TRY(open_folder_at(at, components[i], flags));
    if (table) {
      TRY(table->contains_handle(current.get()));
    }
  }
  return current;
}

// Shared walk of open_directory_nofollow and open_directory_unprotected.
IoResult<UniqueFd> open_components(std::string_view path, ProtectedDirectories* table) {
  if (has_nul_byte(path)) return invalid_input("path holds a NUL byte");
  // Only a walk can show every component to the protected table. A path that is already
  // plain goes to the kernel as it is, without being split and joined again.
  const bool plain = is_plain_absolute(path);
  if (!table && plain) {
    if (UniqueFd whole = open_in_one_call(AT_FDCWD, path)) return whole;
  }
  PathParts parts = split_path(path);
  if (!parts.absolute) return invalid_input("path is not absolute");
  if (parts.has_parent_ref || parts.has_current_ref) return invalid_input("path holds a . or .. component");
  if (!table && !plain) {
    if (UniqueFd whole = open_in_one_call(AT_FDCWD, join_absolute(parts.components))) return whole;
  }

  const std::size_t count = parts.components.size();
  UniqueFd root(::open("/", count == 0 ? kFolderOpenFlags : kFolderSearchFlags));
  if (!root) return errno_failure(errno);
  auto root_meta = TRY(metadata_of(root.get()));
  if (root_meta.kind != ObjectKind::Directory) return errno_failure(ENOTDIR);
  // The identity just read is the one the table checks: the root is not read twice.
  if (table) {
    TRY(table->contains_identity(root_meta));
  }
  if (count == 0) return root;
  return walk_components(root.get(), parts.components, table);
}

}  // namespace

IoResult<UniqueFd> duplicate_fd(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return errno_failure(errno);
  return copy;
}

IoResult<UniqueFd> open_folder_at(int dir, std::string_view name, int flags) {
  if (!is_single_name(name)) return invalid_input("invalid folder name");
  std::string n(name);
  UniqueFd fd(::openat(dir, n.c_str(), flags));
  if (!fd) return errno_failure(errno);
  return fd;
}

IoResult<UniqueFd> open_directory_nofollow(std::string_view path) { return open_components(path, nullptr); }

IoResult<UniqueFd> open_directory_nofollow_below(int dir, std::string_view relative) {
  if (has_nul_byte(relative)) return invalid_input("path holds a NUL byte");
  PathParts parts = split_path(relative);
  if (parts.absolute || parts.components.empty() || parts.has_parent_ref || parts.has_current_ref) {
    return invalid_input("relative path holds a component that is not a plain name");
  }
  if (UniqueFd whole = open_in_one_call(dir, relative)) return whole;
  return walk_components(dir, parts.components, nullptr);
}

IoResult<UniqueFd> open_directory_unprotected(std::string_view path, ProtectedDirectories& table) {
  return open_components(path, &table);
}

bool directory_matches_handle(std::string_view path, int handle, ProtectedDirectories& table) {
  auto opened = open_directory_unprotected(path, table);
  return opened && same_object(opened->get(), handle);
}

bool verify_directory_path(std::string_view path, int handle, ProtectedDirectories& table) {
  return directory_matches_handle(path, handle, table);
}

bool path_matches_handle(std::string_view path, int handle) {
  auto opened = open_directory_nofollow(path);
  return opened && same_object(opened->get(), handle);
}

IoResult<DirectoryChain> open_or_create_directory_chain(std::string_view path, bool create) {
  if (has_nul_byte(path)) return invalid_input("path holds a NUL byte");
  PathParts parts = split_path(path);
  if (!parts.absolute || parts.has_parent_ref) return invalid_input("path is not absolute or holds ..");
  if (parts.components.empty()) return invalid_input("path has no last component");

  // Missing components, deepest first. The last one is always opened by handle.
  std::vector<std::string> missing{parts.components.back()};
  std::vector<std::string> current(parts.components.begin(), parts.components.end() - 1);
  TRY(climb_to_existing_ancestor(current, missing));

  auto ancestor = TRY(canonical_path(join_absolute(current)));
  auto ancestor_fd = TRY(open_directory_nofollow(ancestor));

  std::reverse(missing.begin(), missing.end());
  std::string relative;
  for (const auto& m : missing) {
    if (!relative.empty()) relative += '/';
    relative += m;
  }
  auto folder = TRY(walk_relative_directories(ancestor_fd.get(), relative, {.create = create}));

  auto canonical = TRY(canonical_path(join_path(ancestor, relative)));
  if (!path_matches_handle(canonical, folder.get())) return refusal("folder changed while it was opened");
  return DirectoryChain{std::move(canonical), std::move(folder)};
}

IoResult<UniqueFd> walk_relative_directories(int dir, std::string_view relative, const RelativeWalk& walk) {
  auto current = TRY(duplicate_fd(dir));
  if (walk.table) TRY(walk.table->contains_handle(current.get()));
  PathParts parts = split_path(relative);
  if (parts.absolute || parts.has_parent_ref || parts.has_current_ref || has_nul_byte(relative)) {
    return invalid_input("relative path holds a component that is not a plain name");
  }
  for (const auto& component : parts.components) {
    if (walk.create && ::mkdirat(current.get(), component.c_str(), walk.mode) != 0 && errno != EEXIST) {
      return errno_failure(errno);
    }
    current = TRY(open_folder_at(current.get(), component));
    if (walk.table) TRY(walk.table->contains_handle(current.get()));
  }
  return current;
}

IoResult<UniqueFd> open_file_at(int dir, std::string_view name, int flags, mode_t mode) {
  if (!is_single_name(name)) return invalid_input("invalid file name");
  std::string n(name);
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd;
  do {
    fd.reset(::openat(dir, n.c_str(), flags, mode));
  } while (!fd && errno == EINTR);
  if (!fd) return errno_failure(errno);
  return fd;
}

IoResult<OpenedFile> open_regular_at(int dir, std::string_view name, int access, bool create_new) {
  if (!is_single_name(name)) return invalid_input("invalid file name");
  if (!create_new) {
    auto seen = TRY(metadata_at(dir, name));
    if (seen.kind != ObjectKind::Regular) return invalid_input("not a regular file");
  }
  auto fd = TRY(open_file_at(dir, name, access | (create_new ? O_CREAT | O_EXCL : 0)));
  auto meta = TRY(metadata_of(fd.get()));
  if (meta.kind != ObjectKind::Regular) return invalid_input("not a regular file");
  return OpenedFile{std::move(fd), meta};
}

IoResult<UniqueFd> open_entry_nofollow(int dir, std::string_view name) {
  auto opened = TRY(open_regular_at(dir, name, O_RDONLY, false));
  return std::move(opened.fd);
}

IoResult<UniqueFd> open_regular_file_at(int dir, std::string_view name) {
  auto opened = TRY(open_regular_at(dir, name, O_RDONLY, false));
  if (opened.metadata.links != 1) return invalid_input("file has more than one link");
  return std::move(opened.fd);
}

IoResult<DirectoryIdentity> file_identity(int handle) {
  auto meta = TRY(metadata_of(handle));
  auto identity = TRY(directory_identity_from_metadata(meta));
  return to_directory_identity(identity);
}

}  // namespace kestrova::fs
