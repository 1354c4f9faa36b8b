#pragma once
// Lexical view of a path text: root, normal components, and the markers that the layer
// refuses. Repeated separators and "." components name nothing and are dropped, as the
// kernel does.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::fs {

struct PathParts {
  bool absolute = false;
  std::vector<std::string> components;  // normal components in order
  bool has_parent_ref = false;          // a ".." component
  bool has_current_ref = false;         // a "." component
};

PathParts split_path(std::string_view text);

// "/" followed by the components joined with "/"; "/" alone for none.
std::string join_absolute(std::span<const std::string> components);
// A folder path and a name (or relative path) below it, with one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);

// Component-wise prefix test, equality included; byte-exact per component.
bool has_component_prefix(const PathParts& path, const PathParts& prefix);
bool has_component_prefix(std::string_view path, std::string_view prefix);

// The same components (and both absolute or both relative).
bool same_path(std::string_view a, std::string_view b);

// Absolute, with no "." or ".." component: the text names what split_path and join_absolute
// would name. Checked without splitting it.
bool is_plain_absolute(std::string_view text);

// True when the text holds a NUL byte, which no system call can carry.
inline bool has_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace kestrova::fs

namespace kestrova::fs {

// One normal component: non-empty, no separator, not "." or "..", no NUL byte.
bool is_single_name(std::string_view name);

}  // namespace kestrova::fs
