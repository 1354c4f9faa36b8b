/*
 * Puts generated shell scripts in place of the programs on PATH and reports how they were called.
 * Each script appends to calls.log, which calls() parses: "#" opens a call, ">" carries an
 * argument, and fd77 marks an inherited descriptor. PATH belongs to the whole process, so nested
 * objects must be destroyed in reverse order.
 */
#include "support/fake_programs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace kestrova::testing {

FakePrograms::FakePrograms() {
  // The value is copied before setenv() can invalidate the pointer; the flag tells an unset PATH
  // from an empty one.
  if (const char* path = ::getenv("PATH")) {
    had_path_ = true;
    saved_path_ = path;
  }
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  std::filesystem::create_directories(dir_ / "bin");
  write_file(dir_ / "calls.log", "");
}

FakePrograms::~FakePrograms() {
  if (had_path_) {
    ::setenv("PATH", saved_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void FakePrograms::add(const std::string& name, int exit_code) {
  // Shell built-ins only: PATH holds nothing but these fakes.
  std::string log = (dir_ / "calls.log").string();
  // The braces send all output of a call through one append redirection. calls() skips the closing
  // dot.
  std::string script = "#!/bin/sh\n{\n  printf '#%s\\n' '" + name + "'\n" +
                       "  for a in \"$@\"; do printf '>%s\\n' \"$a\"; done\n" +
                       "  if [ -e /proc/self/fd/77 ]; then printf 'fd77\\n'; fi\n" +
                       "  printf '.\\n'\n} >> '" + log + "'\nexit " + std::to_string(exit_code) + "\n";
  auto path = dir_ / "bin" / name;
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

void FakePrograms::remove(const std::string& name) { std::filesystem::remove(dir_ / "bin" / name); }

void FakePrograms::clear_calls() { write_file(dir_ / "calls.log", ""); }

std::vector<FakeCall> FakePrograms::calls() const {
  std::vector<FakeCall> calls;
  std::istringstream in(read_file(dir_ / "calls.log"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) {
      calls.push_back(FakeCall{line.substr(1), {}, false});
    } else if (line.starts_with(">") && !calls.empty()) {
      calls.back().args.push_back(line.substr(1));
    } else if (line == "fd77" && !calls.empty()) {
      calls.back().saw_fd_77 = true;
    }
  }
  return calls;
}

}  // namespace kestrova::testing
