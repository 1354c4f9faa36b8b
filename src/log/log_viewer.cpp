/*
 * Prints what a session's part files have gained since the last pass, either as raw bytes or as
 * rendered records. Each pass lists the parts anew, sorts them by name, passes over those before
 * the current one and reads on from the saved offset. Bytes are cut into lines, and a line without
 * its line feed waits in ViewerState until a later piece completes it. The caller must therefore
 * hand in the same state for the same session, and a fresh one for another session.
 */
#include "log/log_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "log/display_record.h"
#include "fs/unique_fd.h"
#include "log/log_folder.h"
#include "log/session_files.h"

namespace kestrova::log {
namespace {

constexpr std::size_t kReadPieceBytes = 16384;
constexpr std::uint64_t kMaxBytesPerPartPerPass = 10 * 1024 * 1024;

constexpr std::string_view kIncompleteAtRotation = "incomplete record at rotation skipped";
constexpr std::string_view kMalformedRecord = "malformed record skipped";
constexpr std::string_view kOversizedRecord = "oversized record skipped";

std::error_code last_error() { return {errno, std::generic_category()}; }

// A line that cannot be read as a record is no error: it costs a warning and reading goes on. Only
// a failed output gets back to the caller through that path.
std::error_code handle_line(const std::string& line, const RenderOptions& options, LogOutput& output) {
  auto record = read_display_record(line);
  if (!record) return print_viewer_warning(kMalformedRecord, options.colour, output);
  return render_display_record(*record, options, output);
}

// Cuts a piece into lines, completing the pending line first.
std::error_code consume_piece(std::string_view piece, ViewerState& state, const RenderOptions& options,
                              LogOutput& output) {
  while (!piece.empty()) {
    const std::size_t feed = piece.find('\n');
    const std::string_view run = piece.substr(0, feed);
    if (!state.skipping && !run.empty()) {
      // `pending` never grows past the limit, so this cannot wrap below zero. With 16380 bytes
      // pending the room is 4: a run of 4 is kept, a run of 5 makes the line oversized.
      const std::size_t room = kMaxDisplayLineBytes - state.pending.size();
      if (run.size() <= room) {
        state.pending.append(run);
      } else {
        state.pending.clear();
        // Stays set across pieces and passes until the line feed comes, so one long line gives one
        // warning.
        state.skipping = true;
        if (auto e = print_viewer_warning(kOversizedRecord, options.colour, output)) return e;
      }
    }
    // The line is not complete yet; what was gathered stays in the state for the next piece.
    if (feed == std::string_view::npos) break;
    if (!state.skipping && !state.pending.empty()) {
      if (auto e = handle_line(state.pending, options, output)) return e;
    }
    state.pending.clear();
    state.skipping = false;
    piece.remove_prefix(feed + 1);
  }
  return {};
}

std::vector<SessionPart> list_session_parts(const std::filesystem::path& directory, std::string_view session_id,
                                            std::error_code& error) {
  std::string prefix(kSessionPrefix);
  prefix += session_id;
  // The closing "-" ends the id, so that session "12" does not take the files of "123".
  prefix += "-";
  std::vector<SessionPart> parts;
  std::filesystem::directory_iterator it(directory, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (auto part = session_part_entry(prefix, *it)) parts.push_back(std::move(*part));
  }
  // render_runtime_log compares names with the same `<` to tell which parts it has passed, so both
  // must keep one order.
  std::sort(parts.begin(), parts.end(), [](const SessionPart& a, const SessionPart& b) { return a.name < b.name; });
  return parts;
}

// Reads on from the saved offset. A part that vanished or is not a regular file is left
// alone.
std::error_code read_part(const SessionPart& part, ViewerState& state, const RenderOptions& options,
                          LogOutput& output) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the fstat below then turns away;
  // O_NOFOLLOW refuses a symbolic link put in place since the listing.
  fs::UniqueFd file(::open(part.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return errno == ENOENT ? std::error_code() : last_error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return {};
  if (::lseek(file.get(), static_cast<off_t>(state.offset), SEEK_SET) < 0) return last_error();

  char buffer[kReadPieceBytes];
  std::uint64_t read_this_pass = 0;
  while (read_this_pass < kMaxBytesPerPartPerPass) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, kMaxBytesPerPartPerPass - read_this_pass));
    ssize_t n = ::read(file.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    read_this_pass += count;
    // Counted before the output, so a pass after a failed write does not print this piece a second
    // time.
    state.offset += count;
    std::string_view piece(buffer, count);
    if (options.raw) {
      if (auto e = output.write(piece)) return e;
    } else if (auto e = consume_piece(piece, state, options, output)) {
      return e;
    }
  }
  return {};
}

}  // namespace

std::optional<SessionPart> session_part_entry(std::string_view prefix, const std::filesystem::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  if (!name.starts_with(prefix) || !is_session_part_name(name)) return std::nullopt;
  std::error_code error;
  auto status = entry.symlink_status(error);
  // Other special files still pass here; read_part drops them once they are open.
  if (error || std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) return std::nullopt;
  return SessionPart{std::move(name), entry.path()};
}

std::error_code render_runtime_log(const std::filesystem::path& directory, std::string_view session_id,
                                   ViewerState& state, LogOutput& output, const RenderOptions& options) {
  std::error_code error;
  std::vector<SessionPart> parts = list_session_parts(directory, session_id, error);
  if (error) return error;

  for (const SessionPart& part : parts) {
    if (state.current_part && part.name < *state.current_part) continue;  // read before
    if (!state.current_part || part.name != *state.current_part) {
      // The rest of a pending line cannot come from another part, so it must not be joined to the
      // new one's first line. An oversized line has left `pending` empty and had its warning
      // already.
      if (!options.raw && !state.pending.empty()) {
        if (auto e = print_viewer_warning(kIncompleteAtRotation, options.colour, output)) return e;
      }
      state.pending.clear();
      state.skipping = false;
      state.current_part = part.name;
      state.offset = 0;
    }
    if (auto e = read_part(part, state, options, output)) return e;
  }
  return output.flush();
}

}  // namespace kestrova::log
