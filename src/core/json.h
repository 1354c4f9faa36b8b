#pragma once
// JSON types of the back end. Written documents and answers keep insertion order.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace kestrova {

using Json = nlohmann::ordered_json;

// The value of a JSON number written without sign, fraction or exponent. In a tree read from
// text only such a literal is an unsigned number: 2.0 and 2e0 are floating, -0 is a signed
// integer, so none of them is taken for a count.
inline std::optional<std::uint64_t> unsigned_integer(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

}  // namespace kestrova
