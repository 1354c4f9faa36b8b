#pragma once
// The names of a folder, read through a description of their own so that the held folder
// handle is never moved or closed by the listing.

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "fs/io_error.h"
#include "fs/metadata.h"

namespace kestrova::fs {

class FolderListing {
 public:
  struct Item {
    std::string_view name;  // valid until the next call of next()
    // What the listing reports about the object; none when the file system does not say.
    std::optional<ObjectKind> kind;
    std::uint64_t inode = 0;  // the entry's inode number as the listing reports it
  };

  // Opens the listing of the folder behind `dir`.
  static IoResult<FolderListing> open(int dir);

  FolderListing(FolderListing&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();

  // The next entry other than "." and ".."; none at the end. After an error the listing
  // cannot go on.
  IoResult<std::optional<Item>> next();

 private:
  explicit FolderListing(DIR* stream) : stream_(stream) {}
  DIR* stream_ = nullptr;
};

}  // namespace kestrova::fs
