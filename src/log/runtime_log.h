#pragma once
// Starting the runtime log of the application process.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "log/log_folder.h"
#include "log/log_handle.h"

namespace kestrova::log {

// Starts the log once (a second call starts nothing), installs the panic hook and logs the
// bootstrap record.
std::expected<void, std::string> init_runtime_log();

// Once per process: the session id, the queue, the shared state and the writer thread
// "tallmarsh-log", which is never joined. Does nothing when a handle is already installed.
void start_log_writer();

// The last step of an orderly exit: later records are refused (and counted), the writer
// writes what is queued, reports the losses not reported yet as "log_queue" "dropped" and
// ends. Waits at most `timeout` for that end.
inline constexpr std::chrono::milliseconds kLogCloseLimit{2000};
void close_runtime_log(std::chrono::milliseconds timeout = kLogCloseLimit);

// The writer thread's body.
void log_writer_thread(LogHandle& handle, LogFolder folder, std::uint64_t started_ms);

}  // namespace kestrova::log
