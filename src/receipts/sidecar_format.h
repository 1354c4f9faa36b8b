#pragma once
// Limits and value kinds shared by both readers of a receipt sidecar: the typed reading
// and the validator.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/json.h"

namespace kestrova::receipts {

// Largest sidecar text in bytes. The validator and the bounded read enforce it; the typed
// reading relies on its callers never passing more.
inline constexpr std::size_t kMaxSidecarBytes = 1'048'576;

// 2^53-1: the front end handles versions, revisions and attempt counts as doubles.
inline constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991;

// The value of a JSON number written without sign, fraction or exponent. In a tree read from
// text only such a literal is an unsigned number: 2.0 and 2e0 are floating, -0 is a signed
// integer, so none of them is taken for a count.
inline std::optional<std::uint64_t> unsigned_integer(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

}  // namespace kestrova::receipts
