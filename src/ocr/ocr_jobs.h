#pragma once
// The registry of running recognition jobs: admission, cancellation and idle waits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"

namespace kestrova::ocr {

// The registered jobs by state, for the lifetime metrics.
struct OcrJobMetrics {
  std::uint32_t queued = 0;
  std::uint32_t preparing = 0;
  std::uint32_t running = 0;
};

// Sending true cancels the job that holds the other end.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class OcrJobs {
 public:
  OcrJobs() = default;

  // Registers a job under its request id. None when the registry no longer accepts jobs
  // or the id is already registered.
  std::optional<CancelFlag> register_job(const std::string& id);
  void unregister_job(const std::string& id);

  void cancel_job(std::string_view id);
  void cancel_all_jobs();
  // First step of the shutdown: refuse new jobs, then cancel every registered one.
  void stop_accepting_and_cancel_all();
  bool accepting() const;
  std::size_t job_count() const;
  // RUNTIME_UNAVAILABLE when a count passes 32 bits.
  Result<OcrJobMetrics> job_metrics() const;

  // Waits until no job is registered or the time-out passes; true when idle.
  bool wait_idle_for(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool accepting_ = true;
  std::map<std::string, CancelFlag, std::less<>> jobs_;
};

}  // namespace kestrova::ocr
