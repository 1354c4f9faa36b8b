#pragma once
// The table of the application's own folders and of every object below them. Any failure
// of registration, locked verification or file recording poisons it for the rest of the
// process: from then on every check fails, so storage stops instead of trusting one check.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/io_error.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

class ProtectedDirectories {
 public:
  static constexpr std::size_t kMaxIdentities = 100000;
  static constexpr int kMaxWalkDepth = 64;
  static constexpr int kWalkAttempts = 8;

  // The table locked after every entry verified; handed to check_regular_single_link_file.
  class Locked {
   public:
    Locked(Locked&&) noexcept = default;
    Locked& operator=(Locked&&) noexcept = default;

   private:
    friend class ProtectedDirectories;
    friend IoStatus check_regular_single_link_file(Locked table, int fd);
    Locked(ProtectedDirectories& table, std::unique_lock<std::mutex> lock)
        : table_(&table), lock_(std::move(lock)) {}
    ProtectedDirectories* table_;
    std::unique_lock<std::mutex> lock_;
  };

  // Proof that every entry verified: it stands for the table's own check in a series of
  // identity lookups (one scan's opens under the capture lock), which its holder ends with a
  // full check again.
  class Verified {
   private:
    friend class ProtectedDirectories;
    Verified() = default;
  };

  ProtectedDirectories() = default;
  ProtectedDirectories(const ProtectedDirectories&) = delete;
  ProtectedDirectories& operator=(const ProtectedDirectories&) = delete;

  // Registers a folder by its path and canonical path, binds it when it exists and records
  // every object below it. Registering a path again re-walks it.
  IoStatus protect(std::string_view path, std::string_view canonical);
  // protect() for a folder that may be absent, in one step on the folder it opens: false, with
  // nothing registered, when there is none; bound to what it opened when there is one. No
  // check made before it can go stale in between and leave an unbound entry whose folder
  // appears later (which poisons the table).
  IoResult<bool> protect_existing(std::string_view path, std::string_view canonical);
  // Refuses the path and everything below it by path alone, without binding or verifying
  // it: for a folder of another program that may appear at any time, whose appearance must
  // not stop storage as an unbound protected folder's does. Once it exists, protect() binds
  // and walks it like any other.
  void reserve(std::string_view path, std::string_view canonical);
  // True once protect() has registered this path, bound or not.
  bool registered(std::string_view path);
  IoResult<Locked> lock_verified();
  // lock_verified followed by check_regular_single_link_file.
  IoStatus check_file(int fd);
  // Success when the handle's object is not protected; a refusal otherwise.
  IoStatus contains_handle(int fd);
  // contains_handle, with the proof of its table check.
  IoResult<Verified> contains_handle_verified(int fd);
  // contains_handle with the table's check left to the proof: the identity lookup alone.
  IoStatus contains_handle(const Verified& verified, int fd);
  IoStatus contains_identity(const ObjectMetadata& metadata);
  IoStatus insert_identity(const ObjectMetadata& metadata);
  // False when the path or its canonical form lies inside (or equals) a protected or reserved
  // folder, and whenever the table is poisoned or an entry fails its verification.
  bool path_allowed(std::string_view path, std::string_view canonical);
  bool poisoned();

 private:
  friend IoStatus check_regular_single_link_file(Locked table, int fd);

  struct Entry {
    Entry(std::string_view path, std::string_view canonical);

    UniqueFd binding;  // invalid while unbound
    // Read once when bound: neither can change while the handle is held.
    IdentityKey bound_key;
    std::optional<std::uint64_t> bound_mount;
    FinalPathReader::HeldLink bound_link;
    std::string path;
    std::string canonical;
    bool path_is_canonical;
    // Split once, for the component-wise prefix tests of path_allowed.
    PathParts path_parts;
    PathParts canonical_parts;
    // The deepest earlier entry whose canonical path contains this one's, and the plain
    // relative path from it: a check opens this folder below that folder's fresh handle.
    std::optional<std::size_t> base;
    std::string below_base;
  };

  // `opened`: the folder at `path`, opened already by the caller.
  IoStatus protect_locked(std::string_view path, std::string_view canonical,
                          std::optional<DirectoryChain> opened = std::nullopt);
  void find_base(std::size_t index);
  // Callers refresh final_paths_ once before a series of entry verifications. `base` is a
  // handle that this check opened and verified for entry.base, or -1 to open from "/". The
  // result is the fresh handle of a bound entry (invalid for an unbound one).
  IoResult<UniqueFd> verify_entry(const Entry& entry, int base);
  IoStatus verify_all_locked();
  IoStatus contains_identity_locked(const ObjectMetadata& metadata);
  IoStatus lookup_identity_locked(const ObjectMetadata& metadata);
  IoStatus insert_identity_locked(const ObjectMetadata& metadata);
  IoStatus walk_locked(int dir, int depth);
  // One pass; false when the folder changed while it was walked.
  IoResult<bool> walk_once_locked(int dir, int depth);

  std::mutex mutex_;
  std::vector<Entry> entries_;
  struct Reserved {
    PathParts path_parts;
    PathParts canonical_parts;
  };
  std::vector<Reserved> reserved_;
  // identity key -> birth time of the object recorded under it
  std::unordered_map<IdentityKey, Int128, IdentityKeyHash> identities_;
  bool poisoned_ = false;
  FinalPathReader final_paths_;
};

// Records an open regular single-link file as protected. Consumes and releases the lock;
// any failure poisons the table.
IoStatus check_regular_single_link_file(ProtectedDirectories::Locked table, int fd);

}  // namespace kestrova::fs
