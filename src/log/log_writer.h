#pragma once
// The body of the writer thread: takes messages from the queue, writes records to the
// session's part files, and runs the once-a-second and once-a-minute duties.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "log/heartbeat.h"
#include "log/log_clock.h"
#include "log/log_folder.h"
#include "log/log_handle.h"
#include "log/session_files.h"
#include "log/session_writer.h"

namespace kestrova::log {

// The recording filter, the throttle and the stored `detail` flag, then the append.
fs::IoStatus write_log_event(SessionWriter& writer, std::uint64_t time_ms, const Event& event, const char* source,
                             LogState& state, bool detailed);

struct LogWriterConfig {
  LogFolder folder;
  std::string session_id;
  std::uint64_t started_ms = 0;
  LogState* state = nullptr;
  LogClock clock = LogClock::system();
  LogLimits limits;
  // Receives each probe of the verbose lock.
  std::function<void(bool)> publish_detailed;
};

class LogWriter {
 public:
  explicit LogWriter(LogWriterConfig config);

  // Opens storage, writes the session meta and probes the verbose lock.
  void start();
  void handle(LogMessage&& message);
  // Runs the second and minute duties that are due.
  void run_due_ticks();
  void second_tick();
  void minute_tick();
  // One "log_queue" "dropped" record for the offers refused since the last one, if any.
  void report_dropped();

  const SessionWriter* storage() const { return writer_ ? &*writer_ : nullptr; }
  bool holds_session_lock() const { return guard_.has_value(); }
  bool detailed() const { return detailed_; }

 private:
  void write_record(const RecordMessage& record);
  void open_session_files();
  bool session_files_present() const;
  void probe_detailed();

  LogWriterConfig config_;
  std::optional<SessionWriter> writer_;
  std::optional<SessionLockGuard> guard_;
  std::uint64_t minimum_part_ = 0;
  bool detailed_ = false;
  std::uint64_t reported_dropped_ = 0;
  HeartbeatState heartbeat_;
  LogClock::Instant last_second_tick_;
  LogClock::Instant last_minute_tick_;
};

// The writer loop; returns when the queue is closed and empty.
void run_log_writer(LogWriterConfig config, LogQueue& queue);

}  // namespace kestrova::log
