#pragma once
// Replacing a program file in one step: the new bytes go to a temporary file beside it with
// the old file's permission bits, are flushed, and take its name by rename. The old file is
// untouched until the rename, and a running copy keeps its own inode.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::update {

// Empty on success, else what failed. The target must be an existing regular file.
std::string replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kestrova::update
