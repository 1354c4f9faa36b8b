/*
 * Swaps a program file for new bytes through a temporary file in the same folder. Each step before
 * the rename returns its error text and leaves the old file in place. The folder handle opened at
 * the start serves the check, the temporary file and the rename, so all three act on one folder
 * even if its path changes meanwhile.
 */
#include "update/executable_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/atomic_replace.h"
#include "fs/unique_fd.h"
#include "fs/write_all.h"

namespace kestrova::update {
namespace {

std::string errno_text(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }
std::string io_text(const char* step, const fs::IoError& error) { return std::string(step) + ": " + error.text; }

}  // namespace

std::string replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  // A bare name such as "app" has an empty parent, which stands for the current folder.
  std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  std::string name = target.filename().string();
  if (name.empty()) return "no file name";

  fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno_text("open folder", errno);
  struct stat old {};
  // Links are not followed, so a symbolic link fails the regular-file test below instead of being
  // replaced.
  if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno_text("stat target", errno);
  if (!S_ISREG(old.st_mode)) return "target is not a regular file";

  // A temporary file that is dropped before the rename takes its name with it.
  auto temp = fs::create_temp_file(dir.get());
  if (!temp) return io_text("create temporary file", temp.error());
  // Masking keeps only the permission bits: mode 0100755 gives 0755, and set-user-ID is dropped.
  if (::fchmod(temp->fd(), old.st_mode & 0777) != 0) return errno_text("set permissions", errno);
  if (auto written = fs::write_all(temp->fd(), bytes); !written) return io_text("write", written.error());
  // Flushed before the rename, or a crash could leave the name pointing at incomplete contents.
  if (::fsync(temp->fd()) != 0) return errno_text("flush", errno);
  if (auto renamed = fs::rename_in_dir(*temp, name, /*replace=*/true); !renamed) {
    return io_text("rename", renamed.error());
  }
  // The new program is in place; a failed folder flush only weakens its durability.
  ::fsync(dir.get());
  return {};
}

}  // namespace kestrova::update
