/*
 * Appends serialized events to the numbered part files of one log session. `open` prepares the
 * folder, picks a part number and creates the file; `append` then builds each line in a reused
 * buffer, calls `rotate` when the part is full or the day has changed, and writes. The byte count
 * and the day always change together with the open part, so `append` decides from memory without
 * asking the file system.
 */
#include "log/session_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/handle_open.h"
#include "fs/write_all.h"
#include "log/log_line.h"
#include "log/log_retention.h"

namespace kestrova::log {
namespace {

constexpr std::uint64_t kDayMs = 86400000;

fs::IoResult<fs::UniqueFd> create_part(int dir_fd, std::string_view session_id, std::uint64_t part) {
  // O_EXCL makes an existing name an error, so a part that is already there is neither truncated
  // nor continued.
  return fs::open_file_at(dir_fd, part_file_name(session_id, part), O_WRONLY | O_CREAT | O_EXCL, kLogFileMode);
}

}  // namespace

fs::IoResult<SessionWriter> SessionWriter::open(const LogFolder& folder, std::string session_id, const LogLimits& limits,
                                                std::uint64_t minimum_part, const LogClock& clock) {
  auto dir = TRY(create_log_folder(folder));
  TRY(enforce_log_retention(dir.get(), clock.unix_ms(), limits, std::nullopt));
  auto listing = TRY(list_log_folder(dir.get()));
  const std::string prefix = std::string(kSessionPrefix) + session_id + "-";
  std::optional<std::uint64_t> highest;
  for (const auto& entry : listing) {
    if (auto number = parse_part_number(prefix, entry.name)) highest = std::max(highest.value_or(0), *number);
  }
  std::uint64_t part = minimum_part;
  // With parts 3 and 7 present, a minimum of 5 gives 8 and a minimum of 10 gives 10. A part
  // numbered UINT64_MAX is passed over because adding one would wrap to 0.
  if (highest && *highest != UINT64_MAX) part = std::max(part, *highest + 1);

  auto file = TRY(create_part(dir.get(), session_id, part));

  SessionWriter writer;
  writer.path_ = folder.path;
  writer.directory_ = std::move(dir);
  writer.session_id_ = std::move(session_id);
  writer.limits_ = limits;
  writer.clock_ = clock;
  writer.part_ = part;
  writer.file_ = std::move(file);
  writer.day_ = clock.unix_ms() / kDayMs;
  writer.pid_ = static_cast<std::uint32_t>(::getpid());
  writer.line_.reserve(128);
  return writer;
}

std::filesystem::path SessionWriter::part_path() const { return path_ / part_name(); }

fs::IoStatus SessionWriter::rotate(std::uint64_t time_ms) {
  day_ = time_ms / kDayMs;
  ++part_;
  auto file = TRY(create_part(directory_.get(), session_id_, part_));
  file_ = std::move(file);
  bytes_written_ = 0;
  return enforce_log_retention(directory_.get(), clock_.unix_ms(), limits_, part_name());
}

fs::IoStatus SessionWriter::append(std::uint64_t time_ms, const Event& event, std::string_view source) {
  line_.clear();
  serialize_log_line(line_, time_ms, source, session_id_, pid_, event);
  line_.push_back('\n');
  const std::uint64_t length = line_.size();
  // Tested before rotation, since not even an empty part could hold such a line. A line of exactly
  // the limit passes.
  if (length > limits_.maxFileBytes) return fs::invalid_input("diagnostic event too large");

  // With a limit of 10485760 and 10485700 bytes written, a 60-byte line still fits exactly, while
  // a 61-byte line rotates.
  const bool too_full = bytes_written_ + length > limits_.maxFileBytes;
  // An empty part is not rotated for its day, which would leave an empty file behind.
  const bool new_day = bytes_written_ > 0 && time_ms / kDayMs != day_;
  if (too_full || new_day) {
    TRY(rotate(time_ms));
  }
  TRY(fs::write_all(file_.get(), line_));
  bytes_written_ += length;
  // A one-off long line must not keep its buffer for the life of the session.
  if (line_.capacity() > 65536) std::string().swap(line_);
  return {};
}

fs::IoStatus SessionWriter::sync() {
  if (::fdatasync(file_.get()) != 0) return fs::errno_failure(errno);
  return {};
}

}  // namespace kestrova::log
