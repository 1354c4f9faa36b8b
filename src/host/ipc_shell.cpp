#include "host/ipc_shell.h"

#include <algorithm>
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
    std::lock_guard lock(mutex_);
    line_.clear();
    line_ += "{\"id\":";
    append_json_text(line_, id);
    line_ += answer.ok ? ",\"ok\":" : ",\"error\":";
    append_json_text(line_, answer.value);
    line_ += "}\n";
    put();
  }

  // A message to a page channel: {"channel":id,"message":…}.
  void write_channel(std::uint32_t channel, const Json& message) {
    std::lock_guard lock(mutex_);
    line_.clear();
    line_ += "{\"channel\":" + std::to_string(channel) + ",\"message\":";
    append_json_text(line_, message);
    line_ += "}\n";
    put();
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
  // Under the lock.
  void put() {
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    out_.flush();
  }

  std::ostream& out_;
  std::mutex mutex_;
  // Every line is formed here: a photo's answer reuses the room of the last one instead of
  // a fresh string of megabytes each time.
  std::string line_;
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

// Input lines without their newline, taken from the stream in the blocks it has at hand (never
// waiting for more than one read's worth), so that a photo's line of megabytes is moved in
// large copies. A line longer than the limit is skipped to its end without being kept, so that
// no line can take more memory than the limit.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), source_(*in.rdbuf()) {}

  LineRead next(std::string& line) {
    line.clear();
    bool too_long = false;
    // What the last block held after the previous line's newline.
    std::size_t searched = 0;
    if (!rest_.empty()) {
      line.swap(rest_);
      rest_.clear();
    }
    for (;;) {
      if (auto newline = line.find('\n', searched); newline != std::string::npos) {
        rest_.assign(line, newline + 1);
        line.resize(newline);
        return keep(line, too_long) ? LineRead::Line : LineRead::TooLong;
      }
      if (!keep(line, too_long)) too_long = true;
      searched = line.size();
      // What can be had without waiting (the stream's buffer, or what the pipe holds), else
      // a wait for the next block.
      std::streamsize available = source_.in_avail();
      if (available <= 0) {
        if (source_.sgetc() == std::char_traits<char>::eof()) {
          in_.setstate(std::ios::eofbit);
          if (too_long) return LineRead::TooLong;
          return line.empty() ? LineRead::End : LineRead::Line;
        }
        available = std::max<std::streamsize>(source_.in_avail(), 1);
      }
      // Read straight into the line, never zero-filled first (a photo's line is megabytes).
      line.resize_and_overwrite(searched + static_cast<std::size_t>(available), [&](char* text, std::size_t) {
        std::streamsize got = source_.sgetn(text + searched, available);
        return searched + static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
      });
    }
  }

 private:
  // False (and the text dropped) once a line has passed the limit.
  static bool keep(std::string& line, bool too_long) {
    if (!too_long && line.size() <= kMaxRequestLineBytes) return true;
    line.clear();
    line.shrink_to_fit();
    return false;
  }

  std::istream& in_;
  std::streambuf& source_;
  std::string rest_;
};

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
  LineReader lines(in);
  std::string line;
  auto exited = [&] {
    std::lock_guard lock(exit_mutex);
    return exit_code.has_value();
  };
  for (LineRead read; (read = lines.next(line)) != LineRead::End;) {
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
