// A granted folder that the user can no longer read: the headless host runs as an
// unprivileged user, since root reads every folder.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/json.h"
#include "grants_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::grants_testing {
namespace {

using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// Must match the numbers given to setpriv below, or the host would not own the profile.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// lchown changes a link itself, not its target, so nothing outside the tree is touched. A failed
// ASSERT returns from this helper only; the test goes on.
void chown_tree(const stdfs::path& root) {
  ASSERT_EQ(::lchown(root.c_str(), kNobody, kNogroup), 0);
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNogroup), 0) << entry.path();
  }
}

TEST(UnreadableGrant, IsSkippedAndTheOtherFoldersStayUsable) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to an unprivileged user needs root";
  TempDir profile;
  // Resolved first so that the grants file, the requests and the expected answers spell the paths
  // the same way.
  const stdfs::path root = stdfs::canonical(profile.path());
  const stdfs::path unreadable = root / "unreadable";
  const stdfs::path kept = root / "kept";
  stdfs::create_directories(unreadable);
  stdfs::create_directories(kept);
  const stdfs::path grants = root / "data" / "com.tallmarsh.app" / "directory-grants.json";
  // The identities can be read this early because the later owner and mode changes leave inode and
  // birth time alone.
  const std::string bytes = R"({"schemaVersion":2,"directories":[{"path":")" + kept.string() + R"(","identity":)" +
                            identity_json_of(kept) + R"(},{"path":")" + unreadable.string() + R"(","identity":)" +
                            identity_json_of(unreadable) + "}]}";
  write_file(grants, bytes);
  chown_tree(root);
  // Mode 0 shuts out the owner too, which is the user the host runs as.
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);

  // One request per line: under the kept folder, under Pictures/TallMarsh, which the grants file
  // does not list, and under the unreadable folder.
  const std::string script = R"({"id":1,"cmd":"ensure_directory","args":{"path":")" + (kept / "x").string() + R"("}})"
                             "\n"
                             R"({"id":2,"cmd":"ensure_directory","args":{"path":")" +
                             (root / "Pictures" / "TallMarsh" / "x").string() + R"("}})" "\n" +
                             R"({"id":3,"cmd":"ensure_directory","args":{"path":")" + (unreadable / "x").string() +
                             R"("}})" "\n";
  const std::map<std::string, std::string> env = {{"HOME", root.string()},
                                                  {"XDG_DATA_HOME", (root / "data").string()},
                                                  {"XDG_STATE_HOME", (root / "state").string()},
                                                  {"XDG_CONFIG_HOME", (root / "config").string()},
                                                  {"XDG_RUNTIME_DIR", (root / "run").string()}};
  auto result = run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", KESTROVA_IPC_SHELL},
                            env, script);
  ::chmod(unreadable.c_str(), 0755);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::map<int, Json> answers;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    Json answer = Json::parse(line);
    answers[answer["id"].get<int>()] = answer;
  }
  // Checked first, since operator[] below would insert a null for a missing id.
  ASSERT_EQ(answers.size(), 3u) << result.out;
  EXPECT_EQ(answers[1], (Json{{"id", 1}, {"ok", (kept / "x").string()}}));
  EXPECT_EQ(answers[2], (Json{{"id", 2}, {"ok", (root / "Pictures" / "TallMarsh" / "x").string()}}));
  // The file lists this folder with its right identity, yet it counts as not granted while it is
  // unreadable.
  EXPECT_EQ(answers[3], (Json{{"id", 3}, {"error", error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted)}}));
  // Skipping must not drop the entry: the file keeps its exact bytes, the unreadable folder
  // included.
  EXPECT_EQ(read_file(grants), bytes);
}

}  // namespace
}  // namespace kestrova::grants_testing
