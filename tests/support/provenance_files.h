#pragma once
// The provenance register as the application loads it: the base file with its journal
// replayed, for tests that look at what a command left on disk.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace kestrova::testing {

// The compact text of the loaded document; none when the base does not exist. A base or
// journal that does not load fails the calling test's assertion through the empty text.
std::optional<std::string> register_text(const std::filesystem::path& base_file);
// The same as a tree; null when the base does not exist.
Json register_json(const std::filesystem::path& base_file);
// Bytes of the base and the journal together.
std::uintmax_t register_bytes(const std::filesystem::path& base_file);

}  // namespace kestrova::testing
