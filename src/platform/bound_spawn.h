#pragma once
// Starting a helper child that must not outlive us: it gets a parent-death signal before it
// runs the program, so a killed application takes its OCR worker along instead of leaving it
// to run out its work. posix_spawn cannot set that signal, so this forks.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kestrova {

// The descriptors that become the child's standard streams; each is left open here.
struct ChildStreams {
  int input;
  int output;
  int errors;
};

// Starts argv[0] (PATH is not searched) with `env` as its whole environment, in `folder`
// unless empty, in a process group of its own, with default signal handling, an empty mask
// and no descriptor of ours but the three streams. The child is killed when the thread that
// started it ends (the parent-death signal follows the thread), and a child whose parent
// died before that signal was set ends at once. Gives the child's pid, or the errno of the
// step that failed.
std::expected<pid_t, int> spawn_bound_to_parent(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env, const std::string& folder,
                                                ChildStreams streams);

}  // namespace kestrova
