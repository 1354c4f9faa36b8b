/*
 * Takes an exclusive lock on a file without waiting, and picks where that file lives. The lock
 * belongs to the open file description, so it lasts while the returned InstanceLock keeps its
 * descriptor open, and the kernel drops it when the process ends. A lock file left on disk
 * therefore does not mean that the lock is held.
 */
#include "platform/single_instance.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/app_folders.h"
#include "fs/ofd_lock.h"

namespace kestrova::platform {

std::expected<InstanceLock, InstanceLock::Failure> InstanceLock::acquire(const std::filesystem::path& file,
                                                                         int* error_number) {
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor and holding the lock
  // on; O_NOFOLLOW refuses a symbolic link as the file itself.
  fs::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) {
    if (error_number) *error_number = errno;
    return std::unexpected(Failure::Unavailable);
  }
  auto taken = fs::OfdLock::try_lock_exclusive(fd.get());
  if (!taken) {
    if (error_number) *error_number = taken.error().os_code;
    return std::unexpected(Failure::Unavailable);
  }
  if (!*taken) return std::unexpected(Failure::HeldElsewhere);
  return InstanceLock(std::move(fd));
}

std::filesystem::path instance_lock_path() {
  // A runtime folder that is named but missing (a stale variable) is no place for the lock.
  std::error_code missing;
  if (auto runtime = runtime_folder(); runtime && std::filesystem::is_directory(*runtime, missing)) {
    return *runtime / (std::string(kAppIdentifier) + ".instance.lock");
  }
  auto local = local_application_data_folder();
  if (!local) return {};
  std::error_code error;
  // True only when a folder was made, so the permissions of an existing one are left alone.
  if (std::filesystem::create_directories(*local, error)) {
    std::filesystem::permissions(*local, std::filesystem::perms::owner_all, error);
  }
  return *local / "instance.lock";
}

}  // namespace kestrova::platform
