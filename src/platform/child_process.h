#pragma once
// Starting helper programs: an argument vector found through PATH, never a shell, and no
// descriptor of ours in the child (its standard streams are /dev/null).

#include <string>
#include <vector>

namespace kestrova {

struct ChildExit {
  bool started = false;
  int code = -1;  // the exit code; -1 when it ended by a signal or never started

  bool succeeded() const noexcept { return started && code == 0; }
};

// Runs the program and waits for it to end.
ChildExit run_program(const std::vector<std::string>& argv);

}  // namespace kestrova
