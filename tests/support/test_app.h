#pragma once
// An application set up as the desktop shell sets it up, in a private profile, with calls
// made exactly as the page makes them (message text read by the call envelope, permission
// check, invoke hook, dispatcher, answer written and read back).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "core/answer.h"
#include "app/app.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

// Points HOME and the XDG folders at a temporary profile for the life of the object.
class TestProfile {
 public:
  TestProfile();
  ~TestProfile();
  const TempDir& root() const { return root_; }

 private:
  TempDir root_;
};

class TestApp {
 public:
  TestApp();
  // Runs `before_setup` in the new profile before the setup hook (to lay out folders that
  // setup looks at).
  explicit TestApp(const std::function<void(const TestProfile&)>& before_setup);
  ~TestApp();

  App& app() { return *app_; }
  const TestProfile& profile() const { return profile_; }

  // Makes one call and waits for its answer.
  Answer call(std::string_view name, const Json& args = Json::object());
  // Makes one call; the future holds its answer.
  std::future<Answer> call_async(std::string_view name, const Json& args = Json::object());

 private:
  TestProfile profile_;
  std::unique_ptr<App> app_;
};

}  // namespace kestrova::testing
