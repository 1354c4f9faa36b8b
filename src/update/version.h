#pragma once
// Semantic versions (semver 2.0.0): the program's own and those an update manifest offers.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence. Build metadata is ignored; a pre-release sorts before its release; pre-release
// identifiers compare numerically when both are numbers, else as ASCII, and a numeric one
// sorts first.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kestrova::update
