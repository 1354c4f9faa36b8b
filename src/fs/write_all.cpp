/*
 * Shrinks the view by what each write took until none is left; after an error, earlier bytes may
 * already be out.
 */
#include "fs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace kestrova::fs {

IoStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kestrova::fs
