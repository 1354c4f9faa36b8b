/*
 * Creates a fresh image store for each test and runs code in child processes. put() writes below
 * the root of the store, so SetUp() must have succeeded first.
 */
#include "store_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include "fs/metadata.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots::testing {

std::string snapshot_name(const std::string& receipt_id, std::uint64_t revision, const std::string& hex) {
  return format_snapshot_name(receipts::WorkToken{receipt_id, revision}, hex, ".jpg");
}

void StoreTest::SetUp() {
  base = *fs::canonical_path(tmp.path().string());
  auto created = PhotoSnapshots::create(base + "/data/receipt-work");
  ASSERT_TRUE(created) << created.error().message;
  store = std::move(*created);
}

std::string StoreTest::put(const std::string& name, const std::string& bytes) {
  kestrova::testing::write_file(at(name), bytes);
  return at(name);
}

int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit() skips the exit handlers and buffered output inherited from the parent. Only the low 8
  // bits of the answer get through.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kestrova::snapshots::testing
