/*
 * Splits paths into a name, parent or extension, and checks a sidecar path before use. The folder
 * and extension checks judge the validated path, which is also the one returned.
 */
#include "receipts/sidecar_path.h"

#include "fs/path_parts.h"
#include "fs/path_rules.h"

namespace kestrova::receipts {

std::optional<std::string> path_file_name(std::string_view path) {
  fs::PathParts parts = fs::split_path(path);
  if (parts.components.empty()) return std::nullopt;
  return parts.components.back();
}

// A relative path gives none, however many components it has.
std::optional<std::string> path_parent(std::string_view path) {
  fs::PathParts parts = fs::split_path(path);
  if (!parts.absolute || parts.components.empty()) return std::nullopt;
  parts.components.pop_back();
  return fs::join_absolute(parts.components);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // "a.b.json" gives "json", and "photo." gives an empty extension rather than none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool has_json_extension(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return false;
  auto extension = file_extension(*name);
  return extension && *extension == "json";
}

// A path outside the allowed folders fails as such whatever its extension, because that check
// comes first.
Result<std::string> check_receipt_sidecar_path(fs::FsCore& fs, std::string_view path) {
  auto checked = fs::validate_absolute_path(path);
  if (!checked) return checked;
  if (!fs.is_allowed(*checked)) return fail(codes::kDirectoryNotAllowed, messages::kSidecarNotAllowed);
  if (!has_json_extension(*checked)) return fail(codes::kInvalidArgument, messages::kSidecarMustBeJson);
  return checked;
}

}  // namespace kestrova::receipts
