#pragma once
// Path rules of the provenance register: the source folders and the sidecars expected in them.

#include <string_view>

namespace kestrova::snapshots {

inline constexpr std::size_t kMaxRegisterPathBytes = 4096;

// Valid UTF-8, at most 4096 bytes, absolute, no NUL byte, and no "." or ".." component when
// split at both "/" and "\". Empty components are allowed.
bool is_safe_absolute_path(std::string_view path);

// The sidecar path is safe, its file name is valid UTF-8, longer than 5 bytes and ends in
// ".json", and joining the folder path with that name gives exactly the sidecar path's bytes.
bool is_expected_sidecar_path(std::string_view sidecar, std::string_view folder);

}  // namespace kestrova::snapshots
