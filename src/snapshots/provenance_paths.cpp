/*
 * Judges paths by their bytes: one check for whether a path may stand in the register, and a
 * stricter one, built on it, for whether a sidecar sits directly in its folder.
 */
#include "snapshots/provenance_paths.h"

#include <string>

#include "fs/path_parts.h"
#include "core/utf8.h"

namespace kestrova::snapshots {
namespace {

bool is_utf8(std::string_view text) { return utf16_length_if_well_formed(text).has_value(); }

}  // namespace

bool is_safe_absolute_path(std::string_view path) {
  if (path.size() > kMaxRegisterPathBytes || path.empty() || path.front() != '/' || fs::has_nul_byte(path) ||
      !is_utf8(path)) {
    return false;
  }
  std::size_t start = 0;
  // `<=` gives a trailing separator its empty last component: for "/a/" `start` reaches 3, the
  // size, and then 4 ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_expected_sidecar_path(std::string_view sidecar, std::string_view folder) {
  if (!is_safe_absolute_path(sidecar)) return false;
  std::string_view name = sidecar.substr(sidecar.rfind('/') + 1);
  if (name.size() <= 5 || !name.ends_with(".json") || !is_utf8(name)) return false;
  return !folder.empty() && fs::join_path(folder, name) == sidecar;
}

}  // namespace kestrova::snapshots
