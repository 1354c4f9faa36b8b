/*
 * Builds the application context on a separate thread and waits for it. The context or an error
 * text comes back through a Job on the caller's stack; failure of the thread or of the build ends
 * the process.
 */
#include "desktop/context_thread.h"

#include <pthread.h>

#include <optional>

#include "platform/fatal.h"

namespace kestrova::platform {
namespace {

struct Job {
  const EmbeddedAssetTable* assets;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->result = build_app_context(*job->assets);
  } catch (const std::exception& error) {
    // An exception must not leave the thread's start function, so its text becomes the error.
    job->result = std::unexpected(std::string(error.what()));
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_own_thread(const EmbeddedAssetTable& assets) {
  Job job{&assets, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal_start_up("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attributes, run_job, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) fatal_start_up("unable to create thread with 8MiB stack");
  // The thread writes into the local job, so it must end before job is read.
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal_start_up("failed to build the application context: " + (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(**job.result);
}

}  // namespace kestrova::platform
