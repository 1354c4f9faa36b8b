#include "log/log_window_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrova::log {
namespace {

class SpawnErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "log window"; }
  std::string message(int) const override {
    return "no terminal emulator found on PATH (x-terminal-emulator, gnome-terminal, konsole, xterm)";
  }
};

const std::error_category& spawn_category() {
  static const SpawnErrorCategory category;
  return category;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path_env = ::getenv("PATH");
  std::string search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string_view folder(search.data() + start, end - start);
    // An empty entry would mean the working folder; only absolute folders are searched.
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / program;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::error_code own_executable(std::filesystem::path& out) {
  std::error_code error;
  out = std::filesystem::read_symlink("/proc/self/exe", error);
  return error;
}

std::error_code posix_error(int code) { return {code, std::generic_category()}; }

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A session of its own, so the window outlives the caller's terminal; default signal
  // dispositions and an empty mask, so an ignored SIGPIPE is not handed on; no
  // descriptor beyond the standard three.
  int prepare() {
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t empty;
    sigemptyset(&empty);
    if (int e = ::posix_spawnattr_setflags(&attributes,
                                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) {
      return e;
    }
    if (int e = ::posix_spawnattr_setsigdefault(&attributes, &defaults)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attributes, &empty)) return e;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
};

}  // namespace

std::error_code spawn_log_window(bool verbose, const std::filesystem::path& log_folder) {
  std::filesystem::path executable;
  if (auto error = own_executable(executable)) return error;

  const TerminalEmulator* emulator = nullptr;
  std::filesystem::path emulator_path;
  for (const TerminalEmulator& candidate : kTerminalEmulators) {
    if (auto found = find_on_path(candidate.program)) {
      emulator = &candidate;
      emulator_path = std::move(*found);
      break;
    }
  }
  if (emulator == nullptr) return {1, spawn_category()};

  std::vector<std::string> args = {emulator->program, emulator->run_option, executable.string(), "--logs",
                                   "--new-console"};
  if (verbose) args.emplace_back("--verbose");
  args.emplace_back("--log-directory");
  args.push_back(log_folder.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int e = setup.prepare()) return posix_error(e);
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, emulator_path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)) {
    return posix_error(e);
  }
  // Not waited for; a detached reaper keeps the ended child from lingering as a zombie.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped by nobody until this process ends; the window
    // itself is started all the same.
  }
  return {};
}

}  // namespace kestrova::log
