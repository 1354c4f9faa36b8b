#pragma once
// Limits and value kinds shared by both readers of a receipt sidecar: the typed reading
// and the validator.

#include <cstddef>
#include <cstdint>

#include "core/json.h"

namespace kestrova::receipts {

// Largest sidecar text in bytes. The validator and the bounded read enforce it; the typed
// reading relies on its callers never passing more.
inline constexpr std::size_t kMaxSidecarBytes = 1'048'576;

// 2^53-1: the front end handles versions, revisions and attempt counts as doubles.
inline constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991;

}  // namespace kestrova::receipts
