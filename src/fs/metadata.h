#pragma once
// What the kernel reports for an object (statx), and the final path of an open object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "fs/io_error.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

using Int128 = __int128;

enum class ObjectKind { Directory, Symlink, Regular, Other };

// Two objects are the same when device and inode number are equal.
struct IdentityKey {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  bool operator==(const IdentityKey&) const = default;
};

struct IdentityKeyHash {
  std::size_t operator()(const IdentityKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.device * 0x9e3779b97f4a7c15ULL ^ k.file_id);
  }
};

struct ObjectMetadata {
  ObjectKind kind = ObjectKind::Other;
  IdentityKey key;
  std::uint32_t links = 0;
  std::uint64_t size = 0;
  std::optional<Int128> created_nanos;  // absent when the file system keeps no birth time
  Int128 modified_nanos = 0;
  Int128 changed_nanos = 0;     // last status change (ctime)
  bool times_reported = false;  // the file system reported both times above
  // The mount that the handle or path reached; absent when the kernel does not report it.
  // Unique among mounts in use, so equal for two handles held at the same time only when
  // both are on the same mount.
  std::optional<std::uint64_t> mount_id;
};

// Metadata of an open handle.
IoResult<ObjectMetadata> metadata_of(int fd);
// Metadata of a name relative to a folder handle; a link at the name is not followed.
IoResult<ObjectMetadata> metadata_at(int dir, std::string_view name);
// Metadata of an absolute path; `follow` decides about a link at the last component.
IoResult<ObjectMetadata> metadata_of_path(std::string_view path, bool follow);
// Whether anything exists at an absolute path, a link at the last component not followed:
// false only when reading its metadata fails with not found; any other failure is returned.
IoResult<bool> exists_nofollow(std::string_view path);

// The kernel's path of an open object (/proc/self/fd). For comparison only, never for opening.
IoResult<std::string> final_path_of(int fd);
// The final path of the object that a path names, every link resolved.
IoResult<std::string> canonical_path(std::string_view path);

// A page that the kernel hands a forked child zeroed (MADV_WIPEONFORK): a mark set on it says,
// with no system call, that the process is still the one that set it. Without that kernel
// feature, holds() asks for the process id each time.
class ForkMark {
 public:
  ForkMark();
  ~ForkMark();
  ForkMark(const ForkMark&) = delete;
  ForkMark& operator=(const ForkMark&) = delete;
  // True when set() ran in this very process.
  bool holds() const;
  void set(pid_t self);

 private:
  volatile pid_t* page_ = nullptr;
  pid_t owner_ = 0;  // used when there is no page
};

// final_path_of through a held handle on this process's descriptor folder, so that each read
// looks up one name instead of walking "/proc/self/fd" from "/" again. `refresh` once before
// a series of reads: it (re)opens the folder when none is held or the process is a forked
// child, whose descriptors are its own. Where the folder cannot be opened, reads fall back
// to final_path_of. Not thread-safe: its owner serialises refresh and reads.
class FinalPathReader {
 public:
  // A handle on the descriptor entry (the link in /proc/self/fd) of a handle that stays open,
  // through which that handle's final path is read with no name looked up. It serves only
  // the process that took it: a forked child's descriptors are its own.
  struct HeldLink {
    UniqueFd link;
    pid_t owner = 0;
  };

  void refresh();
  IoResult<std::string> read(int fd) const;
  // True when the final path of `fd` is exactly `expected`; false when it differs or cannot
  // be read. Reads into a buffer of its own: nothing is allocated.
  bool reads(int fd, std::string_view expected) const;
  // After refresh: the link of `fd`, which the caller keeps open for as long as the link.
  HeldLink hold(int fd) const;
  // reads() of the held handle through its link; nothing when the link cannot serve here
  // (not taken, or taken by another process), and the caller reads another way.
  std::optional<bool> held_reads(const HeldLink& held, std::string_view expected) const;

 private:
  UniqueFd folder_;
  pid_t owner_ = 0;
  ForkMark mark_;
};

}  // namespace kestrova::fs
