#pragma once
// Semantic versions (semver 2.0.0) as the update manifest and the build write them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is dropped
};

// "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]" exactly: no leading zeros, no "v", no spaces.
std::optional<Version> parse_version(std::string_view text);

// Precedence order: build metadata ignored, a pre-release sorts before its release.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace kestrova::update
