#include "host/ipc_shell.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/call_envelope.h"
#include "app/invoke.h"
#include "core/json_writer.h"
#include "log/runtime_log.h"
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

  // {"id":…,"ok":value} or {"id":…,"error":value}; a byte answer is written in the tagged
  // form straight into the line.
  void write(const Json& id, const Answer& answer) {
    std::string line = "{\"id\":";
    append_json_text(line, id);
    line += answer.ok ? ",\"ok\":" : ",\"error\":";
    append_json_text(line, answer.value);
    line += "}\n";
    put(line);
  }

  // A message to a page channel: {"channel":id,"message":…}.
  void write_channel(std::uint32_t channel, const Json& message) {
    std::string line = "{\"channel\":" + std::to_string(channel) + ",\"message\":";
    append_json_text(line, message);
    line += "}\n";
    put(line);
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
  void put(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
  }

  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

void serve_line(App& app, AnswerWriter& writer, std::string& line) {
  // The window's reader: nesting capped before any tree grows, no repeated key, bytes
  // decoded from the text as it is read.
  auto call = read_call_message(line);
  // The text is no longer needed while the call runs (a photo's line is tens of megabytes).
  std::string().swap(line);
  if (!call) {
    writer.write(call.error().id, Answer::framework_error(std::move(call.error().text)));
    return;
  }
  Json id = std::move(call->id);
  const std::string& name = call->name;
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
  if (!invoke_command(app, name, std::move(call->args), reply, channels)) {
    reply(Answer::framework_error(unknown_command_text(name)));
  }
}

enum class LineRead { Line, TooLong, End };

// One input line without its newline. A line longer than the limit is skipped to its end
// without being kept, so that no line can take more memory than the limit.
LineRead read_line(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf& buffer = *in.rdbuf();
  bool too_long = false;
  for (;;) {
    int c = buffer.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (too_long) return LineRead::TooLong;
      return line.empty() ? LineRead::End : LineRead::Line;
    }
    if (c == '\n') return too_long ? LineRead::TooLong : LineRead::Line;
    if (too_long) continue;
    if (line.size() == kMaxRequestLineBytes) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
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

  // Reading must not flush the output (a tied stream would, outside the writer's lock, and
  // interleave answers): answers are written and flushed under the writer's lock only.
  in.tie(nullptr);
  AnswerWriter writer(out);
  std::string line;
  auto exited = [&] {
    std::lock_guard lock(exit_mutex);
    return exit_code.has_value();
  };
  for (LineRead read; (read = read_line(in, line)) != LineRead::End;) {
    // After the exit (an install with a restart) the rest of the input is not served.
    if (exited()) continue;
    if (read == LineRead::TooLong) {
      writer.write(Json(nullptr), Answer::framework_error("request line longer than " +
                                                          std::to_string(kMaxRequestLineBytes) + " bytes"));
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    serve_line(app, writer, line);
  }
  // The end of input is the exit request, made at once: it cancels running recognitions,
  // whose calls then end with their cancellation instead of holding the exit back.
  if (!app.request_exit()) {
    std::unique_lock lock(exit_mutex);
    exit_cv.wait(lock, [&] { return exit_code.has_value(); });
  }
  // The page would still be waiting for the calls in flight; every one is answered.
  writer.wait_idle();
  out.flush();
  // An install asked for a restart: the installed program takes over this process.
  update::restart_if_requested(app, {});
  log::close_runtime_log();
  std::lock_guard lock(exit_mutex);
  return exit_code.value_or(0);
}

}  // namespace kestrova::host
