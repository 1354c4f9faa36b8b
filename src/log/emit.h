#pragma once
// The one way into the runtime log: validate, filter, stamp and queue without waiting.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "log/event.h"

namespace kestrova::log {

inline constexpr const char* kSourceNative = "native";
inline constexpr const char* kSourceRenderer = "renderer";

// Never blocks or fails: invalid, filtered and early records are dropped silently;
// a record refused by a full queue is lost and counted.
void emit_event(Event event, const char* source = kSourceNative);

struct LogHandle;
// The same into a given handle (the process's own, or one a test or benchmark made).
void emit_event_to(LogHandle& handle, Event event, const char* source = kSourceNative);

bool hidden_in_concise_log(std::string_view event, std::string_view phase,
                           const std::optional<std::string>& stage, bool detail) noexcept;
bool is_recorded(const Event& event, bool detailed) noexcept;

std::uint64_t unix_time_ms() noexcept;

// Waits at most `timeout` until every record queued before it is on the disk.
void flush_runtime_log(std::chrono::milliseconds timeout);

}  // namespace kestrova::log
