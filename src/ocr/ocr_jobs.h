#pragma once
// The registry that admits every OCR job: at most eight jobs, two preparation permits and one
// engine operation at a time, each job with its cancel flag and state; it stops admitting
// for good at shutdown and lets the drain wait until no job is left.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/json.h"
#include "core/runtime.h"
#include "ocr/job_cancel.h"

namespace kestrova::ocr {

enum class OcrJobState : std::uint8_t { Queued = 0, Preparing = 1, Running = 2 };

struct OcrJobMetrics {
  std::uint32_t queued = 0;
  std::uint32_t preparing = 0;
  std::uint32_t running = 0;
  bool operator==(const OcrJobMetrics&) const = default;
};

class OcrJobs;

// Proof of a registered job; dropping it removes the job and wakes the idle waiters.
class OcrJobGuard {
 public:
  OcrJobGuard(OcrJobGuard&& other) noexcept = default;
  OcrJobGuard& operator=(OcrJobGuard&&) = delete;
  OcrJobGuard(const OcrJobGuard&) = delete;
  OcrJobGuard& operator=(const OcrJobGuard&) = delete;
  ~OcrJobGuard();

  const std::string& id() const { return id_; }
  const CancelReceiver& receiver() const { return receiver_; }
  // A further sending handle of the job's flag (the waiting command keeps one).
  CancelSender sender() const { return *sender_; }
  const std::shared_ptr<OcrJobs>& jobs() const { return jobs_; }

 private:
  friend class OcrJobs;
  OcrJobGuard(std::string id, std::shared_ptr<OcrJobs> jobs, CancelSender sender, CancelReceiver receiver)
      : id_(std::move(id)), jobs_(std::move(jobs)), sender_(std::move(sender)), receiver_(std::move(receiver)) {}

  std::string id_;
  std::shared_ptr<OcrJobs> jobs_;
  std::optional<CancelSender> sender_;
  CancelReceiver receiver_;
};

class OcrJobs : public std::enable_shared_from_this<OcrJobs> {
 public:
  static constexpr std::size_t kMaxJobs = 8;

  // `provider_list` is the build-time provider text; tests pass their own.
  static std::shared_ptr<OcrJobs> create(std::string provider_list = KESTROVA_OCR_PROVIDERS);

  Result<OcrJobGuard> register_job(std::string_view id);
  Status set_job_state(const OcrJobGuard& job, OcrJobState state);
  // Unknown ids are ignored.
  void cancel_job(std::string_view id);
  // Admission stays open.
  void cancel_all_jobs();
  // Stops admission for good and cancels every registered job.
  void close();
  std::size_t active_job_count() const;
  // Waits until no job is registered; false when the deadline came first.
  bool wait_idle_until(Deadline deadline);
  Result<OcrJobMetrics> job_metrics() const;

  const std::shared_ptr<AsyncSemaphore>& operation_permits() const { return operation_permits_; }
  const std::shared_ptr<AsyncSemaphore>& preparation_permits() const { return preparation_permits_; }
  // The included providers of this build (see included_ocr_providers).
  const std::vector<std::string>& providers() const { return providers_; }
  bool includes(std::string_view provider) const;

 private:
  friend class OcrJobGuard;
  struct Entry {
    CancelSender cancel;
    OcrJobState state = OcrJobState::Queued;
  };
  explicit OcrJobs(std::string provider_list);
  void release(const std::string& id);

  std::shared_ptr<AsyncSemaphore> operation_permits_ = AsyncSemaphore::create(1);
  std::shared_ptr<AsyncSemaphore> preparation_permits_ = AsyncSemaphore::create(2);
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> jobs_;
  bool accepting_ = true;
  std::condition_variable idle_;
  std::vector<std::string> providers_;
};

// A permit of `permits`, or OCR_CANCELLED / OCR_TIMEOUT, whichever comes first. Permits go
// to waiters in the order they asked; a permit granted after the wait gave up goes back.
Result<SemaphorePermit> acquire_job_permit(const std::shared_ptr<AsyncSemaphore>& permits, Deadline deadline,
                                           const CancelReceiver& cancel);

// The one-shot channel that carries a job's outcome to its waiting command.
class JobOutcome {
 public:
  void send(Result<Json> outcome);
  // The job's sending side is gone (with or without a result).
  void sender_gone();
  // The outcome; OCR_UNAVAILABLE when the sender went without one, OCR_TIMEOUT at the deadline.
  Result<Json> wait(Deadline deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Result<Json>> outcome_;
  bool gone_ = false;
};

// The job's end of the channel; dropping it without a result tells the command so.
class JobOutcomeSender {
 public:
  explicit JobOutcomeSender(std::shared_ptr<JobOutcome> channel) : channel_(std::move(channel)) {}
  JobOutcomeSender(JobOutcomeSender&&) noexcept = default;
  JobOutcomeSender(const JobOutcomeSender&) = delete;
  JobOutcomeSender& operator=(const JobOutcomeSender&) = delete;
  ~JobOutcomeSender() {
    if (channel_) channel_->sender_gone();
  }
  void send(Result<Json> outcome) { channel_->send(std::move(outcome)); }

 private:
  std::shared_ptr<JobOutcome> channel_;
};

// The command's wait for its job. Always cancels the job through `command_sender` (and drops
// it) before returning, so a job that outlives its command stops at its next check.
Result<Json> wait_ocr_job(Deadline deadline, JobOutcome& outcome, CancelSender command_sender);

}  // namespace kestrova::ocr
