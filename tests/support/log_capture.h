#pragma once
// Takes the place of the log writer in a test process: installs the process-wide log
// handle (before any setup does), keeps every queued record and answers flushes.

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "log/log_queue.h"

namespace kestrova::testing {

class LogCapture {
 public:
  // Installs the capture once per process and turns detailed logging on.
  static LogCapture& instance();

  std::vector<log::RecordMessage> records();
  // Records whose event, and stage when given, match.
  std::vector<log::RecordMessage> records_of(std::string_view event, std::string_view stage = {});
  void clear();
  // Waits until every record queued so far has been taken.
  void sync();
  // Benchmarks discard records instead of keeping them.
  void keep_records(bool keep) { keep_.store(keep); }

 private:
  LogCapture();
  void consume();
  std::mutex mutex_;
  std::vector<log::RecordMessage> records_;
  std::atomic<bool> keep_{true};
};

}  // namespace kestrova::testing
