#pragma once
// Sidecar paths: a photo's path with ".json" appended, checked against the allowed folders
// before any file is touched.

#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kSidecarNotAllowed = "該收據不在允許的儲存範圍內";
inline constexpr std::string_view kSidecarMustBeJson = "收據資料必須使用 JSON 檔案";
}  // namespace messages

// The last component of a path ("/" and "" have none).
std::optional<std::string> path_file_name(std::string_view path);
// The path without its last component; none when nothing is left above it.
std::optional<std::string> path_parent(std::string_view path);

// The text after the last dot of a file name; a name whose only dot is its first byte
// (".json") has none, and neither has "..".
std::optional<std::string_view> file_extension(std::string_view name);
// True when the path's file name has the extension "json", byte for byte.
bool has_json_extension(std::string_view path);

// validate_absolute_path, then the allowed folders (DIRECTORY_NOT_ALLOWED), then the
// "json" extension (INVALID_ARGUMENT). Gives the path as validate_absolute_path gives it.
Result<std::string> check_receipt_sidecar_path(fs::FsCore& fs, std::string_view path);

}  // namespace kestrova::receipts
