/*
 * Wraps the raw open and write calls, turning each failure into a LogIoError that pairs the errno
 * code with a short text.
 */
#include "log/log_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova::log {

LogIoError last_os_error(std::string_view what) {
  // errno is copied before the message string is built, since an allocation could overwrite it.
  int code = errno;
  return {std::error_code(code, std::generic_category()), std::string(what)};
}

LogIoError io_error(std::errc code, std::string_view what) { return {std::make_error_code(code), std::string(what)}; }

IoResult<UniqueFd> open_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error("open log folder"));
  return UniqueFd(fd);
}

IoResult<UniqueFd> open_in(int dir_fd, const std::string& name, int flags) {
  int fd;
  do {
    // The mode 0600 matters only when `flags` contains O_CREAT.
    fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error("open " + name));
  return UniqueFd(fd);
}

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error("write"));
    }
    // A short write drops only what was taken: 4 of 10 bytes written leaves 6 for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kestrova::log
