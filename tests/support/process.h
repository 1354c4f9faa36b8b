#pragma once
// Runs a program with an argument vector, extra environment and standard input, and
// collects its exit code and output.

#include <map>
#include <string>
#include <vector>

namespace kestrova::testing {

struct ProcessResult {
  int exit_code = -1;  // -signal when killed by a signal
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the child's largest resident set (getrusage's ru_maxrss)
};

// For a forked child: adds `env` to the environment and runs `argv` (looked up in PATH when
// the name holds no slash); exits with 127 when it cannot.
[[noreturn]] void exec_in_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input, int timeout_seconds = 60);

}  // namespace kestrova::testing
