#pragma once
// Removing old photos and their sidecars from one folder. The folder is opened once by
// handle and everything is examined and removed relative to it: links and other non-regular
// entries are never followed or removed, and the folder must still be the one at its path
// at the end.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"
#include "fs/fs_core.h"

namespace kestrova::snapshots {

struct PhotoCleanupResult {
  std::uint64_t eligible = 0;  // photos old enough to remove
  std::uint64_t removed = 0;   // photos removed (0 in a dry run)
  // Copies of the store at `snapshot_root` that the removed sidecars named; not answered.
  std::set<std::string> namedCopies;
};

// {"eligible","removed"} in that order.
Json photo_cleanup_json(const PhotoCleanupResult& result);

// The age in seconds: days x 86400 in unsigned 32-bit arithmetic that saturates.
std::uint32_t cleanup_age_seconds(std::uint32_t days);

// True for "jpg", "jpeg", "png" and "heic" in any ASCII letter case.
bool is_photo_extension(std::string_view extension);

// `folder` must be an allowed folder; a photo is eligible when its last write is strictly
// earlier than `now` minus the age.
Result<PhotoCleanupResult> clean_old_photos(fs::FsCore& fs, std::string_view folder, std::uint32_t days, bool dry_run,
                                            std::chrono::system_clock::time_point now, std::string_view snapshot_root);

}  // namespace kestrova::snapshots
