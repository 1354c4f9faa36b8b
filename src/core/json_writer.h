#pragma once
// The one writer of call messages and answers (headless host, window, in-process tests):
// compact JSON with binary values in the tagged byte form the strict reader takes back.

#include <string>

#include "core/json.h"

namespace kestrova {

// Appends the compact JSON text of `value` to `out`, a binary value as {"$bytes":"<base64>"}
// encoded straight into `out`; text that is not UTF-8 is replaced, never thrown.
void append_json_text(std::string& out, const Json& value);
std::string json_text(const Json& value);

}  // namespace kestrova
