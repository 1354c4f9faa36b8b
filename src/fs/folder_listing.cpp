/*
 * Lists a folder entry by entry through a directory stream that the object owns. Opening gives the
 * stream its own descriptor, next() steps through it, and moving hands the stream over, leaving
 * the source with none; a moved-from listing must not be read.
 */
#include "fs/folder_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fs/unique_fd.h"

namespace kestrova::fs {
namespace {

std::optional<ObjectKind> kind_of(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN:
      return std::nullopt;
    case DT_DIR:
      return ObjectKind::Directory;
    case DT_LNK:
      return ObjectKind::Symlink;
    case DT_REG:
      return ObjectKind::Regular;
    default:
      return ObjectKind::Other;
  }
}

}  // namespace

IoResult<FolderListing> FolderListing::open(int dir) {
  UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return errno_failure(errno);
  DIR* stream = ::fdopendir(own.get());
  if (stream == nullptr) return errno_failure(errno);
  // Released only after fdopendir succeeded: before that a failure must still close the
  // descriptor, and afterwards closedir does, so keeping both would close it twice.
  own.release();  // owned by the stream from here on
  return FolderListing(stream);
}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  if (this != &other) {
    if (stream_) ::closedir(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

FolderListing::~FolderListing() {
  if (stream_) ::closedir(stream_);
}

IoResult<std::optional<FolderListing::Item>> FolderListing::next() {
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream_);
    if (entry == nullptr) {
      if (errno != 0) return errno_failure(errno);
      return std::nullopt;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return Item{name, kind_of(entry->d_type), static_cast<std::uint64_t>(entry->d_ino)};
  }
}

}  // namespace kestrova::fs
