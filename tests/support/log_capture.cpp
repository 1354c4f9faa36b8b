/*
 * Stands in for the log writer: a detached thread empties the log queue into records_, and tests
 * read copies of them. Messages are handled one by one, so a flush is answered only after the
 * records taken before it are dealt with; sync() builds on that.
 */
#include "support/log_capture.h"

#include <memory>
#include <stdexcept>
#include <thread>

#include "log/emit.h"
#include "log/log_handle.h"

namespace kestrova::testing {

LogCapture& LogCapture::instance() {
  static LogCapture* capture = new LogCapture();  // lives as long as the process, like the writer
  return *capture;
}

LogCapture::LogCapture() {
  auto handle = std::make_unique<log::LogHandle>();
  handle->session_id = "test";
  if (!log::install_log_handle(std::move(handle))) throw std::runtime_error("log handle already installed");
  log::detailed_logging().store(true);
  // Started after the install, because consume() fetches the handle once, at its start.
  std::thread([this] { consume(); }).detach();
}

void LogCapture::consume() {
  log::LogHandle* handle = log::log_handle();
  for (;;) {
    auto message = handle->queue.pop_wait(std::chrono::milliseconds(100));
    if (!message) continue;
    if (auto* record = std::get_if<log::RecordMessage>(&*message)) {
      if (!keep_.load()) continue;
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(*record));
    } else if (auto* flush = std::get_if<log::FlushMessage>(&*message)) {
      flush->reply->answer();
    }
  }
}

void LogCapture::sync() { log::flush_runtime_log(std::chrono::milliseconds(5000)); }

std::vector<log::RecordMessage> LogCapture::records() {
  // Must come before the lock: the consuming thread needs mutex_ to store the records ahead of the
  // flush.
  sync();
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<log::RecordMessage> LogCapture::records_of(std::string_view event, std::string_view stage) {
  std::vector<log::RecordMessage> out;
  for (auto& r : records()) {
    if (r.event.event != event) continue;
    // A record without a stage compares as an empty one, so asking for a stage passes it over.
    if (!stage.empty() && r.event.stage.value_or("") != stage) continue;
    out.push_back(r);
  }
  return out;
}

void LogCapture::clear() {
  sync();
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace kestrova::testing
