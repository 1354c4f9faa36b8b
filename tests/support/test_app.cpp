#include "support/test_app.h"

#include <stdlib.h>

#include <stdexcept>

#include "app/call_envelope.h"
#include "app/invoke.h"
#include "core/json_writer.h"
#include "support/log_capture.h"

namespace kestrova::testing {

TestProfile::TestProfile() {
  ::setenv("HOME", root_.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

TestProfile::~TestProfile() = default;

TestApp::TestApp() : TestApp([](const TestProfile&) {}) {}

TestApp::TestApp(const std::function<void(const TestProfile&)>& before_setup) {
  before_setup(profile_);
  LogCapture::instance();
  app_ = std::make_unique<App>();
  if (auto ready = setup_app(*app_); !ready) throw std::runtime_error("setup failed: " + ready.error());
}

TestApp::~TestApp() = default;

namespace {

// The answer as the page reads it: written by the answer writer and read back as the page
// reads the command's answers, so that a value the writer cannot carry shows here too.
Answer as_page_reads_it(std::string_view name, const Answer& answer) {
  auto value = read_answer_json(json_text(answer.value), answer.ok ? name : std::string_view());
  if (!value) throw std::runtime_error("answer not readable: " + value.error().detail);
  return Answer{answer.ok, std::move(*value)};
}

}  // namespace

std::future<Answer> TestApp::call_async(std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Reply reply = [promise, name = std::string(name)](Answer answer) {
    promise->set_value(as_page_reads_it(name, answer));
  };
  // The call travels as the page's message text and is read by the envelope's reader.
  auto call = read_call_message(call_message_text(Json(0), name, args));
  if (!call) {
    reply(Answer::framework_error(std::move(call.error().text)));
    return future;
  }
  if (!is_permitted_command(call->name)) {
    reply(Answer::framework_error(not_allowed_text(call->name)));
    return future;
  }
  if (!invoke_command(*app_, call->name, std::move(call->args), reply)) {
    reply(Answer::framework_error(unknown_command_text(call->name)));
  }
  return future;
}

Answer TestApp::call(std::string_view name, const Json& args) { return call_async(name, args).get(); }

}  // namespace kestrova::testing
