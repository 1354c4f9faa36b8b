#include "ocr_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "snapshots/snapshot_name.h"
#include "support/temp_dir.h"

namespace kestrova::ocr::testing {
namespace {

std::string read_all_input() {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is neither an error nor the
    // end of the input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void write_out(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<int> fake_worker_main(int argc, char** argv) {
  bool worker = false;
  for (int i = 1; i < argc; ++i) worker = worker || std::string_view(argv[i]) == "--windows-ocr-worker";
  const char* mode_text = std::getenv(kFakeWorkerVariable);
  if (!worker || mode_text == nullptr || *mode_text == '\0') return std::nullopt;
  if (const char* pids = std::getenv(kFakePidsVariable)) {
    std::ofstream(pids, std::ios::app) << ::getpid() << "\n";
  }
  std::string_view mode(mode_text);
  // Returns only at end of input or on a read error, so no mode answers before the sender has
  // closed its end.
  read_all_input();
  if (mode == "stall") {
    for (;;) ::pause();
  }
  if (mode == "die") return 3;
  if (mode == "garbage") {
    write_out("this is not json");
    return 0;
  }
  if (mode.starts_with("reply:")) {
    write_out(mode.substr(6));
    return 0;
  }
  if (mode.starts_with("big:")) {
    write_out(std::string(std::strtoul(std::string(mode.substr(4)).c_str(), nullptr, 10), ' '));
    return 0;
  }
  if (mode.starts_with("slow:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::string(mode.substr(5)).c_str())));
    write_out(R"({"confidence":0.5,"text":"slow"})");
    return 0;
  }
  return 2;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer from getenv. An empty saved_ means the
  // variable was unset, and the destructor then removes it.
  if (const char* old = std::getenv(name)) saved_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string put_processing_image(const snapshots::PhotoSnapshots& store, const std::string& receipt_id,
                                 std::uint64_t revision, const std::string& bytes, const std::string& ext) {
  std::string name =
      snapshots::format_snapshot_name(receipts::WorkToken{receipt_id, revision}, "0123456789abcdef0123456789abcdef", ext);
  std::string path = store.root() + "/" + name;
  kestrova::testing::write_file(path, bytes);
  return path;
}

std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  long pid = 0;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Signal 0 delivers nothing and only checks the target. Errors other than ESRCH, such as EPERM,
// still mean that the process is there.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                 std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto pids = read_pids(file);
    // On a timeout the shorter list is returned without an error, so callers must check its size.
    if (pids.size() >= count || std::chrono::steady_clock::now() >= until) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json recognize_args(const std::string& provider, const std::string& path, const std::string& request_id,
                    const std::string& receipt_id, std::uint64_t revision) {
  return Json{{"provider", provider},
              {"path", path},
              {"requestId", request_id},
              {"token", Json{{"receiptId", receipt_id}, {"contentRevision", revision}}}};
}

}  // namespace kestrova::ocr::testing
