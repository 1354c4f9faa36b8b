/*
 * Takes path texts apart and compares them without asking the file system, so links are not
 * resolved. split_path is the base for the prefix and equality tests, which work on whole
 * components and not on characters.
 */
#include "fs/path_parts.h"

#include <algorithm>

namespace kestrova::fs {

// "/a//b/./c" gives the components a, b, c, with absolute and has_current_ref set.
PathParts split_path(std::string_view text) {
  PathParts parts;
  parts.absolute = !text.empty() && text.front() == '/';
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view component = text.substr(pos, end - pos);
    if (component == "..") {
      // The ".." is flagged but also kept as a component and never resolved, so callers that
      // cannot accept it must test has_parent_ref.
      parts.has_parent_ref = true;
      parts.components.emplace_back(component);
    } else if (component == ".") {
      parts.has_current_ref = true;
    } else if (!component.empty()) {
      parts.components.emplace_back(component);
    }
    // Steps past the separator. After the last component this exceeds the text size, which ends
    // the loop.
    pos = end + 1;
  }
  return parts;
}

bool is_plain_absolute(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  std::size_t pos = 1;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view component = text.substr(pos, end - pos);
    if (component == "." || component == "..") return false;
    pos = end + 1;
  }
  return true;
}

std::string join_absolute(std::span<const std::string> components) {
  if (components.empty()) return "/";
  std::string out;
  for (const auto& c : components) {
    out += '/';
    out += c;
  }
  return out;
}

bool has_component_prefix(const PathParts& path, const PathParts& prefix) {
  if (path.absolute != prefix.absolute) return false;
  // Needed before std::equal, which reads as many components from path as prefix has. "/a/bc" does
  // not lie below "/a/b", because bc and b differ as components.
  if (prefix.components.size() > path.components.size()) return false;
  return std::equal(prefix.components.begin(), prefix.components.end(), path.components.begin());
}

bool has_component_prefix(std::string_view path, std::string_view prefix) {
  return has_component_prefix(split_path(path), split_path(prefix));
}

bool same_path(std::string_view a, std::string_view b) {
  PathParts pa = split_path(a);
  PathParts pb = split_path(b);
  // "/a/b/" and "/a//./b" are the same path, but "/a/../b" and "/b" are not.
  return pa.absolute == pb.absolute && pa.components == pb.components;
}

}  // namespace kestrova::fs

namespace kestrova::fs {

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !has_nul_byte(name);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  // The folder "/" gains no second separator, and an empty folder gives "/name", an absolute path.
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

}  // namespace kestrova::fs
