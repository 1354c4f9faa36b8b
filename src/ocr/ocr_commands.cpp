/*
 * Answers the OCR commands by registering a job, running it on the app's blocking pool and waiting
 * for its outcome. Recognition and probe follow the same path: the registry's guard moves into the
 * job, the command keeps its own cancel sender, and a shared `JobOutcome` carries the result back.
 * The cancel commands reach the same jobs through the registry by request id, and a job's failure
 * or cancellation comes back through the command that waits for it.
 */
#include "ocr/ocr_commands.h"

#include <chrono>
#include <memory>

#include "app/app.h"
#include "ocr/ocr_errors.h"
#include "ocr/providers.h"
#include "ocr/recognition_jobs.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::ocr {
namespace {

using namespace std::chrono_literals;

// Counted from the start of the command, so time spent queued for the pool or for permits uses up
// the same 180 seconds.
constexpr auto kJobLimit = 180s;

void log_recognition_failure(const OcrRequest& request, OcrClock::time_point started, const CommandError& error) {
  log_paddle_diagnostic("ocr_recognize " + request.provider + " #" + request.requestId + " FAILED after " +
                        format_elapsed(OcrClock::now() - started) + ": " + error.code + " " + error.message);
}

// Starts the job as a task of its own (it outlives the command when it must) and waits for
// its outcome. A job the pool never ran drops its sender, which the wait reports.
template <class Job>
Result<Json> start_and_wait(App& app, std::shared_ptr<Job> job, CancelSender command_sender,
                            const std::shared_ptr<JobOutcome>& outcome, void (*run)(Job&)) {
  // Read before the command's reference to the job is given up below.
  Deadline deadline = job->deadline;
  app.blocking().spawn([job, run] { run(*job); });
  // Leaves the task as the job's only owner. If the pool discards the task, the job and its
  // `JobOutcomeSender` are destroyed and the wait ends at once; a reference kept here would hold
  // it until the deadline.
  job.reset();
  return wait_ocr_job(deadline, *outcome, std::move(command_sender));
}

}  // namespace

Result<Json> ocr_recognize_command(CommandContext& ctx) {
  auto token = receipts::read_work_token(*ctx.args.raw("token"));
  if (!token) return fail(codes::kInvalidArgument, messages::kRequestInvalid);
  OcrRequest request{ctx.args.text("requestId"), ctx.args.text("provider"), std::move(*token)};
  TRY(validate_ocr_request(request));
  auto started = OcrClock::now();
  Deadline deadline = started + kJobLimit;

  std::shared_ptr<OcrJobs> jobs = ctx.app.states().ocr_jobs;
  auto guard = jobs->register_job(request.requestId);
  if (!guard) {
    log_recognition_failure(request, started, guard.error());
    return std::unexpected(guard.error());
  }
  // Taken before the guard is moved into the job, because a moved-from guard can no longer hand
  // out senders.
  CancelSender command_sender = guard->sender();
  auto outcome = std::make_shared<JobOutcome>();
  // The request is copied, not moved, since the failure log below still reads it after the job has
  // started.
  auto job = std::make_shared<RecognizeJob>(RecognizeJob{std::move(*guard), deadline, request,
                                                         ctx.args.text("path"), &ctx.app, JobOutcomeSender(outcome)});
  Result<Json> result = start_and_wait(ctx.app, std::move(job), std::move(command_sender), outcome, run_recognize_job);
  if (!result) log_recognition_failure(request, started, result.error());
  return result;
}

Result<Json> probe_ocr_provider_command(CommandContext& ctx) {
  Deadline deadline = OcrClock::now() + kJobLimit;
  std::shared_ptr<OcrJobs> jobs = ctx.app.states().ocr_jobs;
  auto guard = TRY(jobs->register_job(ctx.args.text("requestId")));
  // As in recognition, the sender must be taken before the guard moves into the job.
  CancelSender command_sender = guard.sender();
  auto outcome = std::make_shared<JobOutcome>();
  auto job = std::make_shared<ProbeJob>(
      ProbeJob{std::move(guard), deadline, ctx.args.text("provider"), &ctx.app, JobOutcomeSender(outcome)});
  return start_and_wait(ctx.app, std::move(job), std::move(command_sender), outcome, run_probe_job);
}

Result<Json> get_supported_ocr_providers_command(CommandContext& ctx) {
  const auto& providers = ctx.app.states().ocr_jobs->providers();
  std::string listed = "[";
  for (std::size_t i = 0; i < providers.size(); ++i) {
    // The separator goes before every entry but the first, so providers a and b are logged as
    // ["a", "b"].
    if (i) listed += ", ";
    listed += "\"" + providers[i] + "\"";
  }
  listed += "]";
  log_paddle_diagnostic("get_supported_ocr_providers -> " + listed);
  Json out = Json::array();
  for (const auto& p : providers) out.push_back(p);
  return out;
}

Result<Json> cancel_ocr_command(CommandContext& ctx) {
  // Only sets the job's flag and does not wait for the job to stop. The answer is null whether or
  // not the id was registered.
  if (auto* jobs = ctx.app.states().ocr_jobs.get()) jobs->cancel_job(ctx.args.text("requestId"));
  return Json(nullptr);
}

Result<Json> cancel_all_ocr_command(CommandContext& ctx) {
  if (auto* jobs = ctx.app.states().ocr_jobs.get()) jobs->cancel_all_jobs();
  return Json(nullptr);
}

}  // namespace kestrova::ocr
