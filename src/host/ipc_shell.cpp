#include "host/ipc_shell.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/invoke.h"
#include "update/updater_plugin.h"

namespace kestrova::host {
namespace {

class AnswerWriter {
 public:
  explicit AnswerWriter(std::ostream& out) : out_(out) {}

  void begin_call() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }

  void write(const Json& id, const Answer& answer) {
    Json line = Json::object();
    line["id"] = id;
    line[answer.ok ? "ok" : "error"] = answer.value;
    std::lock_guard lock(mutex_);
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();
  }

  // A message to a page channel: {"channel":id,"message":…}.
  void write_channel(std::uint32_t channel, const Json& message) {
    Json line = Json::object();
    line["channel"] = channel;
    line["message"] = message;
    std::lock_guard lock(mutex_);
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();
  }

  void end_call() {
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return in_flight_ == 0; });
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

void serve_line(App& app, AnswerWriter& writer, const std::string& text) {
  Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    writer.write(id, Answer::framework_error("invalid request line"));
    return;
  }
  std::string name = request["cmd"].get<std::string>();
  Json args = request.contains("args") ? request["args"] : Json::object();
  if (!is_permitted_command(name)) {
    writer.write(id, Answer::framework_error(not_allowed_text(name)));
    return;
  }
  writer.begin_call();
  Reply reply = [&writer, id](Answer answer) {
    writer.write(id, answer);
    writer.end_call();
  };
  ChannelSink channels = [&writer](std::uint32_t channel, std::uint64_t, const Json& message) {
    writer.write_channel(channel, message);
  };
  if (!invoke_command(app, name, args, reply, channels)) reply(Answer::framework_error(unknown_command_text(name)));
}

}  // namespace

int run_ipc_shell(std::istream& in, std::ostream& out) {
  App app;
  if (auto ready = setup_app(app); !ready) {
    std::cerr << "kestrova-ipc-shell: setup failed: " << ready.error() << '\n';
    return 101;
  }

  std::mutex exit_mutex;
  std::condition_variable exit_cv;
  std::optional<int> exit_code;
  app.set_exit_loop([&](int code) {
    std::lock_guard lock(exit_mutex);
    exit_code = code;
    exit_cv.notify_all();
  });

  AnswerWriter writer(out);
  std::string line;
  auto exited = [&] {
    std::lock_guard lock(exit_mutex);
    return exit_code.has_value();
  };
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // After the exit (an install with a restart) the rest of the input is not served.
    if (exited()) continue;
    serve_line(app, writer, line);
  }
  // The page would still be waiting for these; answer them before the exit request.
  writer.wait_idle();

  if (!app.request_exit()) {
    std::unique_lock lock(exit_mutex);
    exit_cv.wait(lock, [&] { return exit_code.has_value(); });
  }
  out.flush();
  // An install asked for a restart: the installed program takes over this process.
  update::restart_if_requested(app, {});
  std::lock_guard lock(exit_mutex);
  return exit_code.value_or(0);
}

}  // namespace kestrova::host
