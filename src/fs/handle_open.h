#pragma once
// Opening by handle: folders one component at a time, each relative to its parent and
// never through a link; files only as regular files. Every handle returned belongs to
// the caller; a handle opened by a call that fails is closed before it returns.

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "fs/directory_identity.h"
#include "fs/io_error.h"
#include "fs/metadata.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

class ProtectedDirectories;

// Folder options: read access, must be a folder, no link followed at the name.
inline constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders passed through on the way down: search only. A link is still refused (ENOTDIR).
inline constexpr int kFolderSearchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

IoResult<UniqueFd> duplicate_fd(int fd);

// One name relative to a folder handle, with the folder options (or the given flags).
IoResult<UniqueFd> open_folder_at(int dir, std::string_view name, int flags = kFolderOpenFlags);

// An absolute path opened from "/" down, one component at a time, never through a link (in
// one openat2 where the kernel allows it). A "." or ".." component or a relative path is
// invalid input.
IoResult<UniqueFd> open_directory_nofollow(std::string_view path);
// The same for a relative path of plain names below a folder handle.
IoResult<UniqueFd> open_directory_nofollow_below(int dir, std::string_view relative);
// The same, with the root and every component checked against the protected table.
IoResult<UniqueFd> open_directory_unprotected(std::string_view path, ProtectedDirectories& table);
// True when the path (opened as above, with the protected check) is the handle's folder.
bool directory_matches_handle(std::string_view path, int handle, ProtectedDirectories& table);
bool verify_directory_path(std::string_view path, int handle, ProtectedDirectories& table);
// True when the path, opened like open_directory_nofollow, is the handle's object.
bool path_matches_handle(std::string_view path, int handle);

struct DirectoryChain {
  std::string canonical;
  UniqueFd handle;
};
// Opens (and with `create`, makes) a folder: the deepest existing ancestor is resolved to
// its canonical path, the rest is walked by handle. Created folders stay on failure.
IoResult<DirectoryChain> open_or_create_directory_chain(std::string_view path, bool create);
// How a relative path is walked below a folder handle. With `create`, missing folders are
// made with `mode` (less the umask); with `table`, the start folder and every folder reached
// are checked against the protected folders.
struct RelativeWalk {
  bool create = false;
  mode_t mode = 0700;
  ProtectedDirectories* table = nullptr;
};
// The one walk of a relative path of plain names, one component at a time by handle.
IoResult<UniqueFd> walk_relative_directories(int dir, std::string_view relative, const RelativeWalk& walk);

// Opens a name relative to a folder (with O_CREAT in `flags`, making it with `mode`) without
// following a link at the name. Always close-on-exec, never a controlling terminal, and
// non-blocking, so that a FIFO put in place of a file cannot hang the caller; the kind of
// the object is not checked.
IoResult<UniqueFd> open_file_at(int dir, std::string_view name, int flags, mode_t mode = 0666);

struct OpenedFile {
  UniqueFd fd;
  ObjectMetadata metadata;
};
// Opens a regular file relative to a folder without following a link at the name. The name
// is examined first, so a FIFO or device is refused without being opened; O_NONBLOCK keeps
// an object swapped in between from blocking. `access` is O_RDONLY or O_RDWR.
IoResult<OpenedFile> open_regular_at(int dir, std::string_view name, int access, bool create_new);
// File options: read only; anything but a regular file is invalid input.
IoResult<UniqueFd> open_entry_nofollow(int dir, std::string_view name);
// As open_entry_nofollow, and the file must have exactly one link.
IoResult<UniqueFd> open_regular_file_at(int dir, std::string_view name);

// Device, inode number and birth time of an open object.
IoResult<DirectoryIdentity> file_identity(int handle);

}  // namespace kestrova::fs
