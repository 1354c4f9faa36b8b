/*
 * Brings the native state up and takes it down. Exit takes two passes: the first request cancels
 * OCR jobs, starts a drain task and returns false, and that task later repeats the request, which
 * then runs the exit loop. Setup starts the log first, then fills the managed states and stops at
 * the first error.
 */
#include "core/app.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "log/emit.h"
#include "log/runtime_log.h"

namespace kestrova {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(15);
constexpr auto kDrainFlush = std::chrono::milliseconds(250);
constexpr auto kSetupFlush = std::chrono::milliseconds(1000);

log::Event stage_record(std::string_view event, std::string_view phase, std::string_view stage) {
  return log::Event(event, phase).with_stage(stage);
}

}  // namespace

bool drain_native_work(App& app, std::chrono::steady_clock::duration limit) {
  // Fixed before the first wait so that both waits share one limit: if the OCR jobs take 10 of 15
  // seconds, the worker's shutdown has 5 left.
  auto deadline = std::chrono::steady_clock::now() + limit;
  ocr::OcrJobs* jobs = app.states().ocr_jobs.get();
  if (jobs && !jobs->wait_idle_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit))) return false;

  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  // Shared with the pool job, which may finish after this function has timed out and still needs
  // the mutex and the flag.
  auto done = std::make_shared<Done>();
  ocr::PaddleOcrWorker* worker = app.states().paddle_worker.get();
  app.blocking().spawn([worker, done] {
    if (worker) worker->shutdown();
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  // The predicate covers a shutdown that finished before the wait began, as well as spurious
  // wake-ups.
  return done->cv.wait_until(lock, deadline, [&] { return done->finished; });
}

App::App() = default;

App::~App() {
  // Tasks stop before the blocking pool because the drain task spawns work on that pool.
  tasks_.shutdown();
  blocking_.shutdown();
}

bool App::request_exit(std::optional<int> code) {
  if (exit_allowed_->load()) {
    if (exit_loop_) exit_loop_(code.value_or(0));
    return true;
  }
  // Only the first request starts the drain, and its code is kept: after an exit with 3, a request
  // with 0 during the drain returns false and changes nothing.
  if (!drain_started_->exchange(true)) {
    if (auto* jobs = states_.ocr_jobs.get()) jobs->stop_accepting_and_cancel_all();
    start_drain(code.value_or(0));
  }
  return false;
}

void App::start_drain(int code) {
  tasks_.post([this, code] {
    log::emit_event(stage_record("shutdown", "start", "native_drain"));
    bool finished = drain_native_work(*this, kDrainLimit);
    log::emit_event(stage_record("shutdown", finished ? "success" : "timeout", "native_drain"));
    log::flush_runtime_log(kDrainFlush);
    // Set even after a timeout, so stuck work cannot hold up the exit for good. It must precede
    // the repeated request, which would otherwise find the drain already started and return false.
    exit_allowed_->store(true);
    request_exit(code);
  });
}

std::expected<void, std::string> setup_app(App& app) {
  if (auto started = log::init_runtime_log(); !started) return std::unexpected(started.error());
  log::emit_event(stage_record("startup", "start", "native_setup"));
  log::flush_runtime_log(kSetupFlush);

  ManagedStates& states = app.states();
  states.fs_core = fs::FsCore::create();
  states.native_io = std::make_unique<NativeIo>();
  states.paddle_worker = std::make_unique<ocr::PaddleOcrWorker>();
  states.ocr_jobs = std::make_unique<ocr::OcrJobs>();
  states.credentials = std::make_unique<upload::CredentialManager>();
  auto client = upload::build_upload_client();
  if (!client) return std::unexpected(client.error().code + ": " + client.error().message);
  states.upload_client = std::move(*client);

  log::emit_event(stage_record("startup", "success", "native_setup"));
  return {};
}

}  // namespace kestrova
