#pragma once
// Helpers shared by the log writer tests: a hand-driven clock, a folder reader, lock
// holders and an environment guard.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "log/log_clock.h"
#include "fs/ofd_lock.h"
#include "fs/unique_fd.h"
#include "log/log_folder.h"
#include "support/temp_dir.h"

namespace kestrova::log::test {

namespace fs = std::filesystem;

// 2026-12-13T07:05:09.042Z
inline constexpr std::uint64_t kSomeDayMs = 1797145509042ULL;
inline constexpr std::uint64_t kDayMs = 86400000ULL;

struct FakeClock {
  LogClock::Instant mono = std::chrono::steady_clock::now();
  std::uint64_t unix = kSomeDayMs;

  LogClock clock() {
    return {[this] { return mono; }, [this] { return unix; }};
  }
  void advance(std::chrono::milliseconds by) {
    mono += by;
    unix += static_cast<std::uint64_t>(by.count());
  }
};

inline std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> part_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& n : folder_names(dir)) {
    if (n.ends_with(".jsonl")) names.push_back(n);
  }
  return names;
}

inline std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::read_file(file));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Every line of every part file in name order, parsed.
inline std::vector<Json> all_records(const fs::path& dir) {
  std::vector<Json> out;
  for (const auto& name : part_names(dir)) {
    for (const auto& line : lines_of(dir / name)) out.push_back(Json::parse(line));
  }
  return out;
}

inline std::vector<Json> records_with(const fs::path& dir, std::string_view event, std::string_view phase = {}) {
  std::vector<Json> out;
  for (auto& r : all_records(dir)) {
    if (r.value("event", "") != event) continue;
    if (!phase.empty() && r.value("phase", "") != phase) continue;
    out.push_back(r);
  }
  return out;
}

using kestrova::fs::UniqueFd;

inline UniqueFd open_dir(const fs::path& dir) { return std::move(*open_log_folder(dir)); }

// Takes a lock on `fd` as another holder would; true when it was taken.
inline bool take_shared_lock(int fd) {
  auto taken = kestrova::fs::OfdLock::try_lock_shared(fd);
  return taken && *taken;
}
inline bool take_exclusive_lock(int fd) {
  auto taken = kestrova::fs::OfdLock::try_lock_exclusive(fd);
  return taken && *taken;
}

// Sets (or, with nullopt, unsets) environment variables for the life of the object.
class EnvGuard {
 public:
  explicit EnvGuard(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets a file's last-write time to `unix_ms`.
inline void set_modified(const fs::path& file, std::uint64_t unix_ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(unix_ms % 1000) * 1000000;
  ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A file of `size` bytes that takes no room (its size is what retention counts).
inline void make_sparse(const fs::path& file, std::uint64_t size) {
  testing::write_file(file, "");
  fs::resize_file(file, size);
}

}  // namespace kestrova::log::test
