/*
 * Builds the application context on a thread created with its own stack size while the caller
 * waits in join. A job on the caller's stack carries the asset table in and the result out.
 * Failures reported along the way end the process, so the caller has no error to handle.
 */
#include "platform/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kestrova::platform {
namespace {

constexpr int kFatalExitCode = 101;

// _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit flush.
[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "kestrova: fatal: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

struct Job {
  const EmbeddedAssetTable* assets;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  // An exception leaving a thread function would terminate the process without our message, so its
  // text travels back as the error.
  try {
    job->result = build_app_context(*job->assets);
  } catch (const std::exception& error) {
    job->result = std::unexpected(std::string(error.what()));
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_own_thread(const EmbeddedAssetTable& assets) {
  // The join below keeps this local alive for as long as the thread uses it, and makes the result
  // visible without a lock.
  Job job{&assets, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attributes, run_job, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal("failed to build the application context: " + (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(**job.result);
}

}  // namespace kestrova::platform
