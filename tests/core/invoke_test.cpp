/*
 * Drives the app's command interface end to end and checks the tables behind it. Fixture tests
 * send a command name and a JSON argument object through app_.call, then judge the returned Answer
 * and the records collected by the LogCapture singleton. That log is shared between tests, so the
 * fixture empties it first and the record counts hold only from that point. Tests without the
 * fixture read tables or plain functions and need no app.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "app/command_table.h"
#include "app/invoke.h"
#include "ocr/providers.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace kestrova {
namespace {

using testing::LogCapture;
using testing::TestApp;

class InvokeTest : public ::testing::Test {
 protected:
  // Runs after app_ has been constructed, so records written during construction are dropped too
  // and do not disturb the counts in a test body.
  void SetUp() override { LogCapture::instance().clear(); }
  TestApp app_;
};

TEST(CommandTable, FortySixCommandsNineSynchronousThirtyFramed) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 46u);
  // A set drops repeats, so a size equal to the table's proves that the names are unique.
  std::set<std::string_view> names;
  int sync = 0, framed = 0;
  for (const auto& c : table) {
    names.insert(c.name);
    sync += c.mode == CommandMode::Sync;
    framed += c.lane_rule != LaneRule::None;
  }
  EXPECT_EQ(names.size(), 46u);
  EXPECT_EQ(sync, 9);
  EXPECT_EQ(framed, 30);
}

TEST(PermissionSet, ExactlyTheCommandsAndFourPlugins) {
  int permitted = 0;
  for (const auto& c : command_table()) permitted += is_permitted_command(c.name);
  for (auto p : kPluginCommands) permitted += is_permitted_command(p);
  // The table supplies 46 names, which leaves four for the plugin list; a single refused name
  // would lower the sum.
  EXPECT_EQ(permitted, 50);
  // Matching is exact: other plugin commands, an upper-case spelling and a trailing space are all
  // refused.
  for (auto refused : {"plugin:updater|download_and_install", "plugin:window|close", "plugin:opener|open_url",
                       "READ_RECEIPT_METADATA", "dev_log "}) {
    EXPECT_FALSE(is_permitted_command(refused)) << refused;
  }
}

TEST_F(InvokeTest, ArgumentErrorsAreTheFrameworksTextNamingCommandAndKey) {
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // A null for a required key reads as a missing key. Numbers are judged by kind, not just by
  // value: -1 is no u32, and 2.0 is refused as a u64 although it is whole, because it was given as
  // a floating-point number.
  const std::vector<Case> cases = {
      {"read_receipt_metadata", Json::object(),
       "invalid args `path` for command `read_receipt_metadata`: command read_receipt_metadata missing required key "
       "path"},
      {"read_receipt_metadata", {{"path", "/x"}, {"diagnosticOperationId", 5}},
       "invalid args `diagnosticOperationId` for command `read_receipt_metadata`: invalid type: number, expected a "
       "string"},
      {"cancel_ocr", {{"requestId", nullptr}},
       "invalid args `requestId` for command `cancel_ocr`: command cancel_ocr missing required key requestId"},
      {"clean_old_photos", {{"days", -1}, {"dryRun", true}},
       "invalid args `days` for command `clean_old_photos`: invalid type: number, expected u32"},
      {"commit_receipt_metadata", {{"path", "/x"}, {"expectedVersion", 2.0}, {"json", "{}"}},
       "invalid args `expectedVersion` for command `commit_receipt_metadata`: invalid type: number, expected u64"},
      {"runtime_heartbeat", {{"visible", "yes"}},
       "invalid args `visible` for command `runtime_heartbeat`: invalid type: string, expected a boolean"},
  };
  for (const auto& c : cases) {
    Answer a = app_.call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    // The error value is a bare JSON string, unlike the code and message object that runtime_log
    // returns for a batch it refuses.
    EXPECT_EQ(a.value, Json(c.expected)) << c.command;
  }
}

TEST_F(InvokeTest, HookLogsArrivalOfEveryCallButTheThreeLogCommands) {
  app_.call("get_supported_ocr_providers", {{"diagnosticOperationId", "op-7"}});
  app_.call("read_receipt_metadata", Json::object());  // malformed arguments still arrive
  app_.call("dev_log", {{"line", "x"}});
  app_.call("runtime_log", {{"events", Json::array()}});
  app_.call("runtime_heartbeat", {{"visible", true}});
  auto records = LogCapture::instance().records_of("ipc");
  // Five calls were made and three of them were log commands, which leaves two arrivals, in call
  // order.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event.stage, "get_supported_ocr_providers");
  EXPECT_EQ(records[0].event.operationId, "op-7");
  EXPECT_FALSE(records[0].event.detail);
  EXPECT_EQ(records[1].event.stage, "read_receipt_metadata");
  // A call without an operation id leaves the field unset rather than holding an empty string.
  EXPECT_FALSE(records[1].event.operationId.has_value());
}

TEST_F(InvokeTest, SupportedProvidersOfThisBuild) {
  Answer a = app_.call("get_supported_ocr_providers");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"(["windows-media-ocr","windows-media-ocr-english","none"])");
  auto paddle = LogCapture::instance().records_of("paddle");
  // One call leaves one discovery record, even though no paddle provider is in the list returned.
  ASSERT_EQ(paddle.size(), 1u);
  EXPECT_EQ(paddle[0].event.phase, "info");
  EXPECT_EQ(paddle[0].event.stage, "discovery");
}

TEST(ProviderList, BuildListPieces) {
  using V = std::vector<std::string>;
  // The list is split at commas, empty pieces are dropped and "none" is added at the end. The
  // piece "windows-media-ocr" also brings in its English variant.
  EXPECT_EQ(ocr::included_ocr_providers("windows-media-ocr"), (V{"windows-media-ocr", "windows-media-ocr-english", "none"}));
  EXPECT_EQ(ocr::included_ocr_providers("paddleocr,,windows-media-ocr"),
            (V{"paddleocr", "windows-media-ocr", "windows-media-ocr-english", "none"}));
  // Pieces are not trimmed: with a leading space the name is kept as written, but it no longer
  // matches and so gains no English variant.
  EXPECT_EQ(ocr::included_ocr_providers(" windows-media-ocr"), (V{" windows-media-ocr", "none"}));
  EXPECT_EQ(ocr::included_ocr_providers(""), (V{"none"}));
}

// The index goes into queueDepth so that a test can tell which record came out where; the cast
// makes it an unsigned JSON number.
Json valid_record(int i) { return {{"event", "ui_error"}, {"phase", "info"}, {"queueDepth", static_cast<unsigned>(i)}}; }

// A batch of up to 64 records is accepted, an empty one included. A 65th record or a bad phase
// refuses the whole batch with INVALID_ARGUMENT, while an unknown key fails earlier, when the
// arguments are decoded, and gives a string error.
TEST_F(InvokeTest, RuntimeLogTakesTheBatchWholeOrNotAtAll) {
  auto batch = [](int n) {
    Json events = Json::array();
    for (int i = 0; i < n; ++i) events.push_back(valid_record(i));
    return events;
  };
  const std::string invalid = R"({"code":"INVALID_ARGUMENT","message":"診斷事件格式無效"})";

  Answer ok64 = app_.call("runtime_log", {{"events", batch(64)}});
  ASSERT_TRUE(ok64.ok);
  EXPECT_EQ(ok64.value, Json(nullptr));
  auto emitted = LogCapture::instance().records_of("ui_error");
  ASSERT_EQ(emitted.size(), 64u);
  EXPECT_STREQ(emitted[0].source, "renderer");
  EXPECT_EQ(emitted[63].event.queueDepth, 63u);
  // Emptied here so that the later check for no records covers just the refused batches.
  LogCapture::instance().clear();

  EXPECT_EQ(app_.call("runtime_log", {{"events", batch(65)}}).value.dump(), invalid);
  Json third_invalid = batch(3);
  // The bad record comes last, so emitting records while still validating would leave the first
  // two in the log and fail the check below.
  third_invalid[2]["phase"] = "finished";
  EXPECT_EQ(app_.call("runtime_log", {{"events", third_invalid}}).value.dump(), invalid);
  EXPECT_TRUE(LogCapture::instance().records_of("ui_error").empty());

  EXPECT_TRUE(app_.call("runtime_log", {{"events", Json::array()}}).ok);

  Json unknown_key = batch(1);
  unknown_key[0]["extra"] = 1;
  Answer refused = app_.call("runtime_log", {{"events", unknown_key}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.is_string()) << "an unreadable record is the framework's argument error";
}

TEST_F(InvokeTest, CancelOcrReachesRegisteredJobs) {
  auto& jobs = *app_.app().states().ocr_jobs;
  auto a = jobs.register_job("req-a");
  auto b = jobs.register_job("req-b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(app_.call("cancel_ocr", {{"requestId", "req-a"}}).value, Json(nullptr));
  EXPECT_TRUE(a->receiver()->cancelled());
  EXPECT_FALSE(b->receiver()->cancelled());
  // Cancelling an id that is not registered still succeeds, so a caller need not know whether the
  // job has already ended.
  EXPECT_TRUE(app_.call("cancel_ocr", {{"requestId", "unknown"}}).ok);
  app_.call("cancel_all_ocr");
  EXPECT_TRUE(b->receiver()->cancelled());
}

TEST_F(InvokeTest, ExitIsHeldBackUntilTheDrainAndKeepsTheRequestedCode) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> exits;
  // The callback may arrive on another thread while the test waits, so exits is touched only under
  // m.
  app_.app().set_exit_loop([&](int code) {
    std::lock_guard lock(m);
    exits.push_back(code);
    cv.notify_all();
  });
  auto& jobs = *app_.app().states().ocr_jobs;
  // Held in an optional so that the test can end the job at a chosen moment with reset(), after
  // the checks that need it running.
  std::optional<ocr::OcrJobGuard> running;
  if (auto registered = jobs.register_job("running-job")) running.emplace(std::move(*registered));
  ASSERT_TRUE(running);

  EXPECT_FALSE(app_.app().request_exit(3));
  EXPECT_FALSE(app_.app().request_exit(5)) << "a second request is held back and starts nothing";
  EXPECT_TRUE(running->receiver()->cancelled()) << "running jobs are cancelled";
  EXPECT_FALSE(jobs.register_job("late-job")) << "no new OCR job after the exit request";
  running.reset();

  std::unique_lock lock(m);
  // The predicate is tested before sleeping, so an exit that came before this wait is not missed;
  // the ten seconds bound a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !exits.empty(); }));
  // The first request's code, 3, is the one delivered, and the 5 of the second request is dropped.
  EXPECT_EQ(exits, std::vector<int>{3});
  lock.unlock();
  auto shutdown = LogCapture::instance().records_of("shutdown", "native_drain");
  // One start and one success for two requests: the second did not begin another drain.
  ASSERT_EQ(shutdown.size(), 2u);
  EXPECT_EQ(shutdown[0].event.phase, "start");
  EXPECT_EQ(shutdown[1].event.phase, "success");
}

}  // namespace
}  // namespace kestrova
