#include "support/test_app.h"

#include <stdlib.h>

#include <stdexcept>

#include "app/invoke.h"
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

std::future<Answer> TestApp::call_async(std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!is_permitted_command(name)) {
    promise->set_value(Answer::framework_error(not_allowed_text(name)));
    return future;
  }
  Reply reply = [promise](Answer answer) { promise->set_value(std::move(answer)); };
  if (!invoke_command(*app_, name, args, reply)) reply(Answer::framework_error(unknown_command_text(name)));
  return future;
}

Answer TestApp::call(std::string_view name, const Json& args) { return call_async(name, args).get(); }

}  // namespace kestrova::testing
