#pragma once
// A program driven line by line: lines written to its standard input, lines read from its
// standard output as they come. Its standard error goes to the test's.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::testing {

class LineProcess {
 public:
  LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~LineProcess();  // kills the program when it still runs
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line);  // a newline is added
  void close_input();
  // The next output line without its newline; none at the end of the output or when the
  // time runs out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the program to end: its exit code, or -signal.
  int wait();
  // Kills the program at once (SIGKILL), wherever it is, and waits for it: as wait().
  int kill_now();
  // The program's largest resident set so far (VmHWM), while it runs; 0 when unknown.
  // Unlike the rusage of a forked child, it does not count the test's own pages.
  long peak_resident_kib() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> exit_code_;
};

}  // namespace kestrova::testing
