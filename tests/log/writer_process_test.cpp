// The writer in whole processes: the headless host's sessions and their lock, and the
// fatal path of an internal fault.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "log/emit.h"
#include "log/log_line.h"
#include "log/panic.h"
#include "log/runtime_log.h"
#include "log/session_files.h"
#include "support/process.h"
#include "writer_support.h"

extern char** environ;

namespace kestrova::log {
namespace {

using namespace test;
using testing::TempDir;
using testing::profile_env;

// The headless host kept running with its standard input open.
class RunningHost {
 public:
  explicit RunningHost(const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KESTROVA_IPC_SHELL), nullptr};

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~RunningHost() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  // Sends one request and waits for one answer line.
  std::string call(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string answer;
    char c;
    pollfd p{stdout_, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(stdout_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }
  // Ends its input (an exit request) and waits for the exit code.
  int finish() {
    ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool waited_ = false;
};

std::vector<std::string> names_ending(const fs::path& dir, std::string_view suffix) {
  std::vector<std::string> out;
  for (auto& n : folder_names(dir)) {
    if (n.ends_with(suffix)) out.push_back(n);
  }
  return out;
}

// What another process sees when it tries the lock: python's lockf (a classic POSIX
// lock) and an OFD lock from a fresh open of the file here.
bool outside_lock_succeeds(const fs::path& lock) {
  auto result = testing::run_process(
      {"/usr/bin/python3", "-c", "import fcntl,sys\nf=open(sys.argv[1],'r+')\nfcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB)", lock},
      {}, "");
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  bool ofd = take_exclusive_lock(fd);
  ::close(fd);
  EXPECT_EQ(result.exit_code == 0, ofd) << result.err;
  return ofd;
}

TEST(HeadlessHostSessions, EachRunLeavesASessionWhoseLockIsHeldWhileItRuns) {
  TempDir profile;
  const fs::path logs = profile / "state" / "com.tallmarsh.app" / "logs";
  {
    RunningHost host(profile_env(profile));
    EXPECT_EQ(host.call(R"({"id":1,"cmd":"runtime_heartbeat","args":{"visible":true}})"),
              R"({"id":1,"ok":{"detailed":false}})");
    auto locks = names_ending(logs, ".active.lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_FALSE(outside_lock_succeeds(logs / locks[0])) << "held while the host runs";
    EXPECT_EQ(host.finish(), 0);
    EXPECT_TRUE(outside_lock_succeeds(logs / locks[0])) << "released at exit";
  }
  auto second = testing::run_process({KESTROVA_IPC_SHELL}, profile_env(profile), "");
  EXPECT_EQ(second.exit_code, 0) << second.err;

  auto metas = names_ending(logs, ".meta.json");
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(names_ending(logs, ".active.lock").size(), 2u);
  for (const auto& meta_name : metas) {
    const std::string id = meta_name.substr(8, meta_name.size() - 8 - 10);
    ASSERT_EQ(id.size(), 41u);
    EXPECT_EQ(testing::read_file(logs / meta_name), serialize_session_meta(id, std::stoull(id.substr(0, 13)), LogLimits{}));
    EXPECT_FALSE(session_is_running(logs, id));

    auto lines = lines_of(logs / part_file_name(id, 0));
    ASSERT_FALSE(lines.empty());
    Json first = Json::parse(lines[0]);
    const std::vector<std::string> keys = {"timestamp", "source", "timestampMs", "sessionId", "pid",
                                           "event", "phase", "stage"};
    std::vector<std::string> got;
    for (auto it = first.begin(); it != first.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(first["sessionId"], id);
    EXPECT_EQ(first["pid"].get<std::uint64_t>(), std::stoull(id.substr(14, 10)));
    EXPECT_EQ(first["event"], "application");
    EXPECT_EQ(first["phase"], "start");
    EXPECT_EQ(first["stage"], "native_bootstrap");
    EXPECT_EQ(first["timestamp"], format_log_timestamp(first["timestampMs"].get<std::uint64_t>()));
  }
}

// The page floods runtime_log and the program ends at once: every record the host accepted
// before its end of input is either in the session's files or counted by a "log_queue"
// "dropped" record, the last one written as the program exits.
TEST(HeadlessHostSessions, AnOrderlyExitWritesOrReportsEveryAcceptedRecord) {
  constexpr int kCalls = 3000;
  constexpr int kRecordsPerCall = 64;
  TempDir profile;
  const fs::path logs = profile / "state" / "com.tallmarsh.app" / "logs";
  Json events = Json::array();
  for (int i = 0; i < kRecordsPerCall; ++i) events.push_back({{"event", "ui_error"}, {"phase", "failure"}, {"stage", "flood"}});
  const std::string args = Json{{"events", events}}.dump();
  std::string input;
  for (int call = 0; call < kCalls; ++call) {
    input += R"({"id":)" + std::to_string(call) + R"(,"cmd":"runtime_log","args":)" + args + "}\n";
  }
  auto run = testing::run_process({KESTROVA_IPC_SHELL}, profile_env(profile), input, 300);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t answered = 0;
  for (std::size_t at = run.out.find("\"ok\":null"); at != std::string::npos; at = run.out.find("\"ok\":null", at + 1)) {
    ++answered;
  }
  ASSERT_EQ(answered, static_cast<std::size_t>(kCalls)) << "every call is accepted";

  const std::uint64_t written = records_with(logs, "ui_error", "failure").size();
  std::uint64_t reported = 0;
  for (const auto& record : records_with(logs, "log_queue", "dropped")) reported += record["queueDepth"].get<std::uint64_t>();
  std::printf("written %llu, reported lost %llu\n", static_cast<unsigned long long>(written),
              static_cast<unsigned long long>(reported));
  // The host's own records can be lost in the flood too, so the count may pass the page's.
  EXPECT_GE(written + reported, static_cast<std::uint64_t>(kCalls) * kRecordsPerCall);
  EXPECT_LE(written, static_cast<std::uint64_t>(kCalls) * kRecordsPerCall);
}

// Runs in the death-test child: starts the real log, then faults on another thread.
[[noreturn]] void fault_in_worker(bool through_entry_helper) {
  (void)init_runtime_log();
  flush_runtime_log(std::chrono::seconds(5));
  std::thread worker([through_entry_helper] {
    auto body = [] { throw std::runtime_error("broken invariant near sk-do-not-log"); };
    if (through_entry_helper) {
      run_thread_entry(body);
    } else {
      body();  // escapes the thread: std::terminate
    }
  });
  worker.join();
  std::_Exit(0);
}

class WriterPanicDeathTest : public ::testing::TestWithParam<bool> {};

TEST_P(WriterPanicDeathTest, FaultOnAnotherThreadIsLoggedFlushedAndEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool helper = GetParam();
  // The child runs this body again from its start: it must find the same folder.
  std::optional<TempDir> made;
  fs::path root;
  if (const char* inherited = ::getenv("KESTROVA_PANIC_TEST_STATE")) {
    root = inherited;
  } else {
    made.emplace();
    root = made->path();
  }
  EnvGuard env({{"KESTROVA_PANIC_TEST_STATE", root.string()}, {"XDG_STATE_HOME", root.string()}});
  EXPECT_EXIT(fault_in_worker(helper), ::testing::ExitedWithCode(101), "internal fault on thread");

  const fs::path logs = root / "com.tallmarsh.app" / "logs";
  auto records = all_records(logs);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front()["stage"], "native_bootstrap");
  const Json& last = records.back();
  EXPECT_EQ(last["event"], "application");
  EXPECT_EQ(last["phase"], "failure");
  EXPECT_EQ(last["stage"], "native_panic");
  EXPECT_EQ(last["errorCode"], "UNKNOWN");
  for (const auto& name : part_names(logs)) {
    EXPECT_EQ(testing::read_file(logs / name).find("sk-do-not-log"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(EscapedOrCaught, WriterPanicDeathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughEntryHelper" : "EscapingTheThread"; });

}  // namespace
}  // namespace kestrova::log
