#pragma once
// The open part file of this process's log session: appending lines, rotating by size
// and UTC day, and flushing on request. Owned by the writer thread alone.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "log/event.h"
#include "log/log_clock.h"
#include "fs/io_error.h"
#include "fs/unique_fd.h"
#include "log/log_folder.h"
#include "log/session_files.h"

namespace kestrova::log {

class SessionWriter {
 public:
  // Creates the folder, runs retention and creates a new part numbered above every part
  // of this session and at least `minimum_part`.
  static fs::IoResult<SessionWriter> open(const LogFolder& folder, std::string session_id, const LogLimits& limits,
                                          std::uint64_t minimum_part, const LogClock& clock);

  // Writes one line (no filtering), rotating first when the line would not fit the part
  // or its UTC day differs from the part's.
  fs::IoStatus append(std::uint64_t time_ms, const Event& event, std::string_view source);

  // Flushes the part file to the disk.
  fs::IoStatus sync();

  std::filesystem::path part_path() const;
  std::string part_name() const { return part_file_name(session_id_, part_); }
  std::uint64_t part() const { return part_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  int directory_fd() const { return directory_.get(); }

 private:
  SessionWriter() = default;
  fs::IoStatus rotate(std::uint64_t time_ms);

  std::filesystem::path path_;
  fs::UniqueFd directory_;
  std::string session_id_;
  LogLimits limits_;
  LogClock clock_;
  std::uint64_t part_ = 0;
  fs::UniqueFd file_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t day_ = 0;
  std::uint32_t pid_ = 0;  // the writing process; the writer thread never outlives a fork
  std::string line_;
};

}  // namespace kestrova::log
