#pragma once
// Log folders, session files, held locks and running log windows for the log window tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::testing {

// "2026-12-13T07:46:40.123Z", shown as 2026-12-13 15:46:40.123 under kWindowTz.
inline constexpr std::int64_t kSampleMs = 1797148000123;
inline constexpr const char* kSampleLocalTime = "2026-12-13 15:46:40.123";
// A fixed zone without rules files: UTC+08:00 all year.
inline constexpr const char* kWindowTz = "CST-8";

// A session id as the writer forms it: start ms (13 digits), pid (10 digits), 16 hex digits.
std::string make_session_id(std::uint64_t start_ms, std::uint32_t pid = 4242,
                            const std::string& hex = "0123456789abcdef");

// "session-<id>-<part, 6 digits>.jsonl"
std::string part_name(const std::string& session_id, int part);

void write_session_meta(const std::filesystem::path& folder, const std::string& session_id);
void append_part(const std::filesystem::path& folder, const std::string& session_id, int part,
                 const std::string& bytes);

// A whole-file OFD lock held by this process until destroyed; the file is created when
// missing. An exclusive hold on a session's ".active.lock" makes the session running.
class HeldFileLock {
 public:
  HeldFileLock(const std::filesystem::path& file, bool exclusive);
  ~HeldFileLock();
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  void release();

 private:
  int fd_ = -1;
};

std::filesystem::path active_lock_path(const std::filesystem::path& folder, const std::string& session_id);

// True when another open file holds a lock that refuses an exclusive one.
bool exclusive_lock_refused(const std::filesystem::path& file);

// A program running in the background with its standard output and error on pipes.
class LiveProcess {
 public:
  LiveProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  // Reads the output until `needle` occurs after byte `from`; false at the deadline.
  bool wait_for_output(const std::string& needle, std::size_t from = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Keeps reading for a while (to see what arrives meanwhile).
  void read_for(std::chrono::milliseconds duration);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Closes this end of the output pipe; later writes of the program fail.
  void close_output();
  // Waits for the exit; the exit code, or none at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void pump(std::chrono::milliseconds slice);
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  std::string out_;
  std::string err_;
};

// Environment for a window run: the fixed zone and the given extras.
std::map<std::string, std::string> window_env(std::map<std::string, std::string> extra = {});

// Creates an executable shell script that records its arguments, one per line and then
// "END", into `record_file`. Only shell built-ins are used, so PATH may hold nothing else.
void write_fake_emulator(const std::filesystem::path& script, const std::filesystem::path& record_file);

// The recorded arguments once the "END" line is there; none at the deadline.
std::optional<std::vector<std::string>> wait_for_recorded_args(
    const std::filesystem::path& record_file, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kestrova::testing
