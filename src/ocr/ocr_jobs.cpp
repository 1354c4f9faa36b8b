#include "ocr/ocr_jobs.h"

namespace kestrova::ocr {

std::optional<CancelFlag> OcrJobs::register_job(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!accepting_ || jobs_.contains(id)) return std::nullopt;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  jobs_.emplace(id, flag);
  return flag;
}

void OcrJobs::unregister_job(const std::string& id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(id);
  if (jobs_.empty()) idle_.notify_all();
}

void OcrJobs::cancel_job(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second->store(true);
}

void OcrJobs::cancel_all_jobs() {
  std::lock_guard lock(mutex_);
  for (auto& [id, flag] : jobs_) flag->store(true);
}

void OcrJobs::stop_accepting_and_cancel_all() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
  for (auto& [id, flag] : jobs_) flag->store(true);
}

bool OcrJobs::accepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}

std::size_t OcrJobs::job_count() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

Result<OcrJobMetrics> OcrJobs::job_metrics() const {
  std::lock_guard lock(mutex_);
  // Jobs have no steps yet: every registered job is waiting.
  if (jobs_.size() > UINT32_MAX) return fail("RUNTIME_UNAVAILABLE", "無法安全讀取原生文字辨識作業指標");
  return OcrJobMetrics{static_cast<std::uint32_t>(jobs_.size()), 0, 0};
}

bool OcrJobs::wait_idle_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return jobs_.empty(); });
}

}  // namespace kestrova::ocr
