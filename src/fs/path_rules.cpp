/*
 * Checks path texts and works out where a path that does not fully exist yet would lie.
 * validate_absolute_path looks only at the text, while normalize_path_allowing_missing asks the
 * file system: it climbs to an ancestor that exists, resolves that one and appends the rest again.
 */
#include "fs/path_rules.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fs/messages.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"

namespace kestrova::fs {
namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Decodes UTF-8 one character at a time and stops at the first that is not white space. The bytes
// E3 80 80 give 3, then 0xC0, then 0x3000, the ideographic space, so that text is blank.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t length = 0;
    if (byte < 0x80) {
      c = byte;
      length = 1;
    } else if ((byte & 0xE0) == 0xC0) {
      c = byte & 0x1F;
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      c = byte & 0x0F;
      length = 3;
    } else {
      return false;  // four-byte sequences hold no white space; invalid bytes are not blank
    }
    // A sequence cut off by the end of the text is not blank; the test also keeps the loop below
    // inside the text.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!is_unicode_white_space(c)) return false;
    i += length;
  }
  return true;
}

Result<std::string> validate_absolute_path(std::string_view text) {
  // Tested first, so a text of spaces is reported as empty and not as a relative path.
  if (is_blank(text)) return fail(codes::kInvalidArgument, messages::kPathEmpty);
  PathParts parts = split_path(text);
  if (!parts.absolute) return fail(codes::kInvalidArgument, messages::kPathNotAbsolute);
  if (parts.has_parent_ref) return fail(codes::kInvalidArgument, messages::kPathHasParent);
  return std::string(text);
}

IoResult<void> climb_to_existing_ancestor(std::vector<std::string>& current, std::vector<std::string>& missing) {
  while (true) {
    // A link at the last component is not followed, so a dangling link counts as existing and ends
    // the climb; canonical_path then fails on it instead of its name being treated as missing.
    auto meta = metadata_of_path(join_absolute(current), false);
    if (meta) return {};
    if (!meta.error().is(IoErrorKind::NotFound)) return std::unexpected(meta.error());
    // Not even "/" was found; going on would call back() on an empty vector.
    if (current.empty()) return std::unexpected(meta.error());
    missing.push_back(current.back());
    current.pop_back();
  }
}

IoResult<std::string> normalize_path_allowing_missing(std::string_view path) {
  if (has_nul_byte(path)) return invalid_input("path holds a NUL byte");
  PathParts parts = split_path(path);
  if (!parts.absolute || parts.has_parent_ref) return invalid_input("path is not absolute or holds ..");

  std::vector<std::string> current = parts.components;
  std::vector<std::string> missing;  // deepest first
  TRY(climb_to_existing_ancestor(current, missing));
  auto canonical = canonical_path(join_absolute(current));
  if (!canonical) return canonical;
  std::string out = *canonical;
  // Reversed because the deepest name was stored first. If /data is a link to /mnt/d and /data/x/y
  // has no x yet, missing holds y, x and the result is /mnt/d/x/y.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Only the root already ends with a separator.
    if (out.back() != '/') out += '/';
    out += *it;
  }
  return out;
}

}  // namespace kestrova::fs
