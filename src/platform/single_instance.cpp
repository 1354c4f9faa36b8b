#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/desktop_folders.h"

namespace kestrova::platform {

std::expected<InstanceLock, InstanceLock::Failure> InstanceLock::acquire(const std::filesystem::path& file,
                                                                         int* error_number) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return std::unexpected(Failure::Unavailable);
  }
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;  // l_start = l_len = 0: the whole file
  if (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
    int lock_error = errno;
    ::close(fd);
    if (lock_error == EAGAIN || lock_error == EACCES) return std::unexpected(Failure::HeldElsewhere);
    if (error_number) *error_number = lock_error;
    return std::unexpected(Failure::Unavailable);
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path instance_lock_path(const std::string& identifier) {
  if (auto runtime = runtime_folder()) return *runtime / (identifier + ".instance.lock");
  auto local = local_app_data_folder(identifier);
  if (!local) return {};
  std::error_code error;
  if (std::filesystem::create_directories(*local, error)) {
    std::filesystem::permissions(*local, std::filesystem::perms::owner_all, error);
  }
  return *local / "instance.lock";
}

}  // namespace kestrova::platform
