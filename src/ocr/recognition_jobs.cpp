#include "ocr/recognition_jobs.h"

#include <unistd.h>

#include <cerrno>

#include "app/app.h"
#include "fs/path_rules.h"
#include "ocr/ocr_errors.h"
#include "ocr/windows_ocr_client.h"
#include "snapshots/photo_snapshots.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::ocr {
namespace {

using snapshots::SnapshotLease;

Status check(const OcrJobGuard& guard, Deadline deadline) { return check_job_deadline(*guard.receiver(), deadline); }

// At the operation's start the cancel flag is tested before the deadline.
Status cancel_then_deadline(const OcrJobGuard& guard, Deadline deadline) {
  if (guard.receiver()->stopped()) return std::unexpected(ocr_cancelled());
  if (OcrClock::now() >= deadline) return std::unexpected(ocr_timeout());
  return {};
}

Result<SnapshotLease> prepare(RecognizeJob& job) {
  TRY(check(*job.guard, job.deadline));
  TRY(fs::validate_absolute_path(job.path));
  return job.app->states().photo_snapshots->lease_for_token(job.path, job.request.token);
}

bool is_platform(std::string_view provider) {
  return provider == kPlatformProvider || provider == kPlatformEnglishProvider;
}

// The next receipt is most likely recognised as this one is (its provider is the page's
// setting, which the probe checks): the worker to start ahead for it, if any.
void expect_next(App& app, std::string_view provider) {
  SpareOcrWorker* spare = app.states().spare_ocr_worker.get();
  if (spare == nullptr) return;
  std::optional<PipedChildSpec> next;
  if (is_platform(provider)) {
    if (auto command = windows_ocr_worker_command(provider == kPlatformEnglishProvider, false)) {
      next = std::move(*command);
    }
  }
  spare->expect(std::move(next));
}

Result<Json> run_engine(RecognizeJob& job, std::string image) {
  const std::string& provider = job.request.provider;
  const CancelReceiver& cancel = job.guard->receiver();
  expect_next(*job.app, provider);
  if (provider == kAppleProvider) return fail(codes::kOcrUnavailable, "Apple Vision 僅支援 macOS 系統");
  if (provider == kPaddleProvider) {
    return job.app->states().paddle_worker->run_paddle_operation(&job.request, std::move(image), job.deadline, cancel);
  }
  return run_windows_ocr_worker(image, provider == kPlatformEnglishProvider, job.deadline, cancel,
                                job.app->states().spare_ocr_worker.get());
}

Result<Json> recognize(RecognizeJob& job) {
  OcrJobs& jobs = *job.guard->jobs();
  const CancelReceiver& cancel = job.guard->receiver();

  auto preparation_permit = TRY(acquire_job_permit(jobs.preparation_permits(), job.deadline, cancel));
  TRY(check(*job.guard, job.deadline));
  TRY(jobs.set_job_state(*job.guard, OcrJobState::Preparing));
  Result<SnapshotLease> prepared = prepare(job);
  preparation_permit.release();
  // A failure here wins over the preparation's outcome; a lease already taken goes with it.
  TRY(check(*job.guard, job.deadline));
  auto lease = TRY(std::move(prepared));

  TRY(jobs.set_job_state(*job.guard, OcrJobState::Queued));
  auto operation_permit = TRY(acquire_job_permit(jobs.operation_permits(), job.deadline, cancel));
  TRY(check(*job.guard, job.deadline));
  TRY(jobs.set_job_state(*job.guard, OcrJobState::Running));

  if (!jobs.includes(job.request.provider)) {
    return std::unexpected(ocr_unavailable(job.request.provider + " 未包含在此安裝包中"));
  }
  // The lease stays held until the operation ends.
  auto leased = TRY(snapshots::open_leased_snapshot(std::move(lease)));
  auto read = read_recognition_image(leased.file.get());
  leased.file.reset();
  auto image = TRY(std::move(read));
  TRY(cancel_then_deadline(*job.guard, job.deadline));
  Result<Json> outcome = run_engine(job, std::move(image));
  // A late finish does not count: the deadline or a cancel replaces even a success.
  TRY(check(*job.guard, job.deadline));
  return outcome;
}

Result<Json> probe(ProbeJob& job) {
  OcrJobs& jobs = *job.guard->jobs();
  const CancelReceiver& cancel = job.guard->receiver();
  auto permit = TRY(acquire_job_permit(jobs.operation_permits(), job.deadline, cancel));
  TRY(cancel_then_deadline(*job.guard, job.deadline));
  TRY(jobs.set_job_state(*job.guard, OcrJobState::Running));

  const std::string& provider = job.provider;
  Result<Json> outcome = Json{{"ready", true}};
  if (!jobs.includes(provider) || provider == kNoProvider) {
    outcome = fail(codes::kOcrUnavailable, "此安裝包未提供所選文字辨識引擎");
  } else if (provider == kPaddleProvider) {
    outcome = job.app->states().paddle_worker->run_paddle_operation(nullptr, {}, job.deadline, cancel);
  } else if (is_platform(provider)) {
    outcome = run_windows_ocr_worker(std::nullopt, provider == kPlatformEnglishProvider, job.deadline, cancel);
  } else {
    outcome = fail(codes::kOcrUnavailable, "此系統無法使用所選文字辨識引擎");
  }
  expect_next(*job.app, outcome ? std::string_view(provider) : kNoProvider);
  if (outcome) outcome = Json{{"ready", true}};
  TRY(check(*job.guard, job.deadline));
  return outcome;
}

}  // namespace

Result<std::string> read_recognition_image(int fd) {
  std::string image;
  char buffer[65536];
  while (image.size() <= kMaxImageBytes) {
    std::size_t most = std::min(sizeof buffer, kMaxImageBytes + 1 - image.size());
    ssize_t n = ::read(fd, buffer, most);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(codes::kStorageUnavailable, "無法讀取辨識影像");
    if (n == 0) break;
    image.append(buffer, static_cast<std::size_t>(n));
  }
  if (image.empty() || image.size() > kMaxImageBytes) {
    return fail(codes::kInvalidArgument, "辨識影像不可為空且不得超過 64 MiB");
  }
  return image;
}

void run_recognize_job(RecognizeJob& job) {
  Result<Json> outcome = recognize(job);
  // Permits and the lease are gone by now; the result goes out before the job leaves the
  // registry, so an idle registry means every answer has been sent.
  job.outcome.send(std::move(outcome));
  job.guard.reset();
}

void run_probe_job(ProbeJob& job) {
  Result<Json> outcome = probe(job);
  job.outcome.send(std::move(outcome));
  job.guard.reset();
}

}  // namespace kestrova::ocr
