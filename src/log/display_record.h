#pragma once
// A log line as the log window reads it back: lenient about keys it does not know, strict
// about the types of those it does. The line is the record every part writes, with the
// members the log writer puts in front of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/business.h"
#include "log/event.h"

namespace kestrova::log {

struct DisplayRecord {
  std::optional<std::string> timestamp;
  std::optional<std::int64_t> timestampMs;
  std::optional<std::string> source;
  Event event;
};

// One JSON object (unknown keys ignored, a repeated key refused) or an array of the 17
// values in field order (the event's "detail", then "timestamp", "timestampMs", "source",
// then the event's other members); nothing but white space may follow. Does not validate.
std::optional<DisplayRecord> read_display_record(std::string_view line, std::string* error = nullptr);

}  // namespace kestrova::log
