#pragma once
// Reading a photo back for previews: a bounded read of one allowed file, answered as one
// byte value (never a JSON element per byte).

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "fs/unique_fd.h"

namespace kestrova::snapshots {

inline constexpr std::uint64_t kMaxPreviewBytes = 64ull * 1024 * 1024;

// The photo's bytes: 1 to 64 MiB of an allowed regular file.
Result<std::vector<std::uint8_t>> read_photo_bytes(fs::FsCore& fs, std::string_view path);

// Reads to the end, at most 64 MiB + 1 bytes so that an oversized file shows without being
// read whole; `size_hint` sizes the buffer. Empty or oversized: INVALID_ARGUMENT.
Result<std::vector<std::uint8_t>> read_preview_bytes(const fs::UniqueFd& file, std::uint64_t size_hint);

}  // namespace kestrova::snapshots
