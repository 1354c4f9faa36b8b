/*
 * Runs the log window on a pseudo-terminal, where it may clear the screen and use colours, and
 * checks the exact escape sequences it writes. run_in_pty() forks the program with its own
 * environment, collects everything until the terminal closes or time runs out, and turns the wait
 * status into an exit code. One test walks through the switches and variables that control
 * clearing and colours; the other puts escape sequences into a folder name and a record and
 * expects them back as visible text.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "log_window_fixture.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

struct PtyResult {
  // Negative after death by a signal, so a run stopped at the deadline gives -9.
  int exit_code = -1;
  std::string out;  // line ends as the program wrote them (the terminal's \r removed)
};

// Runs the program with a pseudo-terminal as its standard streams, so isatty() holds.
PtyResult run_in_pty(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& unset) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // The child inherits the environment of the test run, so a NO_COLOR set there would change the
    // results unless removed. Unsetting comes first, so a name in both lists ends up set.
    for (const std::string& name : unset) ::unsetenv(name.c_str());
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    // execv() takes pointers to non-const text but does not change it. The strings belong to
    // `argv`, which stays alive until the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  PtyResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The short poll lets the deadline below be checked even when the program prints nothing.
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: the program ended and closed the terminal
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  // The terminal turns each "\n" into "\r\n"; removing the "\r" lets tests search for text as the
  // program wrote it.
  std::erase(result.out, '\r');
  return result;
}

TEST(LogWindowTerminal, ClearingAndColoursFollowTheTerminalAndTheSwitches) {
  // Clears the screen, then the scrollback, then moves the cursor to the top left.
  const std::string clear = "\x1b[2J\x1b[3J\x1b[H";
  const std::string red_error = "\x1b[1;31m[ERROR]\x1b[0m";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::vector<std::string> args;
    bool clears, colours;
  };
  // Clearing and colours are separate decisions: NO_COLOR and --no-color stop only the colours,
  // while a dumb terminal and --raw stop both.
  const std::vector<Case> cases = {
      {"an xterm", {{"TERM", "xterm"}}, {"NO_COLOR"}, {}, true, true},
      {"TERM unset passes the test", {}, {"TERM", "NO_COLOR"}, {}, true, true},
      {"a dumb terminal", {{"TERM", "dumb"}}, {"NO_COLOR"}, {}, false, false},
      {"NO_COLOR keeps the clearing", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, {}, {}, true, false},
      {"an empty NO_COLOR keeps the colours", {{"TERM", "xterm"}, {"NO_COLOR", ""}}, {}, {}, true, true},
      {"--no-color keeps the clearing", {{"TERM", "xterm"}}, {"NO_COLOR"}, {"--no-color"}, true, false},
      {"--raw: no header, so no clearing", {{"TERM", "xterm"}}, {"NO_COLOR"}, {"--raw"}, false, false},
  };
  TempDir dir;
  const auto folder = dir / "logs";
  const std::string id = make_session_id(1797148000000);
  write_session_meta(folder, id);
  // A failure record is rendered with the [ERROR] label, which gives the colour check something to
  // find.
  append_part(folder, id, 0,
              R"({"timestampMs":1797148000123,"source":"native","event":"settings","phase":"failure"})" "\n");

  for (const Case& c : cases) {
    std::vector<std::string> argv = {KESTROVA_IPC_SHELL, "--logs", "--once", "--log-directory", folder.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtyResult result = run_in_pty(argv, window_env(c.env), c.unset);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.out.starts_with(clear), c.clears) << c.name << ": " << result.out;
    EXPECT_EQ(result.out.find(red_error) != std::string::npos, c.colours) << c.name << ": " << result.out;
    // Without colours nothing but the clearing sequence is an escape.
    if (!c.colours) {
      // Cuts off the one permitted sequence, so the search covers everything printed after it.
      std::string rest = result.out.starts_with(clear) ? result.out.substr(clear.size()) : result.out;
      EXPECT_EQ(rest.find('\x1b'), std::string::npos) << c.name << ": " << result.out;
    }
    const bool raw = std::find(c.args.begin(), c.args.end(), "--raw") != c.args.end();
    // Proves that the record was printed at all; otherwise empty output would pass the checks for
    // missing escapes. Raw mode shows the stored JSON instead of the rendered words.
    EXPECT_NE(result.out.find(raw ? R"("event":"settings","phase":"failure")" : "SETTINGS failed"), std::string::npos)
        << c.name;
  }
}

TEST(LogWindowTerminal, TextFromTheFileCannotDriveTheTerminal) {
  TempDir dir;
  // The folder name holds a sequence that sets a terminal's title. It reaches the output through
  // the header, which prints the path.
  const auto folder = dir / "lo\x1b]0;title\x07gs";
  const std::string id = make_session_id(1797148000000);
  write_session_meta(folder, id);
  append_part(folder, id, 0,
              R"({"event":"upload","phase":"failure","source":"\u001b[31m","upload":{"fileName":"a\u001b[2J\u202eb.jpg"}})" "\n");
  // --no-color keeps the program's own colour codes out, so any escape after the clearing must
  // have come from the folder name or the record.
  PtyResult result = run_in_pty({KESTROVA_IPC_SHELL, "--logs", "--once", "--no-color", "--log-directory", folder.string()},
                                window_env({{"TERM", "xterm"}}), {});
  const std::string clear = "\x1b[2J\x1b[3J\x1b[H";
  ASSERT_TRUE(result.out.starts_with(clear)) << result.out;
  EXPECT_EQ(result.out.find('\x1b', clear.size()), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("lo\\u001b]0;title\\u0007gs"), std::string::npos) << result.out;
  // The source made of an escape sequence is shown as "unknown". In the file name, the escape and
  // the right-to-left override U+202E appear as written-out codes.
  EXPECT_NE(result.out.find("[ERROR] unknown UPLOAD failed (fileName=\"a\\u001b[2J\\u202eb.jpg\")"), std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace kestrova::testing
