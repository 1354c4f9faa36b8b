#pragma once
// Times as the log window shows them: local time of the machine with milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::log {

// Shown when a record carries no usable time.
inline constexpr std::string_view kNoDisplayTime = "---- -- -- --:--:--.---";

// Milliseconds since 1970 of an RFC 3339 date-time ("2026-12-13T07:05:09.042Z",
// "...+08:00"), or none when the text is not one.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) noexcept;

// "2026-12-13 15:46:40.123" in the local time zone; none outside years -262143 to 262142.
std::optional<std::string> format_local_time(std::int64_t unix_ms);

// The current local time in the same form.
std::string current_local_time();

// The current offset of local time from UTC: "+08:00", "-03:30", "+00:00".
std::string local_utc_offset_text();

}  // namespace kestrova::log
