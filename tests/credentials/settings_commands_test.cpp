// The settings and credential commands through the page's command path, on a private
// keyring: defaults and repairs, saves that never write the key, and the key's migration out
// of the current and the former settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "credentials/private_keyring.h"
#include "support/test_app.h"
#include "upload/credential_errors.h"

namespace kestrova::upload {
namespace {

namespace fsys = std::filesystem;
using testing::PrivateKeyring;
using testing::read_file;
using testing::TestApp;
using testing::TestProfile;
using testing::write_file;

// Both keys are valid but differ, so the stored record shows which of them got in.
const std::string kKey = "sk-AbCdEfGhIjKlMnOpQrStU9";
const std::string kOtherKey = "sk-0000000000000000000000";

// The exact text of a stored record, so a comparison also catches a changed member order or added
// spaces.
std::string record_of(const std::string& key) { return R"({"version":1,"destination":"","secret":")" + key + "\"}"; }

Json error_of(std::string_view code, std::string_view message) {
  return CommandError(code, message).to_json();
}

// Starts the application on first use instead of in SetUp, so that a test can choose the files it
// finds at startup. Fill files_before_start before the first call, path or command helper; later
// additions have no effect.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Null until app() first runs, so a test must use one of the helpers before it touches the
  // keyring. Declared before test_app_, it is destroyed after it, and the application never
  // outlives its bus.
  std::unique_ptr<PrivateKeyring> keyring;
  // Files laid out in the data folder before the application starts, as an earlier install
  // leaves them: setup binds the folders it protects, the former one included.
  std::vector<std::pair<std::string, std::string>> files_before_start;

  TestApp& app() {
    if (!test_app_) {
      // The keyring is made inside the callback because it needs the profile's folders, and the
      // application in turn needs the keyring's bus address.
      test_app_ = std::make_unique<TestApp>([this](const TestProfile& profile) {
        keyring = std::make_unique<PrivateKeyring>();
        for (const auto& [name, text] : files_before_start) write_file(profile.root() / "data" / name, text);
      });
    }
    return *test_app_;
  }

  // Asking for a path starts the application too. A file written through current_file() therefore
  // appears after startup, unlike those in files_before_start.
  fsys::path data() { return app().profile().root() / "data"; }
  fsys::path current_file() { return data() / "com.tallmarsh.app" / "settings.json"; }
  fsys::path former_file() { return data() / "com.lumivane.app" / "settings.json"; }

  // Takes the arguments by value, so adding the operation id leaves the caller's object alone.
  Answer call(std::string_view name, Json args = Json::object()) {
    args["diagnosticOperationId"] = "settings-test";
    return app().call(name, args);
  }
  // The default suits commands that return nothing: their answer is null.
  void expect_ok(const Answer& answer, const Json& value = nullptr) {
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, value);
  }
  void expect_error(const Answer& answer, std::string_view code, std::string_view message) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, error_of(code, message));
  }

 private:
  std::unique_ptr<TestApp> test_app_;
};

// The unnamed namespace keeps this apart from the KeyCase of secret_record_test.cpp, which lives
// in the same outer namespace.
struct KeyCase {
  const char* name;
  std::string key;
  bool valid;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the fixture's.
class SetUploadCredentialKeys : public SettingsCommandsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SetUploadCredentialKeys, StoresOnlyKeysInTheFormat) {
  Answer answer = call("set_upload_credential", {{"secret", GetParam().key}});
  if (GetParam().valid) {
    expect_ok(answer);
    EXPECT_EQ(keyring->lookup(), record_of(GetParam().key));
  } else {
    expect_error(answer, codes::kInvalidArgument, messages::kCredentialFormat);
    EXPECT_EQ(keyring->lookup(), std::nullopt);
  }
}

// Each bad key breaks one rule where possible: substr(3) drops "sk-" and keeps the 22 valid
// characters, so wrong_prefix fails on its capitals alone, and the added "x" makes 26 characters.
INSTANTIATE_TEST_SUITE_P(Keys, SetUploadCredentialKeys,
                         ::testing::Values(KeyCase{"valid", kKey, true},
                                           KeyCase{"wrong_length", kKey + "x", false},
                                           KeyCase{"wrong_prefix", "SK-" + kKey.substr(3), false},
                                           KeyCase{"bad_characters", "sk-AbCdEfGhIjKlMnOpQrSt-9", false},
                                           KeyCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsCommandsTest, SetHasDeleteRoundTrip) {
  expect_ok(call("has_upload_credential"), false);
  expect_ok(call("set_upload_credential", {{"secret", kKey}}));
  EXPECT_EQ(keyring->lookup(), record_of(kKey));
  expect_ok(call("has_upload_credential"), true);
  expect_ok(call("delete_upload_credential"));
  EXPECT_EQ(keyring->lookup(), std::nullopt);
  expect_ok(call("has_upload_credential"), false);
  // Nothing stored and no files: done all the same.
  expect_ok(call("delete_upload_credential"));
  // Setting, asking and deleting leave no settings file behind when there was none.
  EXPECT_FALSE(fsys::exists(current_file()));
}

TEST_F(SettingsCommandsTest, LoadWithoutFileIsNullAndCreatesNothing) {
  expect_ok(call("load_settings"));
  EXPECT_FALSE(fsys::exists(current_file()));
}

// Without a key to remove, the file is neither reformatted nor sorted; the answer is its text as a
// JSON string.
TEST_F(SettingsCommandsTest, LoadReturnsAFileWithoutKeyByteForByte) {
  const std::string text = "{ \"zoom\": 2,\n  \"apiBaseUrl\": \"https://x.example\" }";
  write_file(current_file(), text);
  expect_ok(call("load_settings"), text);
  EXPECT_EQ(read_file(current_file()), text);
}

// Removing the member rewrites the file in canonical form: names are sorted at both levels, "a"
// before "zoom" and "x" before "y", while the array keeps its order. An empty key is dropped, not
// migrated.
TEST_F(SettingsCommandsTest, LoadRemovesAnEmptyKeyWithoutTouchingTheStore) {
  write_file(current_file(), R"({"zoom":2,"uploadApiKey":"","a":{"y":1,"x":[true,null]}})");
  const std::string expected = R"({"a":{"x":[true,null],"y":1},"zoom":2})";
  expect_ok(call("load_settings"), expected);
  EXPECT_EQ(read_file(current_file()), expected);
  EXPECT_EQ(keyring->lookup(), std::nullopt);
}

TEST_F(SettingsCommandsTest, LoadMovesAKeyFromTheCurrentFileIntoTheStore) {
  write_file(current_file(), R"({"zoom":1.5,"uploadApiKey":")" + kKey + R"(","baseUrl":"https://a.example/"})");
  const std::string expected = R"({"baseUrl":"https://a.example/","zoom":1.5})";
  expect_ok(call("load_settings"), expected);
  EXPECT_EQ(read_file(current_file()), expected);
  EXPECT_EQ(keyring->lookup(), record_of(kKey));
}

// Neither key wins: the file keeps its own and the keyring keeps the other, so no key is lost to a
// guess.
TEST_F(SettingsCommandsTest, LoadRefusesAKeyThatDiffersFromTheStoredOne) {
  expect_ok(call("set_upload_credential", {{"secret", kOtherKey}}));
  const std::string text = R"({"uploadApiKey":")" + kKey + R"("})";
  write_file(current_file(), text);
  expect_error(call("load_settings"), codes::kCredentialMigrationFailed, messages::kMigrationFailed);
  EXPECT_EQ(read_file(current_file()), text);
  EXPECT_EQ(keyring->lookup(), record_of(kOtherKey));
}

// Two kinds of refusal: a key that is text but malformed fails the migration, while a number as
// key, an array at the top or a repeated name makes the whole file unreadable. In each case the
// file stays as it was.
TEST_F(SettingsCommandsTest, LoadRefusesKeysThatAreNoTextOrNotInTheFormat) {
  struct Case {
    std::string text;
    std::string_view code;
    std::string_view message;
  };
  for (const Case& c : {Case{R"({"uploadApiKey":5})", codes::kConfigReadFailed, messages::kSettingsUnreadable},
                        Case{R"({"uploadApiKey":"sk-short"})", codes::kCredentialMigrationFailed,
                             messages::kMigrationFailed},
                        Case{"[1,2]", codes::kConfigReadFailed, messages::kSettingsUnreadable},
                        Case{R"({"a":1,"a":2})", codes::kConfigReadFailed, messages::kSettingsUnreadable}}) {
    write_file(current_file(), c.text);
    expect_error(call("load_settings"), c.code, c.message);
    EXPECT_EQ(read_file(current_file()), c.text);
  }
  EXPECT_EQ(keyring->lookup(), std::nullopt);
}

TEST_F(SettingsCommandsTest, MigrationWhoseStoreWriteFailsLeavesTheFileUntouched) {
  const std::string text = R"({"uploadApiKey":")" + kKey + R"(","zoom":1})";
  write_file(current_file(), text);
  // The lock must come after current_file(), which starts the application and creates the keyring;
  // before that the pointer is null.
  keyring->lock();
  expect_error(call("load_settings"), codes::kCredentialAccessDenied, messages::kStoreAccessDenied);
  expect_error(call("save_settings", {{"json", R"({"zoom":2})"}}), codes::kCredentialAccessDenied,
               messages::kStoreAccessDenied);
  // The file still holds the only copy of the key, so it must not be stripped before the store has
  // accepted it. The failed save has not written its zoom of 2 either.
  EXPECT_EQ(read_file(current_file()), text);
}

// The flag is dropped on saving, names are sorted at both levels, and the non-ASCII letter is
// written as itself, not as an escape.
TEST_F(SettingsCommandsTest, SaveWritesCanonicalTextWithoutTheCredentialFlag) {
  expect_ok(call("save_settings", {{"json", R"({"zoom":2,"uploadCredentialConfigured":true,"b":{"d":"文","c":-1}})"}}));
  EXPECT_EQ(read_file(current_file()), R"({"b":{"c":-1,"d":"文"},"zoom":2})");
  expect_ok(call("load_settings"), R"({"b":{"c":-1,"d":"文"},"zoom":2})");
}

// The member's mere presence is refused, even with null as its value. An array and broken JSON
// share one error, and none of the four attempts changes the file or the store.
TEST_F(SettingsCommandsTest, SaveRefusesTheKeyAndNonObjects) {
  write_file(current_file(), R"({"zoom":1})");
  expect_error(call("save_settings", {{"json", R"({"uploadApiKey":null})"}}), codes::kInvalidArgument,
               messages::kKeyInSettings);
  expect_error(call("save_settings", {{"json", R"({"uploadApiKey":")" + kKey + R"("})"}}), codes::kInvalidArgument,
               messages::kKeyInSettings);
  expect_error(call("save_settings", {{"json", "[]"}}), codes::kConfigReadFailed, messages::kSettingsUnreadable);
  expect_error(call("save_settings", {{"json", "{"}}), codes::kConfigReadFailed, messages::kSettingsUnreadable);
  EXPECT_EQ(read_file(current_file()), R"({"zoom":1})");
  EXPECT_EQ(keyring->lookup(), std::nullopt);
}

TEST_F(SettingsCommandsTest, SaveMigratesAKeyStillInTheStoredFileFirst) {
  write_file(current_file(), R"({"uploadApiKey":")" + kKey + R"("})");
  // The open step already migrates; the save then replaces the file.
  expect_ok(call("save_settings", {{"json", R"({"zoom":3})"}}));
  // The saved text replaces the old file and is not merged with it; the old key survives only in
  // the keyring.
  EXPECT_EQ(read_file(current_file()), R"({"zoom":3})");
  EXPECT_EQ(keyring->lookup(), record_of(kKey));
}

// With no current file, the former one supplies both settings and key. Both files end with the
// same canonical text, "lang" before "zoom".
TEST_F(SettingsCommandsTest, FormerFileBecomesTheCurrentOneWithoutItsKey) {
  files_before_start = {{"com.lumivane.app/settings.json", R"({"zoom":4,"uploadApiKey":")" + kKey + R"(","lang":"zh-TW"})"}};
  const std::string expected = R"({"lang":"zh-TW","zoom":4})";
  expect_ok(call("load_settings"), expected);
  EXPECT_EQ(read_file(current_file()), expected);
  EXPECT_EQ(read_file(former_file()), expected);  // left in place, without the key
  EXPECT_EQ(keyring->lookup(), record_of(kKey));
}

// The key left in the former file blocks loading and saving alike, and repeating the command does
// not clear it.
TEST_F(SettingsCommandsTest, FormerKeyIsNeverImportedWhileACurrentFileExists) {
  const std::string former = R"({"uploadApiKey":")" + kKey + R"("})";
  files_before_start = {{"com.tallmarsh.app/settings.json", R"({"zoom":1})"},
                        {"com.lumivane.app/settings.json", former}};
  expect_error(call("load_settings"), codes::kCredentialMigrationFailed, messages::kMigrationFailed);
  expect_error(call("save_settings", {{"json", R"({"zoom":2})"}}), codes::kCredentialMigrationFailed,
               messages::kMigrationFailed);
  EXPECT_EQ(read_file(former_file()), former);
  EXPECT_EQ(read_file(current_file()), R"({"zoom":1})");
  EXPECT_EQ(keyring->lookup(), std::nullopt);

  // Setting any key strips both files; then both commands work.
  expect_ok(call("set_upload_credential", {{"secret", kOtherKey}}));
  // The key was the only member, so an empty object remains. The key newly set is stored even
  // though it differs from the one removed.
  EXPECT_EQ(read_file(former_file()), "{}");
  expect_ok(call("load_settings"), R"({"zoom":1})");
  expect_ok(call("save_settings", {{"json", R"({"zoom":2})"}}));
  EXPECT_EQ(keyring->lookup(), record_of(kOtherKey));
}

TEST_F(SettingsCommandsTest, DeleteStripsKeysFromBothFilesBeforeErasing) {
  files_before_start = {{"com.tallmarsh.app/settings.json", R"({"uploadApiKey":")" + kKey + R"(","zoom":6})"},
                        {"com.lumivane.app/settings.json", R"({"uploadApiKey":")" + kOtherKey + R"(","zoom":5})"}};
  // The former file's key differs from the one being set, yet it is stripped without a comparison.
  // Each file keeps its own zoom, 6 and 5.
  expect_ok(call("set_upload_credential", {{"secret", kKey}}));
  EXPECT_EQ(read_file(current_file()), R"({"zoom":6})");
  EXPECT_EQ(read_file(former_file()), R"({"zoom":5})");
  // Keys written back by hand are stripped again before the credential goes.
  write_file(current_file(), R"({"uploadApiKey":")" + kOtherKey + R"(","zoom":6})");
  // This file's key differs from the stored one, which load_settings would refuse; deleting strips
  // it all the same.
  expect_ok(call("delete_upload_credential"));
  EXPECT_EQ(read_file(current_file()), R"({"zoom":6})");
  EXPECT_EQ(keyring->lookup(), std::nullopt);
}

// The former file is copied, not moved: both exist afterwards with the same text.
TEST_F(SettingsCommandsTest, SetMakesTheFormerSettingsCurrentWhenThereAreNone) {
  files_before_start = {{"com.lumivane.app/settings.json", R"({"zoom":5})"}};
  expect_ok(call("set_upload_credential", {{"secret", kKey}}));
  EXPECT_EQ(read_file(current_file()), R"({"zoom":5})");
  EXPECT_EQ(read_file(former_file()), R"({"zoom":5})");
}

// The settings file is read before the key is stored, so a file that cannot be parsed leaves the
// keyring empty and its own text unchanged.
TEST_F(SettingsCommandsTest, SetStoresBeforeCleaningAndAnUnreadableFileStopsItFirst) {
  write_file(current_file(), "not json");
  expect_error(call("set_upload_credential", {{"secret", kKey}}), codes::kConfigReadFailed,
               messages::kSettingsUnreadable);
  EXPECT_EQ(keyring->lookup(), std::nullopt);
  EXPECT_EQ(read_file(current_file()), "not json");
}

}  // namespace
}  // namespace kestrova::upload
