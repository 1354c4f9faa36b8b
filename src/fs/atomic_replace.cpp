/*
 * Publishes new file content under a name in an open folder without writing to the existing file.
 * replace_impl creates a temporary file, writes and flushes it, renames it over the target, then
 * checks that the name leads to the file just written and flushes the folder. A TempFile owns the
 * temporary name and removes it when dropped, so an early return cleans up after itself. The
 * moment of publishing divides the errors: before it they are Failed, after it
 * PublishedUnconfirmed.
 */
#include "fs/atomic_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "core/text.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "fs/write_all.h"

namespace kestrova::fs {
namespace {

IoStatus flush(int fd) {
  if (::fsync(fd) != 0) return errno_failure(errno);
  return {};
}

void notify(const ReplaceStepHook& hook, ReplaceStep step) {
  if (hook) hook(step);
}

ReplaceResult failed(IoError error) { return {ReplaceOutcome::Failed, std::move(error)}; }
ReplaceResult unconfirmed(IoError error) { return {ReplaceOutcome::PublishedUnconfirmed, std::move(error)}; }

// The content is flushed before the rename, so that after a crash the target name does not lead to
// a file whose bytes never reached the disk. The hook runs only after a step has succeeded.
ReplaceResult replace_impl(int dir, std::string_view name, std::string_view bytes, bool replace,
                           std::optional<ProtectedDirectories::Locked> table, const ReplaceStepHook& hook) {
  if (!is_single_name(name)) return failed(invalid_input("target is not a plain file name").error());
  auto temp = create_temp_file(dir);
  if (!temp) return failed(temp.error());
  if (table) {
    if (auto ok = check_regular_single_link_file(std::move(*table), temp->fd()); !ok) return failed(ok.error());
  }
  notify(hook, ReplaceStep::TempCreated);
  if (auto ok = write_all(temp->fd(), bytes); !ok) return failed(ok.error());
  notify(hook, ReplaceStep::Written);
  if (auto ok = flush(temp->fd()); !ok) return failed(ok.error());
  notify(hook, ReplaceStep::Flushed);
  if (auto ok = rename_in_dir(*temp, name, replace); !ok) return failed(ok.error());
  notify(hook, ReplaceStep::Published);

  // From here on the target name has changed, so errors can no longer be reported as Failed.
  if (auto ok = flush(temp->fd()); !ok) return unconfirmed(ok.error());
  auto published = metadata_at(dir, name);
  auto written = metadata_of(temp->fd());
  if (!published) return unconfirmed(published.error());
  if (!written) return unconfirmed(written.error());
  // One key comes from the name and the other from the open descriptor. They differ when another
  // writer replaced the target after our rename.
  if (published->key != written->key) {
    return unconfirmed(IoError{IoErrorKind::InvalidData, 0, "target was replaced before it was confirmed"});
  }
  notify(hook, ReplaceStep::Confirmed);
  // Does nothing after a plain rename; after the hard-link fallback it removes the second name.
  // The folder flush comes last so that it covers both the new entry and this removal.
  if (auto ok = remove_temp_name(*temp); !ok) return unconfirmed(ok.error());
  if (auto ok = flush(dir); !ok) return unconfirmed(ok.error());
  notify(hook, ReplaceStep::FolderFlushed);
  return {ReplaceOutcome::Committed, std::nullopt};
}

}  // namespace

// Reversing the bytes puts the first random byte into the last two digits: if it is 0x2a, the name
// ends in "2a".
std::string random_temp_name() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  // Little-endian number written most significant digit first.
  std::reverse(bytes.begin(), bytes.end());
  return ".tmp-" + hex_string(bytes);
}

// The moved-from object gives up the name; otherwise its destructor would delete the file the new
// object still uses.
TempFile::TempFile(TempFile&& other) noexcept
    : dir_(other.dir_), name_(std::move(other.name_)), fd_(std::move(other.fd_)), name_present_(other.name_present_) {
  other.name_present_ = false;
}

TempFile::~TempFile() {
  if (name_present_) ::unlinkat(dir_, name_.c_str(), 0);
}

// O_EXCL makes creation fail on an existing name, a symbolic link included, so an existing file is
// never opened. After 16 collisions the result is the already-exists error.
IoResult<TempFile> create_temp_file(int dir) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = random_temp_name();
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return TempFile(dir, std::move(name), std::move(fd));
    if (errno != EEXIST) return errno_failure(errno);
  }
  return errno_failure(EEXIST);
}

IoResult<TempFile> create_named_temp_file(int dir, std::string_view name) {
  if (!is_single_name(name)) return invalid_input("temporary name is not a plain file name");
  std::string owned(name);
  UniqueFd fd(::openat(dir, owned.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errno_failure(errno);
  return TempFile(dir, std::move(owned), std::move(fd));
}

IoStatus rename_in_dir(TempFile& temp, std::string_view target, bool replace) {
  if (!is_single_name(target)) return invalid_input("target is not a plain file name");
  std::string t(target);
  if (replace) {
    if (::renameat(temp.dir_, temp.name_.c_str(), temp.dir_, t.c_str()) != 0) return errno_failure(errno);
    temp.name_present_ = false;
    return {};
  }
  if (::renameat2(temp.dir_, temp.name_.c_str(), temp.dir_, t.c_str(), RENAME_NOREPLACE) == 0) {
    temp.name_present_ = false;
    return {};
  }
  // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno_failure(errno);
  // The link leaves the temporary name in place, so name_present_ stays true and the file has two
  // links until remove_temp_name or the destructor removes one.
  if (::linkat(temp.dir_, temp.name_.c_str(), temp.dir_, t.c_str(), 0) != 0) return errno_failure(errno);
  return {};
}

// Clearing the flag also keeps the destructor from later unlinking another file that took the same
// name.
IoStatus remove_temp_name(TempFile& temp) {
  if (!temp.name_present_) return {};
  if (::unlinkat(temp.dir_, temp.name_.c_str(), 0) != 0 && errno != ENOENT) return errno_failure(errno);
  temp.name_present_ = false;
  return {};
}

ReplaceResult replace_file_in_dir(int dir, std::string_view name, std::string_view bytes, bool replace,
                                  const ReplaceStepHook& hook) {
  return replace_impl(dir, name, bytes, replace, std::nullopt, hook);
}

ReplaceResult replace_control_file(int dir, std::string_view name, std::string_view bytes, bool replace,
                                   std::optional<ProtectedDirectories::Locked> table, const ReplaceStepHook& hook) {
  return replace_impl(dir, name, bytes, replace, std::move(table), hook);
}

}  // namespace kestrova::fs
