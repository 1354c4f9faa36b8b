#pragma once
// Rules for path texts from the front end, and normalization of paths that may not exist yet.

#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/io_error.h"

namespace kestrova::fs {

// True when the text is nothing but white space (Unicode White_Space), the empty text included.
bool is_blank(std::string_view text);

// Not blank, absolute, no ".." component. The text is returned unchanged (never trimmed).
Result<std::string> validate_absolute_path(std::string_view text);

// The canonical path of the deepest existing ancestor followed by the missing components.
IoResult<std::string> normalize_path_allowing_missing(std::string_view path);

// Moves the last components of the absolute path `current` into `missing` (deepest first)
// until `current` names something that exists. Fails on any error other than "not found".
IoResult<void> climb_to_existing_ancestor(std::vector<std::string>& current, std::vector<std::string>& missing);

}  // namespace kestrova::fs
