#pragma once
// Stand-ins for helper programs: a private folder that replaces PATH while the object
// lives, holding shell scripts that record their arguments and exit with a chosen code.

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrova::testing {

struct FakeCall {
  std::string program;
  std::vector<std::string> args;
  bool saw_fd_77 = false;  // the descriptor the tests leave open without close-on-exec
};

class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // Installs (or replaces) a program that records its call and exits with `exit_code`.
  void add(const std::string& name, int exit_code = 0);
  void remove(const std::string& name);
  std::vector<FakeCall> calls() const;
  void clear_calls();

 private:
  TempDir dir_;
  std::string saved_path_;
  bool had_path_ = false;
};

}  // namespace kestrova::testing
