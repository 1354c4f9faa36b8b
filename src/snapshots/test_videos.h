#pragma once
// The video files that stand in for a camera during testing: "test_video" beside the
// executable and in the local application data folder, the local one winning a name.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"

namespace kestrova::snapshots {

inline constexpr std::size_t kMaxTestVideoEntries = 1000;

// name -> path, in byte order of the names.
using TestVideoMap = std::map<std::string, std::string>;

// True for "mp4", "mov", "webm" and "m4v" in any ASCII letter case.
bool is_video_extension(std::string_view extension);

// Creates the local folder when missing, then lists the resource folder (when known) and
// the local folder. Folders that are links or cannot be listed are skipped.
Result<TestVideoMap> list_test_videos(const std::optional<std::filesystem::path>& local_data,
                                      const std::optional<std::filesystem::path>& resources);

// One {"name","path"} object per entry, in name order.
Json test_video_rows(const TestVideoMap& videos);

}  // namespace kestrova::snapshots
