// The settings and credential commands through the headless host, as the page calls them
// across one process's life: a key left in the former settings file is cleaned away by the
// credential commands, and the settings stay usable for later calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/call_envelope.h"
#include "credentials/private_keyring.h"
#include "support/line_process.h"
#include "support/test_app.h"

namespace kestrova::upload {
namespace {

namespace fsys = std::filesystem;
using testing::LineProcess;
using testing::PrivateKeyring;
using testing::read_file;
using testing::TestProfile;
using testing::write_file;

const std::string kFormerKey = "sk-AbCdEfGhIjKlMnOpQrStUv";
const std::string kNewKey = "sk-0000000000000000000000";

class SettingsThroughTheHost : public ::testing::Test {
 protected:
  fsys::path current_file() const { return profile_.root() / "data" / "com.tallmarsh.app" / "settings.json"; }
  fsys::path former_file() const { return profile_.root() / "data" / "com.lumivane.app" / "settings.json"; }

  void start_host() {
    host_ = std::make_unique<LineProcess>(std::vector<std::string>{KESTROVA_IPC_SHELL},
                                          std::map<std::string, std::string>{});
  }

  // The answer line of one call, read as the page reads it, without its id.
  Json call(std::string_view name, const Json& args = Json::object()) {
    host_->send(call_message_text(Json(++last_id_), name, args));
    auto line = host_->read_line();
    if (!line) return Json("no answer");
    auto answer = read_answer_json(*line, name);
    if (!answer || (*answer)["id"] != last_id_) return Json("unreadable answer: " + *line);
    answer->erase("id");
    return *answer;
  }
  static Json ok(const Json& value = nullptr) { return Json{{"ok", value}}; }

  TestProfile profile_;
  PrivateKeyring keyring_;
  std::unique_ptr<LineProcess> host_;
  int last_id_ = 0;
};

// The former program's folder appears while this one runs (the former program, or the user
// restoring its files): it is not this program's to keep, and its coming must not stop the
// settings.
TEST_F(SettingsThroughTheHost, AFormerFileThatAppearsLaterIsCleanedByDeleteAndSettingsStayUsable) {
  start_host();
  EXPECT_EQ(call("load_settings"), ok());
  write_file(former_file(), R"({"uploadApiKey":")" + kFormerKey + R"(","z":0})");

  EXPECT_EQ(call("delete_upload_credential"), ok());
  EXPECT_EQ(read_file(former_file()), R"({"z":0})") << "the key is stripped from the former file";
  EXPECT_EQ(read_file(current_file()), R"({"z":0})") << "the former settings become the current ones";
  EXPECT_EQ(keyring_.lookup(), std::nullopt);

  // Every settings command of the same process goes on working.
  write_file(current_file(), R"({"zoom": 2})");
  EXPECT_EQ(call("load_settings"), ok(R"({"zoom": 2})"));
  EXPECT_EQ(call("save_settings", {{"json", R"({"zoom":3})"}}), ok());
  EXPECT_EQ(call("set_upload_credential", {{"secret", kNewKey}}), ok());
  EXPECT_EQ(call("has_upload_credential"), ok(true));
  EXPECT_EQ(call("delete_upload_credential"), ok());
  EXPECT_EQ(call("load_settings"), ok(R"({"zoom":3})"));
  host_->close_input();
  EXPECT_EQ(host_->wait(), 0);
}

}  // namespace
}  // namespace kestrova::upload
