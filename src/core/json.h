#pragma once
// JSON types of the back end. Written documents and answers keep insertion order.

#include <nlohmann/json.hpp>

namespace kestrova {
using Json = nlohmann::ordered_json;
}  // namespace kestrova
