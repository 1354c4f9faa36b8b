// The key never reaches a file the application writes: after a session of credential and
// settings commands through the headless host, which writes its runtime log to the profile,
// no file of the profile and no output of the host holds any key that passed through.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/json.h"
#include "credentials/private_keyring.h"
#include "support/line_process.h"
#include "support/process.h"
#include "support/test_app.h"

namespace kestrova {
namespace {

namespace fsys = std::filesystem;

TEST(KeyNeverWritten, NoProfileFileOrOutputHoldsAKey) {
  testing::TestProfile profile;
  testing::PrivateKeyring keyring;
  const fsys::path root = profile.root().path();
  const std::string set_key = "sk-SetThroughTheCommand01";
  const std::string current_key = "sk-LeftInCurrentSettings";
  const std::string former_key = "sk-LeftInFormerSettings0";
  const std::string refused_key = "sk-RefusedKeyWithHyphen-";
  testing::write_file(root / "data/com.tallmarsh.app/settings.json",
                      R"({"uploadApiKey":")" + current_key + R"(","zoom":1})");
  testing::write_file(root / "data/com.lumivane.app/settings.json", R"({"uploadApiKey":")" + former_key + R"("})");

  std::ostringstream script;
  int id = 0;
  auto add = [&](std::string_view cmd, Json args) {
    args["diagnosticOperationId"] = "op-" + std::to_string(++id);
    script << Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() << "\n";
  };
  // One after another: each call waits for the previous one's answer below.
  add("load_settings", Json::object());             // moves the current key; the former key is refused
  add("set_upload_credential", {{"secret", refused_key}});
  add("save_settings", {{"json", R"({"uploadApiKey":")" + set_key + R"("})"}});
  add("set_upload_credential", {{"secret", set_key}});  // strips the former file too
  add("save_settings", {{"json", R"({"zoom":2,"uploadCredentialConfigured":true})"}});
  add("load_settings", Json::object());
  add("has_upload_credential", Json::object());

  testing::LineProcess host({KESTROVA_IPC_SHELL}, {});
  std::string answers;
  std::istringstream lines(script.str());
  for (std::string line; std::getline(lines, line);) {
    host.send(line);
    auto answer = host.read_line(std::chrono::seconds(60));
    ASSERT_TRUE(answer) << line;
    answers += *answer + "\n";
  }
  host.close_input();
  ASSERT_EQ(host.wait(), 0);

  // The session did what it should, so the keys really passed through.
  EXPECT_NE(answers.find(R"("ok":true)"), std::string::npos) << answers;
  EXPECT_EQ(keyring.lookup(), R"({"version":1,"destination":"","secret":")" + set_key + "\"}");
  EXPECT_EQ(testing::read_file(root / "data/com.tallmarsh.app/settings.json"), R"({"zoom":2})");
  ASSERT_TRUE(fsys::exists(root / "state/com.tallmarsh.app/logs")) << "the host wrote no runtime log";

  for (const std::string& key : {set_key, current_key, former_key, refused_key}) {
    EXPECT_EQ(answers.find(key), std::string::npos) << key;
    for (const auto& entry : fsys::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(testing::read_file(entry.path()).find(key), std::string::npos) << key << " in " << entry.path();
    }
  }
}

}  // namespace
}  // namespace kestrova
