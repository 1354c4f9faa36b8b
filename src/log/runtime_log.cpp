#include "log/runtime_log.h"

#include <pthread.h>

#include <memory>
#include <thread>

#include "log/log_handle.h"

namespace kestrova::log {
namespace {

// Consumes the queue: answers flush requests once everything before them is handled.
// Records are not stored on disk yet.
void consume_forever(LogHandle* handle) {
  for (;;) {
    auto message = handle->queue.pop_wait(std::chrono::milliseconds(1000));
    if (!message) continue;
    if (auto* flush = std::get_if<FlushMessage>(&*message)) flush->reply->answer();
  }
}

}  // namespace

std::expected<void, std::string> init_runtime_log() {
  if (log_handle() != nullptr) return {};
  auto handle = std::make_unique<LogHandle>();
  LogHandle* raw = handle.get();
  if (!install_log_handle(std::move(handle))) return {};
  std::thread writer([raw] { consume_forever(raw); });
  pthread_setname_np(writer.native_handle(), "tallmarsh-log");
  writer.detach();  // never joined: it serves the process until it ends
  return {};
}

}  // namespace kestrova::log
