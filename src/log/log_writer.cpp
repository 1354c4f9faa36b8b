/*
 * Runs on the writer thread: takes messages off the queue, filters and throttles events and
 * appends them to the session's part file, with second and minute duties run between messages. A
 * failed append of a queued record drops the writer, and records are then discarded until the
 * minute duty reopens storage at a later part number. The throttle and the in-flight table are
 * used under their mutexes; the other shared values are read as atomics.
 */
#include "log/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "log/emit.h"
#include "log/event_throttle.h"
#include "log/ipc_watch.h"
#include "log/log_retention.h"

namespace kestrova::log {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Longest wait for one message, so that due duties are looked at about once a second even when
// nothing is logged.
constexpr auto kWait = std::chrono::milliseconds(1000);
constexpr std::uint64_t kDialogQuietMs = 6000;

// A symbolic link under this name does not count, since the link itself is examined and not its
// target; a failed stat also gives false.
bool is_regular_file(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The test subtracts because a + b could wrap around before it is compared; an overflowing sum
// becomes the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b; }

// Partial seconds are cut off, so 1.9 s counts as 1. A clock reading equal to or before `then`
// gives false.
bool whole_seconds_since(LogClock::Instant now, LogClock::Instant then, long count) {
  return now > then && duration_cast<seconds>(now - then).count() >= count;
}

}  // namespace

fs::IoStatus write_log_event(SessionWriter& writer, std::uint64_t time_ms, const Event& event, const char* source,
                             LogState& state, bool detailed) {
  // A filtered or throttled event returns success, so the caller does not mistake it for a storage
  // failure and drop the writer.
  if (!is_recorded(event, detailed)) return {};
  {
    // The lock covers only the throttle's decision and is released before the append, so file
    // output does not hold up other users of the throttle.
    std::lock_guard lock(state.throttle.mutex);
    if (!throttle_ipc_event(state.throttle.throttle, event, time_ms)) return {};
  }
  const bool hidden = hidden_in_concise_log(event.event, event.phase, event.stage, event.detail);
  // The stored flag must equal `hidden`; the event is copied only when its own flag differs.
  if (hidden == event.detail) return writer.append(time_ms, event, source);
  Event stored = event;
  stored.detail = hidden;
  return writer.append(time_ms, stored, source);
}

LogWriter::LogWriter(LogWriterConfig config) : config_(std::move(config)) {
  last_second_tick_ = last_minute_tick_ = config_.clock.monotonic();
}

void LogWriter::start() {
  auto opened = SessionWriter::open(config_.folder, config_.session_id, config_.limits, 0, config_.clock);
  if (opened) {
    writer_.emplace(std::move(*opened));
    open_session_files();
  }
  // Set again after the files are opened, so that the time this took does not count towards the
  // first tick.
  last_second_tick_ = last_minute_tick_ = config_.clock.monotonic();
  probe_detailed();
}

void LogWriter::probe_detailed() {
  if (writer_) {
    detailed_ = detailed_lock_held(writer_->directory_fd());
  } else {
    // Without storage the folder may not exist; the probe then finds no verbose lock.
    auto dir = open_log_folder(config_.folder.path);
    detailed_ = dir && detailed_lock_held(dir->get());
  }
  if (config_.publish_detailed) config_.publish_detailed(detailed_);
}

void LogWriter::open_session_files() {
  // The old lock must go first: open file description locks conflict between separate opens even
  // within one process, so the new attempt would fail against our own guard. If writing the meta
  // fails, the guard stays empty and the next minute tick tries again.
  guard_.reset();
  auto guard = write_session_meta(writer_->directory_fd(), config_.session_id, config_.started_ms, config_.limits);
  if (guard) guard_.emplace(std::move(*guard));
}

// Needs an open writer_, which it uses without a test.
bool LogWriter::session_files_present() const {
  int dir = writer_->directory_fd();
  return is_regular_file(dir, lock_file_name(config_.session_id)) &&
         is_regular_file(dir, meta_file_name(config_.session_id));
}

void LogWriter::write_record(const RecordMessage& record) {
  if (!writer_) return;
  auto written = write_log_event(*writer_, record.unix_ms, record.event, record.source, *config_.state, detailed_);
  // The failed record is lost. If part 3 fails, minimum_part_ becomes 4, and the minute duty
  // passes that number when it reopens storage.
  if (!written) {
    minimum_part_ = writer_->part() + 1;
    writer_.reset();
  }
}

void LogWriter::handle(LogMessage&& message) {
  if (auto* record = std::get_if<RecordMessage>(&message)) {
    write_record(*record);
  } else if (auto* flush = std::get_if<FlushMessage>(&message)) {
    // The reply is answered even without storage or after a failed sync, so the waiting side is
    // released either way.
    if (writer_) (void)writer_->sync();
    if (flush->reply) flush->reply->answer();
  }
}

void LogWriter::run_due_ticks() {
  const auto now = config_.clock.monotonic();
  // After a long stall each duty runs once, not once for every interval missed, because the tick
  // times are set to the present.
  if (whole_seconds_since(now, last_second_tick_, 1)) second_tick();
  if (whole_seconds_since(now, last_minute_tick_, 60)) minute_tick();
}

void LogWriter::second_tick() {
  const auto now = config_.clock.monotonic();
  last_second_tick_ = now;
  // Probed first, so that the records written below follow the current verbose state.
  probe_detailed();

  LogState& state = *config_.state;
  std::vector<Event> records;
  bool dialog_open = false;
  {
    // Only the scan and the collection hold the mutex; the collected records are written after it
    // is released.
    std::lock_guard lock(state.in_flight.mutex);
    for (const auto& [id, watch] : state.in_flight.entries) dialog_open = dialog_open || watch.lane == "dialog";
    records = collect_stalled_ipc(state.in_flight.entries, now);
  }
  const std::uint64_t now_ms = state.ms_since_start_plus_one(now);
  // Each tick that sees an open dialog moves the limit on: at now_ms 10000 it becomes 16000, so
  // the quiet time runs on for 6 s after the last such tick.
  if (dialog_open) heartbeat_.notBefore = saturating_add(now_ms, kDialogQuietMs);
  if (auto beat = classify_heartbeat(heartbeat_, now_ms, 1, state.last_heartbeat.load(std::memory_order_relaxed),
                                     state.page_visible.load(std::memory_order_relaxed), detailed_)) {
    records.push_back(std::move(*beat));
  }
  if (writer_) {
    const std::uint64_t unix_now = config_.clock.unix_ms();
    for (const auto& record : records) (void)write_log_event(*writer_, unix_now, record, kSourceNative, state, detailed_);
  }

  report_dropped();
}

void LogWriter::report_dropped() {
  const std::uint64_t dropped = config_.state->dropped_records.load(std::memory_order_relaxed);
  // The counter only grows here by comparison with the last report: with 5 reported and 8 refused
  // so far, queueDepth is 3.
  if (dropped > reported_dropped_ && writer_) {
    Event report("log_queue", "dropped");
    report.queueDepth = dropped - reported_dropped_;
    (void)writer_->append(config_.clock.unix_ms(), report, kSourceNative);
  }
  reported_dropped_ = dropped;
}

void LogWriter::minute_tick() {
  last_minute_tick_ = config_.clock.monotonic();
  if (!writer_) {
    auto opened = SessionWriter::open(config_.folder, config_.session_id, config_.limits, minimum_part_, config_.clock);
    if (!opened) return;
    writer_.emplace(std::move(*opened));
    Event recovered("application", "recovered");
    recovered.stage = "log_storage";
    (void)writer_->append(config_.clock.unix_ms(), recovered, kSourceNative);
  } else {
    (void)enforce_log_retention(writer_->directory_fd(), config_.clock.unix_ms(), config_.limits, writer_->part_name());
  }
  // Also reached right after storage was reopened. If the lock or meta file has been removed from
  // the folder, both are written again.
  if (guard_ && session_files_present()) return;
  open_session_files();
}

void run_log_writer(LogWriterConfig config, LogQueue& queue) {
  LogWriter writer(std::move(config));
  writer.start();
  for (;;) {
    auto message = queue.pop_wait(kWait);
    if (message) {
      writer.handle(std::move(*message));
    } else if (queue.closed()) {
      // Closed: take what is left, report what the full queue refused since the last
      // report (else the log would read as complete when it is not), then end (dropping
      // the lock and the part file).
      while (auto rest = queue.try_pop()) writer.handle(std::move(*rest));
      writer.report_dropped();
      return;
    }
    // Checked after every message as well as after an empty wait, so a busy queue does not put off
    // the duties.
    writer.run_due_ticks();
  }
}

}  // namespace kestrova::log
