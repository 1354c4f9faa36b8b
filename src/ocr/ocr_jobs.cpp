/*
 * Keeps the registry of OCR jobs, the wait for a permit and the channel that returns a job's
 * outcome. `register_job` puts an entry in the map and returns a guard whose destruction removes
 * it, so the map's size is both the admission limit and the idle condition. Cancelling goes
 * through the entry's sender to the job's own cell. Where both locks are needed, the registry's
 * mutex is taken before the cell's; taking them the other way round could deadlock.
 */
#include "ocr/ocr_jobs.h"

#include <limits>

#include "core/text.h"
#include "ocr/ocr_errors.h"
#include "ocr/providers.h"
#include "core/error_codes.h"

namespace kestrova::ocr {
namespace {

constexpr std::size_t kMaxJobIdBytes = 160;

// The limit is in bytes, not characters: 160 passes and 161 is refused.
bool is_job_id(std::string_view id) { return !id.empty() && id.size() <= kMaxJobIdBytes && !has_non_token_byte(id); }

}  // namespace

OcrJobGuard::~OcrJobGuard() {
  // A moved-from guard has a null registry, so a job is released once, by the guard that ends up
  // owning it.
  if (jobs_) jobs_->release(id_);
}

OcrJobs::OcrJobs(std::string provider_list) : providers_(included_ocr_providers(provider_list)) {}

std::shared_ptr<OcrJobs> OcrJobs::create(std::string provider_list) {
  // The constructor is private, which rules out `make_shared`. The object must be owned by a
  // `shared_ptr` because `register_job` calls `shared_from_this`.
  return std::shared_ptr<OcrJobs>(new OcrJobs(std::move(provider_list)));
}

bool OcrJobs::includes(std::string_view provider) const {
  for (const auto& p : providers_) {
    if (p == provider) return true;
  }
  return false;
}

Result<OcrJobGuard> OcrJobs::register_job(std::string_view id) {
  if (!is_job_id(id)) return fail(codes::kInvalidArgument, "辨識工作識別無效");
  auto cell = std::make_shared<CancelCell>();
  CancelSender guard_sender(cell);
  std::lock_guard lock(mutex_);
  if (!accepting_) return std::unexpected(ocr_cancelled());
  // The limit is tested before the duplicate, so a repeated id at the limit is "busy".
  if (jobs_.size() >= kMaxJobs) return fail(codes::kOcrBusy, messages::kBusy);
  if (jobs_.contains(id)) return fail(codes::kInvalidArgument, "辨識工作識別重複");
  // The entry holds a sender of its own, so the cell cannot count as closed while the job is
  // registered.
  jobs_.emplace(std::string(id), Entry{CancelSender(cell), OcrJobState::Queued});
  return OcrJobGuard(std::string(id), shared_from_this(), std::move(guard_sender), cell);
}

Status OcrJobs::set_job_state(const OcrJobGuard& job, OcrJobState state) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job.id());
  // Only a missing entry is refused. A cancelled job that is still registered can change its
  // state, so the flag has to be checked separately.
  if (it == jobs_.end()) return std::unexpected(ocr_cancelled());
  it->second.state = state;
  return {};
}

void OcrJobs::cancel_job(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second.cancel.cancel();
}

void OcrJobs::cancel_all_jobs() {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : jobs_) entry.cancel.cancel();
}

void OcrJobs::close() {
  std::lock_guard lock(mutex_);
  // Cleared under the lock that `register_job` holds while testing it, so a job is either already
  // in the map and cancelled below, or refused.
  accepting_ = false;
  for (auto& [id, entry] : jobs_) entry.cancel.cancel();
}

std::size_t OcrJobs::active_job_count() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool OcrJobs::wait_idle_until(Deadline deadline) {
  std::unique_lock lock(mutex_);
  // True at once when the map is already empty. At the deadline the condition is tested a last
  // time.
  return idle_.wait_until(lock, deadline, [&] { return jobs_.empty(); });
}

Result<OcrJobMetrics> OcrJobs::job_metrics() const {
  std::lock_guard lock(mutex_);
  OcrJobMetrics metrics;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  for (const auto& [id, entry] : jobs_) {
    std::uint32_t& count = entry.state == OcrJobState::Queued      ? metrics.queued
                           : entry.state == OcrJobState::Preparing ? metrics.preparing
                                                                   : metrics.running;
    // Stops before the increment that would wrap the count to 0.
    if (count == kMax) return fail(codes::kRuntimeUnavailable, messages::kMetricsUnavailable);
    ++count;
  }
  return metrics;
}

void OcrJobs::release(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    jobs_.erase(id);
  }
  idle_.notify_all();
}

Result<SemaphorePermit> acquire_job_permit(const std::shared_ptr<AsyncSemaphore>& permits, Deadline deadline,
                                           const CancelReceiver& cancel) {
  // The grant may come on another thread after this wait gave up; it then finds the slot
  // abandoned and the permit goes back at once.
  struct Slot {
    // Both fields are guarded by the cancel cell's lock. The slot is shared because the callback
    // can outlive this call.
    std::optional<SemaphorePermit> permit;
    bool abandoned = false;
  };
  auto slot = std::make_shared<Slot>();
  permits->acquire([slot, cancel](SemaphorePermit granted) {
    {
      // Using the cell's own lock means a grant cannot slip in between the waiter's test and its
      // sleep, so one wait covers permit, cancel and deadline.
      auto lock = cancel->lock();
      if (!slot->abandoned) {
        slot->permit = std::move(granted);
        cancel->notify();
        return;
      }
    }
    // `granted` goes back to the pool here, outside the cell's lock.
  });
  cancel->wait_until(deadline, [&] { return slot->permit.has_value(); });

  std::optional<SemaphorePermit> unused;
  {
    auto lock = cancel->lock();
    // A cancelled or closed cell wins over a permit that has arrived, but a passed deadline does
    // not: a permit granted just in time is still handed out.
    if (slot->permit && !cancel->cancelled_locked() && !cancel->closed_locked()) return std::move(*slot->permit);
    slot->abandoned = true;
    // Moved out so that the permit is given back after the cell's lock is released.
    unused = std::move(slot->permit);
  }
  unused.reset();
  // `stopped` takes the cell's lock itself, so it must come after the block above. If the cell has
  // not stopped, only the deadline can have ended the wait.
  if (cancel->stopped()) return std::unexpected(ocr_cancelled());
  return std::unexpected(ocr_timeout());
}

void JobOutcome::send(Result<Json> outcome) {
  std::lock_guard lock(mutex_);
  // The first outcome stays; a later one is dropped.
  if (!outcome_) outcome_ = std::move(outcome);
  ready_.notify_all();
}

void JobOutcome::sender_gone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  ready_.notify_all();
}

Result<Json> JobOutcome::wait(Deadline deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return outcome_.has_value() || gone_; });
  // Tested before `gone_`, because a job that sent its result and then ended has set both. The
  // outcome is moved out, so the channel serves one wait.
  if (outcome_) return std::move(*outcome_);
  if (gone_) return fail(codes::kOcrUnavailable, messages::kJobEnded);
  return std::unexpected(ocr_timeout());
}

Result<Json> wait_ocr_job(Deadline deadline, JobOutcome& outcome, CancelSender command_sender) {
  Result<Json> result = outcome.wait(deadline);
  // The result is already taken, so this cancel cannot change it; after a timeout it is what tells
  // the job to stop.
  command_sender.cancel();
  return result;
}

}  // namespace kestrova::ocr
