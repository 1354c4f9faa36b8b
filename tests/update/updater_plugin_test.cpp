// The updater's plug-in commands as the page calls them, in-process.

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "app/invoke.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "update/update_server.h"
#include "update/updater_plugin.h"

namespace kestrova::update {
namespace {

using kestrova::testing::HttpResponse;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::TestApp;
using testing::copy_running_program;
using testing::kProgramPath;
using testing::UpdateServer;

// One message as the sink receives it; `index` is its position within the channel, counted from 0.
struct ChannelMessage {
  std::uint32_t channel;
  std::uint64_t index;
  Json message;
};

// The shape of the updater's own errors. Refused arguments answer with a plain string instead.
Json error_record(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

// Swaps the application's updater for one aimed at a local update server and a copied executable.
// Calls go straight to invoke_command because TestApp::call passes no channel sink and so could
// not show the download's messages.
class UpdaterPluginCommands : public ::testing::Test {
 protected:
  UpdaterPluginCommands() {
    executable_ = dir_ / "bin" / "kestrova";
    copy_running_program(executable_);
    // Kept so that tests can show the executable is unchanged until an install succeeds.
    original_ = read_file(executable_);
    use_settings(updates_.settings());
  }

  // Replaces only the plug-in. The resource table belongs to the application's state, so ids and
  // counts carry over.
  void use_settings(UpdaterSettings settings) {
    app_.app().states().updater = std::make_unique<UpdaterPlugin>(std::move(settings), executable_);
  }

  // One call as the page makes it, with its channel messages collected.
  Answer call(std::string_view name, const Json& args) {
    // Shared because a promise cannot be copied, while the callback holding it may be, and may be
    // run from another thread.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    // Locked because messages can arrive on a thread other than the one that reads them.
    ChannelSink sink = [this](std::uint32_t channel, std::uint64_t index, const Json& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back({channel, index, message});
    };
    bool handled = invoke_command(
        app_.app(), name, args, [promise](Answer a) { promise->set_value(std::move(a)); }, sink);
    EXPECT_TRUE(handled) << name;
    // Nobody would fulfil the promise for an unhandled command, so waiting on the future would
    // hang the test.
    if (!handled) return Answer::framework_error("not handled");
    return answer.get();
  }

  // Returns a copy, so a test can walk the list without holding the lock.
  std::vector<ChannelMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // The rid of the offered release.
  std::uint32_t check() {
    // Every successful check that offers a release stores a new resource, so two checks give two
    // ids to close.
    Answer answer = call("plugin:updater|check", {{"timeout", 15000u}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value.value("rid", 0u);
  }

  // The rid of the downloaded bytes.
  std::uint32_t download(std::uint32_t release) {
    Answer answer = call("plugin:updater|download", {{"onEvent", "__CHANNEL__:7"}, {"rid", release}, {"timeout", 1800000u}});
    EXPECT_TRUE(answer.ok && answer.value.is_number_unsigned()) << answer.value.dump();
    // 0 stands for failure, and callers that go on to use the id test for it.
    return answer.ok && answer.value.is_number_unsigned() ? answer.value.get<std::uint32_t>() : 0;
  }

  // Shows what a call left behind: each offered release and each verified download counts as one.
  std::size_t resources() { return app_.app().states().resources->size(); }

  TestApp app_;
  UpdateServer updates_;
  TempDir dir_;
  std::filesystem::path executable_;
  std::string original_;
  std::mutex mutex_;
  std::vector<ChannelMessage> messages_;
};

TEST_F(UpdaterPluginCommands, NotConfiguredCheckAnswersTheUpdatersError) {
  // Two ways of being unconfigured: no endpoint at all, and a key of nothing but white space.
  UpdaterSettings no_endpoint = updates_.settings();
  no_endpoint.endpoints.clear();
  UpdaterSettings blank_key = updates_.settings();
  blank_key.pubkey = " \t";
  for (const auto& settings : {no_endpoint, blank_key}) {
    use_settings(settings);
    Answer answer = call("plugin:updater|check", {{"timeout", 15000u}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, error_record("UPDATE_NOT_CONFIGURED", "此版本尚未啟用線上更新"));
  }
  EXPECT_EQ(resources(), 0u);
  // The refusal comes before any network traffic.
  EXPECT_TRUE(updates_.https().requests().empty());
}

TEST_F(UpdaterPluginCommands, CheckDownloadAndInstallANewerSignedVersion) {
  Answer checked = call("plugin:updater|check", {{"timeout", 15000u}});
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  // A reference into `checked`, which has to outlive it.
  const Json& release = checked.value;
  ASSERT_TRUE(release["rid"].is_number_unsigned());
  EXPECT_EQ(release["currentVersion"], "0.2.1");
  EXPECT_EQ(release["version"], "0.3.0");
  EXPECT_EQ(release["body"], "更穩定的辨識");
  EXPECT_EQ(release["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(release["rawJson"]["version"], "0.3.0");
  auto release_rid = release["rid"].get<std::uint32_t>();

  std::uint32_t bytes_rid = download(release_rid);
  ASSERT_NE(bytes_rid, 0u);
  // Releases and downloaded bytes draw their ids from one table, so the two can never share one
  // while both are open.
  EXPECT_NE(bytes_rid, release_rid);
  EXPECT_TRUE(read_file(executable_) == original_) << "nothing is written before the install";

  // Started with the length, a Progress per piece adding up to it, Finished; numbered in order.
  auto events = messages();
  // Started, Finished and at least two Progress messages between them, so the program really came
  // in several pieces.
  ASSERT_GE(events.size(), 4u);
  std::uint64_t received = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].channel, 7u);
    // The numbering covers all kinds of message together, with Started at 0 and no gaps.
    EXPECT_EQ(events[i].index, i);
    const Json& m = events[i].message;
    if (i == 0) {
      EXPECT_EQ(m, Json::parse(R"({"event":"Started","data":{"contentLength":)" +
                               std::to_string(updates_.program().size()) + "}}"));
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(m, Json::parse(R"({"event":"Finished"})"));
    } else {
      ASSERT_EQ(m["event"], "Progress") << m.dump();
      received += m["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(received, updates_.program().size());

  Answer installed = call("plugin:updater|install",
                          {{"updateRid", release_rid}, {"bytesRid", bytes_rid}, {"restartAfterInstall", false}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(installed.value, nullptr);
  EXPECT_TRUE(read_file(executable_) == updates_.program());
  // Without a restart request the install leaves no program to start and does not permit the
  // application to exit.
  EXPECT_FALSE(app_.app().states().updater->restart_target());
  EXPECT_FALSE(app_.app().exit_allowed());

  // The page then closes both; each id is gone afterwards.
  for (auto rid : {bytes_rid, release_rid}) {
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).value, nullptr);
    Answer again = call("plugin:resources|close", {{"rid", rid}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, error_record("RESOURCE_NOT_FOUND", "資源不存在或已關閉"));
  }
  EXPECT_EQ(resources(), 0u);
}

TEST_F(UpdaterPluginCommands, NoNewerVersionAnswersNullAndKeepsNothing) {
  // The offer equals the running version and its signature is valid, so the version comparison
  // alone decides.
  updates_.serve_manifest("0.2.1", updates_.signer().sign(updates_.program()));
  Answer answer = call("plugin:updater|check", {{"timeout", 15000u}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(resources(), 0u);
}

TEST_F(UpdaterPluginCommands, UnknownClosedOrMismatchedResourcesAreRefused) {
  // Sets up one live release, one live download and one closed release, so the cases can mix valid
  // ids of the wrong kind with dead ones.
  std::uint32_t release = check();
  std::uint32_t bytes = download(release);
  std::uint32_t closed_release = check();
  ASSERT_EQ(call("plugin:resources|close", {{"rid", closed_release}}).value, nullptr);
  // The download above has already sent messages, so the refused calls are measured against this
  // count.
  std::size_t messages_before = messages().size();

  struct Case {
    const char* name;
    std::string_view command;
    Json args;
  };
  // An id of the wrong kind gets the same error as an unknown one. A release passed as its own
  // bytes fails although the id itself is live.
  const Case cases[] = {
      {"download of an unknown id", "plugin:updater|download", {{"onEvent", "__CHANNEL__:1"}, {"rid", 999u}}},
      {"download of a closed release", "plugin:updater|download",
       {{"onEvent", "__CHANNEL__:1"}, {"rid", closed_release}}},
      {"download of downloaded bytes", "plugin:updater|download", {{"onEvent", "__CHANNEL__:1"}, {"rid", bytes}}},
      {"install with the ids swapped", "plugin:updater|install", {{"updateRid", bytes}, {"bytesRid", release}}},
      {"install of a release as its own bytes", "plugin:updater|install",
       {{"updateRid", release}, {"bytesRid", release}}},
      {"install with an unknown release", "plugin:updater|install", {{"updateRid", 999u}, {"bytesRid", bytes}}},
      {"install with a closed release", "plugin:updater|install",
       {{"updateRid", closed_release}, {"bytesRid", bytes}}},
      {"close of an unknown id", "plugin:resources|close", {{"rid", 999u}}},
      {"close of id 0", "plugin:resources|close", {{"rid", 0u}}},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, error_record("RESOURCE_NOT_FOUND", "資源不存在或已關閉")) << c.name;
  }
  // A refused download sends nothing, not even Started.
  EXPECT_EQ(messages().size(), messages_before);
  EXPECT_TRUE(read_file(executable_) == original_);
  // The first release and its bytes survive every refusal, including the installs that named them.
  EXPECT_EQ(resources(), 2u);
}

TEST_F(UpdaterPluginCommands, FailedDownloadKeepsTheReleaseAndStoresNothing) {
  std::uint32_t release = check();
  std::string tampered = updates_.program();
  // Flipping one bit keeps the length the same, so the signature is what gives the change away.
  // The manifest still carries the signature of the untouched program.
  tampered[tampered.size() / 2] ^= 1;
  updates_.route(kProgramPath, HttpResponse{200, tampered});

  Answer refused = call("plugin:updater|download", {{"onEvent", "__CHANNEL__:3"}, {"rid", release}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["code"], "UPDATE_SIGNATURE_INVALID");
  // The one resource left is the release from the check.
  EXPECT_EQ(resources(), 1u) << "unverified bytes are not kept";

  // With the right bytes served again, the same release id can be downloaded and installed without
  // a new check.
  updates_.route(kProgramPath, HttpResponse{200, updates_.program()});
  std::uint32_t bytes = download(release);
  ASSERT_NE(bytes, 0u);
  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", release}, {"bytesRid", bytes}}).value, nullptr);
  EXPECT_TRUE(read_file(executable_) == updates_.program());
}

TEST_F(UpdaterPluginCommands, InstallWithRestartAnswersThenExitsInOrder) {
  // The handler captures this promise by reference and may run once only, since a second set_value
  // would throw.
  std::promise<int> exit_code;
  app_.app().set_exit_loop([&exit_code](int code) { exit_code.set_value(code); });
  std::uint32_t release = check();
  std::uint32_t bytes = download(release);

  Answer installed =
      call("plugin:updater|install", {{"updateRid", release}, {"bytesRid", bytes}, {"restartAfterInstall", true}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(installed.value, nullptr);
  // Already set when the answer arrives, so the exit that follows can find the program to start.
  EXPECT_EQ(app_.app().states().updater->restart_target(), executable_);
  auto ended = exit_code.get_future();
  // The wait is bounded so that an exit that never finishes fails the test instead of hanging it.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the orderly exit did not end";
  EXPECT_EQ(ended.get(), 0);
  EXPECT_TRUE(read_file(executable_) == updates_.program());
}

TEST_F(UpdaterPluginCommands, MalformedArgumentsAreRefusedBeforeAnyWork) {
  // A live release, so that the refusals below come from the arguments and not from a missing
  // resource.
  std::uint32_t release = check();
  struct Case {
    const char* name;
    std::string_view command;
    Json args;
    std::string text;
  };
  const std::string download_channel = "invalid args `onEvent` for command `plugin:updater|download`: ";
  // The restart flag case passes a release as its own bytes, which would answer RESOURCE_NOT_FOUND
  // if ids were looked up first. Expecting the argument text shows that all arguments are read
  // before any lookup.
  const Case cases[] = {
      {"no channel", "plugin:updater|download", {{"rid", release}},
       download_channel + "command plugin:updater|download missing required key onEvent"},
      {"channel not a reference", "plugin:updater|download", {{"onEvent", "channel-7"}, {"rid", release}},
       download_channel + "expected a channel"},
      {"channel without an id", "plugin:updater|download", {{"onEvent", "__CHANNEL__:"}, {"rid", release}},
       download_channel + "expected a channel"},
      {"channel as a number", "plugin:updater|download", {{"onEvent", 7u}, {"rid", release}},
       download_channel + "invalid type: number, expected a string"},
      {"rid as text", "plugin:updater|download", {{"onEvent", "__CHANNEL__:7"}, {"rid", "1"}},
       "invalid args `rid` for command `plugin:updater|download`: invalid type: string, expected u32"},
      {"negative timeout", "plugin:updater|check", {{"timeout", -1}},
       "invalid args `timeout` for command `plugin:updater|check`: invalid type: number, expected u64"},
      {"restart flag as text", "plugin:updater|install",
       {{"updateRid", release}, {"bytesRid", release}, {"restartAfterInstall", "yes"}},
       "invalid args `restartAfterInstall` for command `plugin:updater|install`: invalid type: string, expected a "
       "boolean"},
      {"close without an id", "plugin:resources|close", Json::object(),
       "invalid args `rid` for command `plugin:resources|close`: command plugin:resources|close missing required key "
       "rid"},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    // A plain string rather than a record with a code, since the call fails before the command's
    // own work begins.
    EXPECT_EQ(answer.value, Json(c.text)) << c.name;
  }
  EXPECT_TRUE(messages().empty());
  // Only the release from the first line remains; no refused call stored or removed a resource.
  EXPECT_EQ(resources(), 1u);
}

TEST(PageChannels, ReferencesAreReadStrictly) {
  struct Case {
    Json value;
    std::optional<std::uint32_t> id;
  };
  // 4294967295 is the largest 32-bit value and 4294967296 is one past it, which must be refused
  // rather than wrap to 0. Signs, spaces, trailing text and a prefix in another case are refused
  // too, as is a number that is not text.
  const Case cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:42", 42u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:00000000001", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:+1", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__CHANNEL__:1x", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"1", std::nullopt},
      {42u, std::nullopt},
      {Json::object({{"id", 1u}}), std::nullopt},
  };
  // Comparing optionals keeps channel 0 apart from a refused reference.
  for (const Case& c : cases) EXPECT_EQ(parse_channel_ref(c.value), c.id) << c.value.dump();
}

}  // namespace
}  // namespace kestrova::update
