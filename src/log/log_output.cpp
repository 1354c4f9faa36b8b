#include "log/log_output.h"

#include <unistd.h>

#include <cerrno>

namespace kestrova::log {

std::error_code FdOutput::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= limit_) return flush();
  return {};
}

std::error_code FdOutput::flush() {
  std::size_t done = 0;
  std::error_code failure;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = {errno, std::generic_category()};
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // What could not be written is given up: the next pass prints fresh lines.
  buffer_.clear();
  return failure;
}

}  // namespace kestrova::log
