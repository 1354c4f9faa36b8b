#include "log/log_output.h"

#include "fs/write_all.h"

namespace kestrova::log {

std::error_code FdOutput::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= limit_) return flush();
  return {};
}

std::error_code FdOutput::flush() {
  std::error_code failure;
  if (auto written = fs::write_all(fd_, buffer_); !written) failure = {written.error().os_code, std::generic_category()};
  // What could not be written is given up: the next pass prints fresh lines.
  buffer_.clear();
  return failure;
}

}  // namespace kestrova::log
