#pragma once
// The io error of the log's files and the few raw calls the writer needs. The log keeps
// these apart from the file layer so that it can start before any protected folder exists.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "log/file_lock.h"

namespace kestrova::log {

struct LogIoError {
  std::error_code code;
  std::string message;
};

template <class T = void>
using IoResult = std::expected<T, LogIoError>;

// The error of the last failed call (errno), named after `what`.
LogIoError last_os_error(std::string_view what);
LogIoError io_error(std::errc code, std::string_view what);

// Opens a folder by path (close-on-exec).
IoResult<UniqueFd> open_directory(const std::string& path);

// Opens `name` inside the folder without following a link at the name (close-on-exec,
// non-blocking so that a FIFO cannot hang the writer). New files get mode 0600.
IoResult<UniqueFd> open_in(int dir_fd, const std::string& name, int flags);

// Writes every byte, retrying short writes and interruptions.
IoResult<void> write_all(int fd, std::string_view bytes);

}  // namespace kestrova::log
