// The updater's plug-in commands through the headless host, as JSON lines: answers, the
// download's channel lines, and the restart into the installed program.

#include <map>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/line_process.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/update_server.h"

namespace kestrova::update {
namespace {

using kestrova::testing::LineProcess;
using kestrova::testing::read_file;
using kestrova::testing::run_process;
using kestrova::testing::TempDir;
using kestrova::testing::test_ca;
using testing::copy_running_program;
using testing::kManifestPath;
using testing::UpdateServer;

// Hands the updater settings to the host process through its environment. Only the first endpoint
// is passed, and at(0) throws when there is none, so a test of the unconfigured state clears the
// key instead.
std::map<std::string, std::string> host_env(const TempDir& profile, const UpdaterSettings& settings,
                                            const std::filesystem::path& target) {
  return {{"HOME", profile.path().string()},
          {"XDG_DATA_HOME", (profile / "data").string()},
          {"XDG_STATE_HOME", (profile / "state").string()},
          {"XDG_RUNTIME_DIR", (profile / "run").string()},
          {"KESTROVA_TEST_UPDATE_ENDPOINT", settings.endpoints.at(0)},
          {"KESTROVA_TEST_UPDATE_PUBKEY", settings.pubkey},
          {"KESTROVA_TEST_UPDATE_CA", settings.test_ca_bundle},
          {"KESTROVA_TEST_UPDATE_TARGET", target.string()}};
}

Json request(int id, std::string_view cmd, const Json& args) { return Json{{"id", id}, {"cmd", cmd}, {"args", args}}; }

TEST(UpdaterThroughTheHost, NotConfiguredCheckIsRefused) {
  UpdateServer updates;
  UpdaterSettings settings = updates.settings();
  settings.pubkey.clear();
  TempDir profile;
  // The target path need not exist, since the check is refused before anything could be installed.
  auto result = run_process({KESTROVA_IPC_SHELL}, host_env(profile, settings, profile / "absent"),
                            request(1, "plugin:updater|check", {{"timeout", 15000u}}).dump() + "\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Comparing the raw line also pins the key order and the unescaped UTF-8 of the message.
  EXPECT_EQ(result.out,
            R"({"id":1,"error":{"code":"UPDATE_NOT_CONFIGURED","message":"此版本尚未啟用線上更新"}})"
            "\n");
}

TEST(UpdaterThroughTheHost, CheckDownloadInstallAndRestartIntoTheNewProgram) {
  UpdateServer updates;
  TempDir profile;
  auto target = profile / "bin" / "kestrova";
  copy_running_program(target);
  LineProcess host({KESTROVA_IPC_SHELL}, host_env(profile, updates.settings(), target));

  host.send(request(1, "plugin:updater|check", {{"timeout", 15000u}}).dump());
  auto line = host.read_line();
  // An empty result means the host closed its output; the assertion stops the test before the
  // value is read.
  ASSERT_TRUE(line);
  Json checked = Json::parse(*line);
  ASSERT_EQ(checked["id"], 1) << *line;
  ASSERT_EQ(checked["ok"]["version"], "0.3.0") << *line;
  Json release_rid = checked["ok"]["rid"];

  // The reference names channel 5, whose lines share the output stream with the answers.
  host.send(request(2, "plugin:updater|download", {{"onEvent", "__CHANNEL__:5"}, {"rid", release_rid}}).dump());
  std::vector<Json> events;
  Json downloaded;
  // Channel lines are collected until the first line without a "channel" key, which is taken as
  // the answer. If the host ends early, `downloaded` stays null and the id check below fails.
  while (auto next = host.read_line()) {
    Json parsed = Json::parse(*next);
    if (parsed.contains("channel")) {
      EXPECT_EQ(parsed["channel"], 5) << *next;
      events.push_back(parsed["message"]);
      continue;
    }
    downloaded = parsed;
    break;
  }
  ASSERT_EQ(downloaded["id"], 2) << downloaded.dump();
  ASSERT_TRUE(downloaded["ok"].is_number_unsigned()) << downloaded.dump();
  // At least three: Started, one or more progress messages, Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.front()["data"]["contentLength"], updates.program().size());
  EXPECT_EQ(events.back(), Json::parse(R"({"event":"Finished"})"));

  // A refused call between download and install must leave the host serving and both earlier
  // resources usable.
  host.send(request(3, "plugin:resources|close", {{"rid", 4242u}}).dump());
  line = host.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"id":3,"error":{"code":"RESOURCE_NOT_FOUND","message":"資源不存在或已關閉"}})");

  // Even with a restart requested, the answer line has to be written before the process goes on to
  // exit.
  host.send(request(4, "plugin:updater|install",
                    {{"updateRid", release_rid}, {"bytesRid", downloaded["ok"]}, {"restartAfterInstall", true}})
                .dump());
  line = host.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"id":4,"ok":null})");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two large files.
  EXPECT_TRUE(read_file(target) == updates.program());

  // After the orderly exit the installed program takes over the process and prints its
  // version.
  host.close_input();
  // The new program writes to the same output pipe, so reading to its end collects what the script
  // prints.
  std::vector<std::string> rest;
  while (auto next = host.read_line()) rest.push_back(*next);
  EXPECT_EQ(rest, std::vector<std::string>{"kestrova 0.3.0"});
  // This is the status of the script's own `exit 0`.
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kestrova::update
