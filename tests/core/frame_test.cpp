/*
 * Drives run_native_io_command with test commands to pin down how lanes admit, queue and run
 * calls, and which answers and log records come out. A test starts calls through the fixture and
 * gets futures; gated work blocks inside its lane until the gate opens, which lets the test look
 * at a full lane without relying on sleeps. The gate is reached through a global pointer that the
 * fixture sets before a test and clears after its app is gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace kestrova {
namespace {

using testing::LogCapture;
using testing::TestApp;
using namespace std::chrono_literals;

// Work that holds its lane until the test opens the gate, noting the order it ran in.
struct Gate {
  // Guards open, entered and order, which the test thread and the workers share.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  std::vector<std::string> order;
};
// gated_work receives a command context and nothing else, so it finds the gate here.
Gate* g_gate = nullptr;

Result<Json> gated_work(CommandContext& ctx) {
  std::unique_lock lock(g_gate->mutex);
  ++g_gate->entered;
  // The tag is noted before the wait, so order shows when calls began to run and not when they
  // finished.
  g_gate->order.push_back(ctx.args.text("tag"));
  g_gate->cv.notify_all();
  g_gate->cv.wait(lock, [] { return g_gate->open; });
  return Json(ctx.operation_id);
}

Result<Json> failing_work(CommandContext&) { return fail("DISK_FULL", "磁碟空間不足"); }

Result<Json> echo_work(CommandContext& ctx) {
  return Json{{"operationId", ctx.operation_id}, {"lane", std::string(lane_name(*ctx.lane))}};
}

CommandSpec spec_for(std::string_view name, LaneRule rule, Lane lane, CommandWork work) {
  return CommandSpec{name, CommandMode::Async, rule, lane,
                     {{"tag", ArgType::Text, true}, {"writeId", ArgType::Text, true},
                      {"diagnosticOperationId", ArgType::Text, true}},
                     work};
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_ = std::make_unique<Gate>();
    g_gate = gate_.get();
    // The capture is shared between tests, and app_ is already built here, so this also drops what
    // its start-up has logged so far.
    LogCapture::instance().clear();
  }
  void TearDown() override {
    // The gate opens first so that held calls can end, and g_gate is cleared last because a call
    // still finishing reads it.
    open_gate();
    app_.reset();
    g_gate = nullptr;
  }

  std::future<Answer> start(const CommandSpec& spec, Json args) {
    // The promise is shared with the callback, so it lives until the answer even if the test has
    // dropped the future. A second answer would throw, since a promise can be set once.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    run_native_io_command(app_->app(), spec, args, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future;
  }

  // A failed assertion here leaves this helper but not the calling test, which goes on.
  void wait_entered(int n) {
    std::unique_lock lock(gate_->mutex);
    ASSERT_TRUE(gate_->cv.wait_for(lock, 5s, [&] { return gate_->entered >= n; }));
  }

  void open_gate() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->cv.notify_all();
  }

  std::unique_ptr<TestApp> app_ = std::make_unique<TestApp>();
  std::unique_ptr<Gate> gate_;
};

TEST_F(FrameTest, NinthReadCallIsRefusedAtOnceWhileOtherLanesStillAdmit) {
  static const CommandSpec read_spec = spec_for("test_read", LaneRule::Fixed, Lane::Read, gated_work);
  static const CommandSpec control_spec = spec_for("test_control", LaneRule::Fixed, Lane::Control, echo_work);
  std::vector<std::future<Answer>> admitted;
  for (int i = 0; i < 8; ++i) admitted.push_back(start(read_spec, Json::object()));
  // Waiting for two entries shows that the read lane runs at least two calls at once, since
  // neither can finish yet.
  wait_entered(2);

  auto ninth = start(read_spec, {{"diagnosticOperationId", "ninth-call"}});
  // The gate is still closed, so an answer now cannot come from a permit being freed.
  ASSERT_EQ(ninth.wait_for(1s), std::future_status::ready) << "refusal must not wait";
  Answer refused = ninth.get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value.dump(),
            R"({"code":"STORAGE_UNAVAILABLE","message":"儲存操作忙碌中，請稍後重試；原始資料已保留"})");
  auto ninth_records = LogCapture::instance().records();
  int ninth_count = 0;
  for (auto& r : ninth_records) {
    if (r.event.operationId == "ninth-call") {
      ++ninth_count;
      EXPECT_EQ(r.event.reason, "read_queued");
    }
  }
  EXPECT_EQ(ninth_count, 1) << "only the queued record is written for a refused call";

  Answer other_lane = start(control_spec, Json::object()).get();
  EXPECT_TRUE(other_lane.ok);

  open_gate();
  for (auto& f : admitted) EXPECT_TRUE(f.get().ok);
}

TEST_F(FrameTest, RunningPermitsAreServedInArrivalOrder) {
  static const CommandSpec spec = spec_for("test_write", LaneRule::Fixed, Lane::IndependentWrite, gated_work);
  auto first = start(spec, {{"tag", "a"}});
  // The call tagged a must hold the lane before the rest arrive, so that b, c and d have to queue.
  wait_entered(1);
  auto second = start(spec, {{"tag", "b"}});
  auto third = start(spec, {{"tag", "c"}});
  auto fourth = start(spec, {{"tag", "d"}});
  auto fifth = start(spec, {{"tag", "e"}});  // admission of 4 is full
  // get() can return with the gate closed because the refused call ran no gated work.
  EXPECT_FALSE(fifth.get().ok);
  open_gate();
  for (auto* f : {&first, &second, &third, &fourth}) EXPECT_TRUE(f->get().ok);
  EXPECT_EQ(gate_->order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A long start-up call holding the independent-write lane, with another queued behind it,
// keeps no other lane waiting.
TEST_F(FrameTest, OtherLanesAnswerWhileAnIndependentWriteRunsAndAnotherWaits) {
  static const CommandSpec writer = spec_for("test_write", LaneRule::Fixed, Lane::IndependentWrite, gated_work);
  static const std::vector<CommandSpec> others = {
      spec_for("test_read", LaneRule::Fixed, Lane::Read, echo_work),
      spec_for("test_scoped", LaneRule::Fixed, Lane::ScopedWrite, echo_work),
      spec_for("test_control", LaneRule::Fixed, Lane::Control, echo_work),
      spec_for("test_external", LaneRule::Fixed, Lane::ExternalAction, echo_work),
      spec_for("test_dialog", LaneRule::Fixed, Lane::Dialog, echo_work),
  };
  auto running = start(writer, {{"tag", "running"}});
  wait_entered(1);
  auto waiting = start(writer, {{"tag", "waiting"}});
  for (const auto& spec : others) {
    auto answer = start(spec, Json::object());
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << spec.name << " waited behind the write";
    Answer a = answer.get();
    ASSERT_TRUE(a.ok) << spec.name;
    EXPECT_EQ(a.value["lane"], std::string(lane_name(spec.lane)));
  }
  // A zero wait just polls; by now five calls on other lanes have answered while this one is still
  // queued.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the second write waits for its lane";
  open_gate();
  EXPECT_TRUE(running.get().ok);
  EXPECT_TRUE(waiting.get().ok);
  EXPECT_EQ(gate_->order, (std::vector<std::string>{"running", "waiting"}));
}

// The camera's first command must not share a lane with start-up's reclamation report.
TEST_F(FrameTest, CameraListRunsOnAnotherLaneThanTheStartUpReport) {
  const CommandSpec* list = find_command("list_test_videos");
  const CommandSpec* report = find_command("get_native_snapshot_reclamation_report");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(report, nullptr);
  // The lane field tells where a command runs when its rule is Fixed, so the rules are checked
  // before the lanes are compared.
  EXPECT_EQ(list->lane_rule, LaneRule::Fixed);
  EXPECT_EQ(report->lane_rule, LaneRule::Fixed);
  EXPECT_NE(list->lane, report->lane);
}

TEST_F(FrameTest, OperationIdsAreKeptOrReplaced) {
  static const CommandSpec spec = spec_for("test_echo", LaneRule::Fixed, Lane::Read, echo_work);
  const std::string ninety_six(96, 'a');
  struct Case {
    Json requested;
    std::string expected;  // empty = a made id
  };
  const std::vector<Case> cases = {
      {ninety_six, ninety_six},
      {"op_1.a:b-c", "op_1.a:b-c"},
      {std::string(97, 'a'), ""},
      {"", ""},
      {"has space", ""},
      {"caf\xc3\xa9", ""},
      {nullptr, ""},
  };
  // Made ids count up from 0 in a fresh app, and a kept id uses up no number: the 97 letters give
  // native-io-0, the empty id native-io-1, and the absent one, last in the table, native-io-4.
  int made = 0;
  for (const auto& c : cases) {
    Json args = Json::object();
    if (!c.requested.is_null()) args["diagnosticOperationId"] = c.requested;
    Answer a = start(spec, args).get();
    ASSERT_TRUE(a.ok) << a.value.dump();
    if (c.expected.empty()) {
      EXPECT_EQ(a.value["operationId"], "native-io-" + std::to_string(made++)) << c.requested.dump();
    } else {
      EXPECT_EQ(a.value["operationId"], c.expected);
    }
  }
}

TEST_F(FrameTest, WriteIdSelectsTheScopedLaneEvenWhenEmpty) {
  // The spec names Lane::Read, but under ByWriteId the call goes by the argument: a string, even
  // an empty one, means scoped_write, while null and absent alike mean independent_write.
  static const CommandSpec spec = spec_for("test_by_write_id", LaneRule::ByWriteId, Lane::Read, echo_work);
  EXPECT_EQ(start(spec, {{"writeId", ""}}).get().value["lane"], "scoped_write");
  EXPECT_EQ(start(spec, {{"writeId", "w-1"}}).get().value["lane"], "scoped_write");
  EXPECT_EQ(start(spec, {{"writeId", nullptr}}).get().value["lane"], "independent_write");
  EXPECT_EQ(start(spec, Json::object()).get().value["lane"], "independent_write");
}

TEST_F(FrameTest, SuccessfulCallLeavesQueuedRunningAndOutcomeRecords) {
  static const CommandSpec spec = spec_for("test_echo", LaneRule::Fixed, Lane::Control, echo_work);
  ASSERT_TRUE(start(spec, {{"diagnosticOperationId", "op-records"}}).get().ok);
  // Read straight after the answer, so the outcome record has to be written before the callback
  // runs.
  auto records = LogCapture::instance().records_of("ipc", "test_echo");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].event.reason, "control_queued");
  EXPECT_EQ(records[1].event.reason, "control_running");
  ASSERT_TRUE(records[1].event.metrics.has_value());
  ASSERT_EQ(records[1].event.metrics->entries().front().first, "queueWaitMs");
  EXPECT_EQ(records[2].event.phase, "success");
  EXPECT_EQ(records[2].event.reason, "control");
  EXPECT_FALSE(records[2].event.errorCode.has_value());
  // The duration includes the time spent queued, so it cannot be below the queue wait.
  EXPECT_GE(*records[2].event.durationMs, records[1].event.metrics->entries().front().second);
  for (auto& r : records) {
    EXPECT_TRUE(r.event.detail);
    EXPECT_EQ(r.event.operationId, "op-records");
    EXPECT_STREQ(r.source, "native");
  }
}

TEST_F(FrameTest, FailingWorkAnswersTheErrorRecordAndLogsItsCode) {
  static const CommandSpec spec = spec_for("test_fail", LaneRule::Fixed, Lane::ScopedWrite, failing_work);
  Answer a = start(spec, Json::object()).get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.dump(), R"({"code":"DISK_FULL","message":"磁碟空間不足"})");
  auto records = LogCapture::instance().records_of("ipc", "test_fail");
  // A failure still leaves three records; the last carries the error code and the plain lane name,
  // without a _queued or _running ending.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].event.phase, "failure");
  EXPECT_EQ(records[2].event.errorCode, "DISK_FULL");
  EXPECT_EQ(records[2].event.reason, "scoped_write");
}

}  // namespace
}  // namespace kestrova
