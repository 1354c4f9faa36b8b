/*
 * Decides from the command line whether this process is a log window, and then either starts one
 * in a new terminal or follows a session on its own standard output. The follower loops: about
 * once a second it scans the folder for the session to show, and on each pass, 300 ms apart, it
 * lets render_runtime_log print what is new. A change of session prints a new header and resets
 * the reading state. With --verbose a shared lock is taken before the loop and held until it ends.
 * The loop ends when the output is closed, or after one pass with --once.
 */
#include "log/log_window.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "fs/handle_open.h"
#include "fs/ofd_lock.h"
#include "fs/write_all.h"
#include "log/log_folder.h"
#include "log/log_output.h"
#include "log/log_text.h"
#include "log/log_time.h"
#include "log/log_viewer.h"
#include "log/session_files.h"
#include "log/log_window_spawn.h"

namespace kestrova::log {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kScanInterval = std::chrono::seconds(1);
constexpr auto kPassInterval = std::chrono::milliseconds(300);
// With the 5 ms pause below, a busy lock is waited for about 50 ms in all.
constexpr int kVerboseLockAttempts = 10;
constexpr auto kVerboseLockRetry = std::chrono::milliseconds(5);
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[3J\x1b[H";
constexpr int kStartFailure = 1;

struct WindowArgs {
  bool logs = false;
  bool log_window = false;
  bool verbose = false;
  bool raw = false;
  bool once = false;
  bool no_color = false;
  std::optional<std::string> log_directory;
};

// Unknown arguments are ignored, since the same command line may be meant for another run mode.
WindowArgs parse_args(int argc, char** argv) {
  WindowArgs args;
  bool directory_seen = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--logs") args.logs = true;
    if (arg == "--log-window") args.log_window = true;
    if (arg == "--verbose") args.verbose = true;
    if (arg == "--raw") args.raw = true;
    if (arg == "--once") args.once = true;
    if (arg == "--no-color") args.no_color = true;
    // "--new-console" needs nothing here: a window started by --log-window already runs
    // in a terminal of its own, and otherwise the terminal of the standard output is used.
    if (arg == "--log-directory" && !directory_seen) {
      // Only the first --log-directory counts. As the last argument it has no value, and the
      // window falls back to log_directory().
      directory_seen = true;
      if (i + 1 < argc) args.log_directory = argv[i + 1];
    }
  }
  return args;
}

void print_error_line(std::string_view prefix, std::string_view message) {
  std::string line(prefix);
  line += message;
  line += "\n";
  (void)fs::write_all(STDERR_FILENO, line);
}

bool env_equals(const char* name, std::string_view value) {
  const char* text = ::getenv(name);
  return text != nullptr && value == text;
}

bool env_non_empty(const char* name) {
  const char* text = ::getenv(name);
  return text != nullptr && text[0] != '\0';
}

// A shared lock on ".verbose.lock", which tells every running application to log in
// detail while it is held. The folder and its missing parents are made private to the
// user like every folder of the application.
fs::IoResult<fs::UniqueFd> hold_verbose_lock(const std::filesystem::path& folder) {
  // The lock file is opened relative to this handle, so it lies in the very folder that was just
  // made or opened, even if the path is changed meanwhile.
  auto dir = create_log_folder(LogFolder{folder, false});
  if (!dir) return dir;
  auto file = fs::open_file_at(dir->get(), kVerboseLockName, O_RDWR | O_CREAT, kLogFileMode);
  if (!file) return file;
  for (int attempt = 0; attempt < kVerboseLockAttempts; ++attempt) {
    auto taken = TRY(fs::OfdLock::try_lock_shared(file->get()));
    // The lock belongs to the open file, so the caller must keep the returned descriptor for as
    // long as it wants detailed logs. Being shared, it lets several verbose windows hold it at
    // once.
    if (taken) return file;
    std::this_thread::sleep_for(kVerboseLockRetry);
  }
  return fs::errno_failure(EAGAIN);
}

// `running` is the state found by the scan that chose the session; the next scan compares with it
// to notice that the application has ended.
struct FollowedSession {
  std::string id;
  bool running = false;
};

class LogWindow {
 public:
  LogWindow(std::filesystem::path folder, RenderOptions options, bool clear_screen, bool once)
      : folder_(std::move(folder)), options_(options), clear_screen_(clear_screen), once_(once) {}

  void run() {
    // Already due, so the first pass scans before it tries to read.
    next_scan_ = Clock::now();
    for (;;) {
      std::error_code error;
      // A failed scan leaves `next_scan_` in the past and is tried again on the next pass; reading
      // is left out for this one.
      if (Clock::now() >= next_scan_) error = scan();
      if (!error && followed_) error = render_runtime_log(folder_, followed_->id, viewer_, output_, options_);
      if (!error) {
        // After a good pass the same error counts as new and is shown again.
        last_error_.reset();
      } else if (error == std::errc::broken_pipe) {
        // The reader of the output is gone. This arrives as an error only because run_log_window
        // ignores SIGPIPE.
        return;
      } else if (!last_error_ || *last_error_ != error) {
        (void)output_.write("[日志读取暂不可用] " + error.message() + "\n");
        (void)output_.flush();
        // Kept so that a lasting error is printed once and not every 300 ms.
        last_error_ = error;
      }
      if (once_) return;
      std::this_thread::sleep_for(kPassInterval);
    }
  }

 private:
  // Chooses the session to follow: the newest running one, else the newest one.
  std::error_code choose_session(std::optional<FollowedSession>& choice) const {
    std::error_code error;
    std::filesystem::directory_iterator it(folder_, error);
    // A folder not made yet is the normal state before the first start: `choice` stays empty and
    // the header says that the window is waiting.
    if (error == std::errc::no_such_file_or_directory) return {};
    std::vector<std::string> ids;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (auto id = session_meta_id(*it)) ids.push_back(std::move(*id));
    }
    if (error) return error;
    // Newest means greatest id in text order, so the choice relies on ids that sort by their
    // start.
    std::sort(ids.begin(), ids.end(), std::greater<>());
    for (const std::string& id : ids) {
      if (session_is_running(folder_, id)) {
        choice = FollowedSession{id, true};
        return {};
      }
    }
    if (!ids.empty()) choice = FollowedSession{ids.front(), false};
    return {};
  }

  std::error_code scan() {
    std::optional<FollowedSession> choice;
    if (auto error = choose_session(choice)) return error;

    // Two empty choices count as the same, which is why the first scan also needs `header_shown_`
    // to get its header printed.
    const bool same = (!choice && !followed_) || (choice && followed_ && choice->id == followed_->id);
    if (same && header_shown_) {
      // `choice` has a value here, because `same` together with a followed session means equal
      // ids.
      if (!options_.raw && followed_ && followed_->running && !choice->running) {
        if (auto e = output_.write("[应用已退出] 当前显示上一次启动日志，等待下次启动。\n")) return e;
      }
    } else {
      if (!options_.raw) {
        if (auto e = output_.write(header(choice))) return e;
      }
      // Without this the offset and pending line of the old session would be applied to the new
      // one's parts.
      viewer_ = ViewerState{};
      header_shown_ = true;
    }
    if (auto e = output_.flush()) return e;
    // Stored only after the writes and the flush went through, so a scan that failed there still
    // compares with the old session.
    followed_ = std::move(choice);
    next_scan_ = Clock::now() + kScanInterval;
    return {};
  }

  std::string header(const std::optional<FollowedSession>& session) const {
    std::string text;
    if (clear_screen_) text += kClearScreen;
    // The path may hold control characters that would drive the terminal, hence the clean-up; the
    // session id below was checked by session_meta_id and is printed as it is.
    text += "Kestrova 正式版日志 · " + sanitize_log_text(folder_.string()) + "\n";
    text += "保留最多 30 天，单文件 10 MiB，总量 128 MiB；Ctrl+C 关闭此窗口。\n";
    text += "时间：本机当地时间（UTC" + local_utc_offset_text() +
            "）；INFO 信息 / SUCCESS 成功 / WARN 警告 / ERROR 错误。\n";
    if (options_.detailed) text += "[详细诊断模式] 此窗口关闭后恢复精简日志；前端模式同步约 1–6 秒。\n";
    if (!session) {
      text += "[等待应用启动] 暂无启动日志。\n";
    } else {
      text += session->running ? "[本次启动·运行中] " : "[上一次启动·已结束] ";
      text += session->id + "\n";
    }
    return text;
  }

  std::filesystem::path folder_;
  RenderOptions options_;
  bool clear_screen_;
  bool once_;
  FdOutput output_{STDOUT_FILENO};
  std::optional<FollowedSession> followed_;
  // Also set in raw mode, where no header is written.
  bool header_shown_ = false;
  ViewerState viewer_;
  std::optional<std::error_code> last_error_;
  Clock::time_point next_scan_;
};

}  // namespace

std::optional<std::string> session_meta_id(const std::filesystem::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  // Keeps the length computed below from wrapping. "session-1a.meta.json" has 20 bytes, less 8 and
  // 10 leaves the 2 of "1a".
  if (name.size() < kSessionPrefix.size() + kMetaSuffix.size()) return std::nullopt;
  if (!name.starts_with(kSessionPrefix) || !name.ends_with(kMetaSuffix)) return std::nullopt;
  std::string id = name.substr(kSessionPrefix.size(), name.size() - kSessionPrefix.size() - kMetaSuffix.size());
  if (!is_session_id_text(id)) return std::nullopt;
  std::error_code error;
  // symlink_status does not follow links, so a link to a regular file is refused too.
  if (!std::filesystem::is_regular_file(entry.symlink_status(error)) || error) return std::nullopt;
  return id;
}

std::optional<int> run_log_window(int argc, char** argv) {
  const WindowArgs args = parse_args(argc, argv);
  if (!args.logs && !args.log_window) return std::nullopt;

  std::filesystem::path folder = args.log_directory ? std::filesystem::path(*args.log_directory) : log_directory();

  if (args.log_window) {
    // The new window may start in another working folder.
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
    // Comes before the --logs case, so --log-window wins when both are given. The new process gets
    // the folder and --verbose, but not --raw, --once or --no-color.
    if (auto error = spawn_log_window(args.verbose, absolute.empty() ? folder : absolute)) {
      print_error_line("Cannot open log window: ", error.message());
      return kStartFailure;
    }
    return 0;
  }

  // A closed output must end the window through a failed write, not kill it.
  ::signal(SIGPIPE, SIG_IGN);
  ::tzset();

  // A "dumb" terminal is treated like a pipe: no clearing of the screen and no colour.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1 && !env_equals("TERM", "dumb");
  RenderOptions options;
  // Declared outside the block below so that the lock outlives it and covers the whole run.
  fs::UniqueFd verbose_lock;
  if (args.verbose) {
    auto held = hold_verbose_lock(folder);
    if (!held) {
      print_error_line("Cannot enable detailed logs: ", held.error().text);
      return kStartFailure;
    }
    verbose_lock = std::move(*held);
    options.detailed = true;
  }
  options.raw = args.raw;
  options.colour = terminal && !args.no_color && !env_non_empty("NO_COLOR");

  LogWindow window(folder, options, terminal, args.once);
  window.run();

  // A signal that ends the process skips this line; the kernel then drops the lock when it closes
  // the descriptor.
  if (verbose_lock) (void)fs::OfdLock::unlock(verbose_lock.get());
  return 0;
}

}  // namespace kestrova::log
