#pragma once
// Precedence of semantic versions (semver 2.0.0), as parsed by parse_semantic_version.

#include <compare>

#include "app/app_context.h"

namespace kestrova::update {

// Build metadata is ignored; a pre-release sorts before its release; pre-release
// identifiers compare numerically when both are numbers, else as ASCII, and a numeric one
// sorts first.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kestrova::update
