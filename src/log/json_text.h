#pragma once
// Compact JSON text written straight into a byte buffer, for the log writer's hot path.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::log {

// Appends `s` as a JSON string literal with its quotes. Besides what JSON requires it
// writes U+007F to U+009F, U+2028 to U+202E and U+2066 to U+2069 as \uXXXX (lower-case
// hex), so a stored line can never drive a terminal; an ill-formed UTF-8 byte becomes
// U+FFFD, so the result is always valid JSON.
void append_json_string(std::string& out, std::string_view s);

// The shortest decimal form that reads back as the same double; a whole value keeps a
// fractional part ("250.0", "-0.0"); large and small magnitudes use an exponent
// ("1e16", "1.5e-7"). A value that is not finite is written as null.
void append_json_number(std::string& out, double value);

// Plain decimal.
void append_json_number(std::string& out, std::uint64_t value);

}  // namespace kestrova::log
