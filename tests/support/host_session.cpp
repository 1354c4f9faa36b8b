/*
 * Drives the host program as a child process, one message line per call. call() takes the next
 * line as its answer, so an answer left unread after send() comes first.
 */
#include "support/host_session.h"

#include "app/call_envelope.h"

namespace kestrova::testing {

HostSession::HostSession(const TempDir& profile)
    : host_(std::make_unique<LineProcess>(std::vector<std::string>{KESTROVA_IPC_SHELL}, profile_env(profile))) {}

namespace {

// Takes the environment by value and changes the copy; on equal keys the override wins.
std::map<std::string, std::string> merged(std::map<std::string, std::string> env,
                                          const std::map<std::string, std::string>& overrides) {
  for (const auto& [key, value] : overrides) env[key] = value;
  return env;
}

}  // namespace

HostSession::HostSession(const TempDir& profile, const std::map<std::string, std::string>& overrides)
    : host_(std::make_unique<LineProcess>(std::vector<std::string>{KESTROVA_IPC_SHELL},
                                          merged(profile_env(profile), overrides))) {}

void HostSession::send(std::string_view name, const Json& args) {
  host_->send(call_message_text(Json(next_id_++), name, args));
}

Json HostSession::call(std::string_view name, const Json& args, std::chrono::milliseconds timeout) {
  send(name, args);
  auto line = host_->read_line(timeout);
  if (!line) return Json(nullptr);
  // A line that cannot be read as an answer also gives null, just like a timeout.
  auto answer = read_answer_json(*line, name);
  return answer ? *answer : Json(nullptr);
}

int HostSession::finish() {
  // Input is closed before waiting, because the host exits when its input ends.
  host_->close_input();
  return host_->wait();
}

}  // namespace kestrova::testing
