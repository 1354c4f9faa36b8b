#pragma once
// One line of a part file: the writer's own members, then the record's, as compact JSON.

#include <cstdint>
#include <string>
#include <string_view>

#include "log/event.h"

namespace kestrova::log {

// Milliseconds since 1970 as UTC RFC 3339 with three fractional digits and "Z"
// (2026-12-13T07:05:09.042Z); empty past 185480451503999999.
std::string format_log_timestamp(std::uint64_t unix_ms);

// Appends the line without its line feed.
void serialize_log_line(std::string& out, std::uint64_t unix_ms, std::string_view source, std::string_view session_id,
                        std::uint32_t pid, const Event& event);

}  // namespace kestrova::log
