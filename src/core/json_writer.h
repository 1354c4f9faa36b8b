#pragma once
// The one writer of call messages and answers (headless host, window, in-process tests):
// compact JSON with binary values in the tagged byte form the strict reader takes back.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kestrova {

// Appends the compact JSON text of `value` to `out`, a binary value as {"$bytes":"<base64>"}
// encoded straight into `out`; text that is not UTF-8 is replaced, never thrown.
void append_json_text(std::string& out, const Json& value);
std::string json_text(const Json& value);

// Compact JSON text written once and kept (a scan's entries, written when the scan is built)
// that an answer carries and the writer splices in as it is, so that an answer read many
// times is neither decoded nor written again at each read. The writer does not look inside:
// only text that is one well-formed JSON value, written by this writer's rules from
// well-formed UTF-8, may be passed. The bytes are taken over, not copied.
Json ready_json(std::vector<std::uint8_t> text);
// The spliced text of a `ready_json` value; none for any other value.
std::optional<std::string_view> ready_json_text(const Json& value);

}  // namespace kestrova
