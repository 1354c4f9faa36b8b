#pragma once
// Incremental reading of one session's part files: each call prints what was appended
// since the previous one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "log/log_output.h"
#include "log/record_render.h"

namespace kestrova::log {

// Longest line the window reads; one byte more makes it oversized.
inline constexpr std::size_t kMaxDisplayLineBytes = 16384;

// Where the window stands in the followed session; kept from one pass to the next.
struct ViewerState {
  std::string pending;                  // start of a line whose line feed has not come yet
  std::optional<std::string> current_part;  // file name of the part being read
  std::uint64_t offset = 0;             // bytes of the current part consumed
  bool skipping = false;                // discarding the rest of an oversized line
};

struct SessionPart {
  std::string name;
  std::filesystem::path path;
};

// The entry's name and path when it is a part file of the session named by `prefix`
// ("session-" + id + "-"): not a folder, not a symbolic link.
std::optional<SessionPart> session_part_entry(std::string_view prefix, const std::filesystem::directory_entry& entry);

// One pass over the session's part files in name order, at most 10 MiB of each; flushes
// the output at the end. Fails on the first error of listing, opening (other than a
// vanished part), seeking, reading or writing.
std::error_code render_runtime_log(const std::filesystem::path& directory, std::string_view session_id,
                                   ViewerState& state, LogOutput& output, const RenderOptions& options);

}  // namespace kestrova::log
