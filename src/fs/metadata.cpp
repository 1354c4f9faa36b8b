/*
 * Asks the kernel about an object by handle, by name below a folder handle or by path, and turns
 * the statx answer into ObjectMetadata. Final paths come from the link texts under /proc/self/fd.
 * FinalPathReader keeps that folder open and relies on ForkMark to notice a fork, because the
 * inherited handle would still show the parent's descriptors. Its refresh therefore has to run
 * before hold or any read, and again after a fork.
 */
#include "fs/metadata.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <climits>
#include <string>

#include "fs/path_parts.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {
namespace {

// This is only a request: a file system may fill in less, so from_statx tests the returned mask
// before it uses the birth time or the mount id.
constexpr unsigned kMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_MNT_ID;

Int128 to_nanos(const struct statx_timestamp& t) {
  // The cast comes before the multiplication because a 64-bit product would overflow beyond
  // roughly 9.2 billion seconds. 2 s and 5 ns give 2000000005.
  return static_cast<Int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A FIFO, socket or device matches none of the three tests and keeps the default kind Other.
ObjectMetadata from_statx(const struct statx& sx) {
  ObjectMetadata m;
  if (S_ISDIR(sx.stx_mode)) {
    m.kind = ObjectKind::Directory;
  } else if (S_ISLNK(sx.stx_mode)) {
    m.kind = ObjectKind::Symlink;
  } else if (S_ISREG(sx.stx_mode)) {
    m.kind = ObjectKind::Regular;
  }
  m.key.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  m.key.file_id = sx.stx_ino;
  m.links = sx.stx_nlink;
  m.size = sx.stx_size;
  if (sx.stx_mask & STATX_BTIME) m.created_nanos = to_nanos(sx.stx_btime);
  m.modified_nanos = to_nanos(sx.stx_mtime);
  m.changed_nanos = to_nanos(sx.stx_ctime);
  // Both bits must be present; a file system that reports just one of the two times yields false.
  m.times_reported = (sx.stx_mask & (STATX_MTIME | STATX_CTIME)) == (STATX_MTIME | STATX_CTIME);
  if (sx.stx_mask & STATX_MNT_ID) m.mount_id = sx.stx_mnt_id;
  return m;
}

IoResult<ObjectMetadata> do_statx(int dir, const char* name, int flags) {
  struct statx sx {};
  if (::statx(dir, name, flags, kMask, &sx) != 0) return errno_failure(errno);
  return from_statx(sx);
}

// A link's text into a caller's buffer of PATH_MAX bytes: its length, or -1 with errno set.
ssize_t read_link_into(int dir, const char* name, char (&out)[PATH_MAX]) {
  ssize_t n = ::readlinkat(dir, name, out, sizeof out);
  // readlinkat cuts a long text off without an error, so a completely filled buffer cannot be told
  // from a truncated one and counts as too long. The text carries no terminating NUL; only the
  // returned length bounds it.
  if (n >= 0 && static_cast<std::size_t>(n) >= sizeof out) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return n;
}

IoResult<std::string> read_link_at(int dir, const char* name) {
  char out[PATH_MAX];
  ssize_t n = read_link_into(dir, name, out);
  if (n < 0) return errno_failure(errno);
  return std::string(out, static_cast<std::size_t>(n));
}

// The decimal name of a descriptor in a descriptor folder.
struct FdName {
  // to_chars writes no terminator, so one byte is held back for it. The longest 32-bit int text,
  // -2147483648, has 11 characters and fits.
  explicit FdName(int fd) { *std::to_chars(text, text + sizeof text - 1, fd).ptr = '\0'; }
  char text[16];
};

}  // namespace

IoResult<ObjectMetadata> metadata_of(int fd) {
  // With AT_EMPTY_PATH the empty name stands for the descriptor itself.
  return do_statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

IoResult<ObjectMetadata> metadata_at(int dir, std::string_view name) {
  // A NUL inside the name would end the C string early, and statx would then describe a different,
  // shorter name.
  if (name.empty() || has_nul_byte(name)) return invalid_input("invalid file name");
  std::string n(name);
  return do_statx(dir, n.c_str(), AT_SYMLINK_NOFOLLOW);
}

IoResult<ObjectMetadata> metadata_of_path(std::string_view path, bool follow) {
  if (path.empty() || has_nul_byte(path)) return invalid_input("invalid path");
  std::string p(path);
  return do_statx(AT_FDCWD, p.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

IoResult<bool> exists_nofollow(std::string_view path) {
  if (path.empty() || has_nul_byte(path)) return invalid_input("invalid path");
  char text[PATH_MAX];
  // A path of exactly PATH_MAX bytes is refused too, since the buffer also needs room for the
  // terminator.
  if (path.size() >= sizeof text) return errno_failure(ENAMETOOLONG);
  path.copy(text, path.size());
  text[path.size()] = '\0';
  // The error text is only made for a failure that the caller receives.
  struct statx sx {};
  if (::statx(AT_FDCWD, text, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0) return true;
  // Only ENOENT means absent. Other errors, such as ENOTDIR or EACCES, reach the caller as
  // failures and never as false.
  if (errno == ENOENT) return false;
  return errno_failure(errno);
}

IoResult<std::string> final_path_of(int fd) {
  return read_link_at(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
}

IoResult<std::string> canonical_path(std::string_view path) {
  if (path.empty() || has_nul_byte(path)) return invalid_input("invalid path");
  std::string p(path);
  // O_PATH opens without reading, so a FIFO or device is never opened for I/O here.
  UniqueFd fd(::open(p.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return errno_failure(errno);
  // The link is read while fd is still open; its entry under /proc/self/fd goes away when the
  // descriptor closes.
  return final_path_of(fd.get());
}

ForkMark::ForkMark() {
  void* page = ::mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  // A kernel without this advice makes the call fail. The page is then given back and page_ stays
  // null, which switches holds() to comparing process ids.
  if (::madvise(page, sizeof(pid_t), MADV_WIPEONFORK) != 0) {
    ::munmap(page, sizeof(pid_t));
    return;
  }
  page_ = static_cast<volatile pid_t*>(page);
}

ForkMark::~ForkMark() {
  if (page_) ::munmap(const_cast<pid_t*>(page_), sizeof(pid_t));
}

bool ForkMark::holds() const {
  if (page_) return *page_ != 0;
  return owner_ != 0 && owner_ == ::getpid();
}

void ForkMark::set(pid_t self) {
  owner_ = self;
  if (page_) *page_ = self;
}

void FinalPathReader::refresh() {
  // Reopening is skipped only when a folder is held and this process marked it. If the open below
  // fails, folder_ stays empty and the next refresh tries again.
  if (folder_ && mark_.holds()) return;
  folder_.reset(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  owner_ = ::getpid();
  mark_.set(owner_);
}

IoResult<std::string> FinalPathReader::read(int fd) const {
  if (!folder_) return final_path_of(fd);
  return read_link_at(folder_.get(), FdName(fd).text);
}

FinalPathReader::HeldLink FinalPathReader::hold(int fd) const {
  if (!folder_) return {};
  // O_PATH with O_NOFOLLOW opens the link itself, not the object that it leads to.
  return HeldLink{UniqueFd(::openat(folder_.get(), FdName(fd).text, O_PATH | O_NOFOLLOW | O_CLOEXEC)), owner_};
}

std::optional<bool> FinalPathReader::held_reads(const HeldLink& held, std::string_view expected) const {
  // After a refresh in a forked child owner_ is the child's id, so a link taken by the parent
  // gives nullopt instead of an answer about the parent's descriptor.
  if (!held.link || held.owner != owner_) return std::nullopt;
  char out[PATH_MAX];
  // The empty name makes readlinkat read the very link that the handle was opened on.
  ssize_t n = read_link_into(held.link.get(), "", out);
  // A failed read counts as a mismatch, not as nullopt, so the caller does not go on to try
  // another way.
  return n >= 0 && std::string_view(out, static_cast<std::size_t>(n)) == expected;
}

bool FinalPathReader::reads(int fd, std::string_view expected) const {
  if (!folder_) {
    auto read = final_path_of(fd);
    return read && *read == expected;
  }
  char out[PATH_MAX];
  ssize_t n = read_link_into(folder_.get(), FdName(fd).text, out);
  return n >= 0 && std::string_view(out, static_cast<std::size_t>(n)) == expected;
}

}  // namespace kestrova::fs
