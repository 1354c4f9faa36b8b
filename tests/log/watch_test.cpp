// Watches over calls in flight, their budgets and records; the throttle; the heartbeat.

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "log/event_throttle.h"
#include "log/heartbeat.h"
#include "log/ipc_watch.h"
#include "log/log_handle.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace kestrova::log {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Captured ipc records of one phase and operation, in capture order. A record without an operation
// id counts as having an empty one.
std::vector<Event> watch_records(std::string_view phase, std::string_view operation_id) {
  std::vector<Event> out;
  for (auto& r : LogCapture::instance().records_of("ipc")) {
    if (r.event.phase == phase && r.event.operationId.value_or("") == operation_id) out.push_back(r.event);
  }
  return out;
}

// The dialog lane has no budget whatever the command: fetch_me gets 90 s on control but none on
// dialog. choose_save_directory has none on control either. probe_ocr_provider gets 150 s on
// external_action, where reveal_file gets 15 s, and cancel_ocr on dispatch shows the short 5 s
// budget.
TEST(IpcWatchBudget, FirstMatchingRuleWins) {
  const struct {
    std::string_view command, lane;
    std::optional<std::chrono::seconds> budget;
  } cases[] = {
      {"choose_save_directory", "dialog", std::nullopt},
      {"fetch_me", "dialog", std::nullopt},
      {"choose_save_directory", "control", std::nullopt},
      {"fetch_me", "control", 90s},
      {"list_remote_batches", "control", 90s},
      {"list_remote_batch_documents", "control", 90s},
      {"upload_invoice_photo", "dispatch", 90s},
      {"ocr_recognize", "dispatch", 150s},
      {"probe_ocr_provider", "external_action", 150s},
      {"prepare_ocr_provider", "dispatch", 150s},
      {"reveal_file", "external_action", 15s},
      {"open_directory", "external_action", 15s},
      {"read_photo_bytes", "read", 5s},
      {"cancel_ocr", "dispatch", 5s},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_watch_budget(c.command, c.lane), c.budget) << c.command << " " << c.lane;
}

class WatchTableTest : public ::testing::Test {
 protected:
  // Each test has a table of its own and passes in times counted from t0, so nothing sleeps.
  // Guards are locals of the test bodies and so end their watches before this state is destroyed.
  LogState state;
  WatchInstant t0 = std::chrono::steady_clock::now();

  void SetUp() override { LogCapture::instance().clear(); }
  IpcWatch& entry(const IpcWatchGuard& guard) { return state.in_flight.entries.at(guard.id()); }
  // Not a plain query: collecting also notes that a stall was reported, which affects later
  // collections and finish_ipc_watch. Calls in a test therefore have to go forward in time.
  std::vector<Event> stalled_at(WatchInstant now) {
    std::lock_guard lock(state.in_flight.mutex);
    return collect_stalled_ipc(state.in_flight.entries, now);
  }
};

TEST_F(WatchTableTest, CallsWithNamesTheLogWouldRefuseAreNotWatched) {
  EXPECT_FALSE(begin_ipc_watch(state, "reveal file", "op-1", "external_action", t0));
  EXPECT_FALSE(begin_ipc_watch(state, "reveal_file", "sk-secret", "external_action", t0));
  EXPECT_FALSE(begin_ipc_watch(state, "reveal_file", "", "external_action", t0));
  EXPECT_TRUE(state.in_flight.entries.empty());
  // A refused name is not counted as a dropped record; the next test shows that a full table is.
  EXPECT_EQ(state.dropped_records.load(), 0u);
}

TEST_F(WatchTableTest, TheHundredAndTwentyNinthWatchIsRefusedAndCounted) {
  std::vector<IpcWatchGuard> guards;
  for (int i = 0; i < 128; ++i) {
    auto g = begin_ipc_watch(state, "read_photo_bytes", "op-" + std::to_string(i), "read", t0);
    ASSERT_TRUE(g) << i;
    // The guard left behind in g is destroyed at the end of each round and must not end the watch
    // that was moved out of it.
    guards.push_back(std::move(*g));
  }
  EXPECT_FALSE(begin_ipc_watch(state, "read_photo_bytes", "op-129", "read", t0));
  EXPECT_EQ(state.dropped_records.load(), 1u);

  guards.pop_back();  // dropping a guard ends its watch
  EXPECT_EQ(state.in_flight.entries.size(), 127u);
  EXPECT_TRUE(begin_ipc_watch(state, "read_photo_bytes", "op-130", "read", t0));
}

TEST_F(WatchTableTest, MovedGuardEndsItsWatchOnce) {
  auto a = begin_ipc_watch(state, "read_photo_bytes", "op-a", "read", t0);
  auto b = begin_ipc_watch(state, "read_photo_bytes", "op-b", "read", t0);
  ASSERT_TRUE(a && b);
  *a = std::move(*b);  // ends op-a's watch, takes op-b's
  ASSERT_EQ(state.in_flight.entries.size(), 1u);
  EXPECT_EQ(state.in_flight.entries.begin()->second.operationId, "op-b");
  IpcWatchGuard moved = std::move(*a);
  // Destroys a guard that has already been moved from; op-b's watch must survive this.
  a.reset();
  EXPECT_EQ(state.in_flight.entries.size(), 1u);
  // Ends the watch early. The guard's destructor still runs at the end of the test, when the entry
  // is already gone.
  end_ipc_watch(moved);
  EXPECT_TRUE(state.in_flight.entries.empty());
}

TEST_F(WatchTableTest, LongWaitForTheLaneIsReportedAsSlow) {
  // The limit is inclusive: 99 ms is not slow, 100 ms is. On the dialog lane even 5 s is not
  // reported, though the call is still marked as executing.
  const struct {
    std::string op, lane;
    std::chrono::milliseconds waited;
    bool slow;
  } cases[] = {
      {"op-99", "read", 99ms, false},
      {"op-100", "read", 100ms, true},
      {"op-dialog", "dialog", 5000ms, false},
  };
  for (const auto& c : cases) {
    auto guard = begin_ipc_watch(state, "read_photo_bytes", c.op, c.lane, t0);
    ASSERT_TRUE(guard);
    mark_ipc_executing(*guard, t0 + c.waited);
    EXPECT_TRUE(entry(*guard).executing);
    auto slow = watch_records("slow", c.op);
    ASSERT_EQ(slow.size(), c.slow ? 1u : 0u) << c.op;
    if (c.slow) {
      EXPECT_EQ(slow[0].stage, "read_photo_bytes");
      EXPECT_EQ(slow[0].reason, "queue_wait");
      EXPECT_EQ(slow[0].metrics, (Metrics{{"queueWaitMs", 100}}));
    }
  }
}

TEST_F(WatchTableTest, OverrunCallIsStalledThenRepeatedEveryThirtySeconds) {
  auto guard = begin_ipc_watch(state, "reveal_file", "op-r", "external_action", t0);
  ASSERT_TRUE(guard);
  mark_ipc_executing(*guard, t0);
  std::vector<int> reported_at;
  // The budget is 15 s and repeats come 30 s after the last report, which gives 15, 45 and 75; the
  // next would be at 105, past the end of the loop. The elapsed time is counted from t0, so the
  // report at 45 says 45000 ms.
  for (int second = 1; second <= 80; ++second) {
    auto records = stalled_at(t0 + std::chrono::seconds(second));
    if (records.empty()) continue;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reason, "executing");
    EXPECT_EQ(records[0].stage, "reveal_file");
    EXPECT_EQ(records[0].metrics, (Metrics{{"elapsedMs", second * 1000.0}}));
    reported_at.push_back(second);
  }
  EXPECT_EQ(reported_at, (std::vector<int>{15, 45, 75}));
}

TEST_F(WatchTableTest, CallStillWaitingForItsLaneIsStalledAsQueued) {
  auto guard = begin_ipc_watch(state, "save_settings", "op-q", "control", t0);
  // The budget runs from the start of the watch, not from when the lane is reached: the call was
  // never marked as executing and is overdue at 5 s all the same.
  auto records = stalled_at(t0 + 5s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].reason, "queued");
  // This is 34.999 s after the start and 29.999 s after the first report, one millisecond short of
  // the repeat.
  EXPECT_TRUE(stalled_at(t0 + 4999ms + 30s).empty());
}

TEST_F(WatchTableTest, CallsWithoutABudgetAreNeverStalled) {
  auto dialog = begin_ipc_watch(state, "choose_save_directory", "op-d", "dialog", t0);
  auto chooser = begin_ipc_watch(state, "choose_save_directory", "op-c", "control", t0);
  EXPECT_TRUE(stalled_at(t0 + 10min).empty());
}

TEST_F(WatchTableTest, RecoveryOnlyForASuccessfulCallThatWasReportedStalled) {
  // The lane picks the reason: a dispatch call reports dispatch_returned, the external_action one
  // operation_completed. A call that failed, or was not reported as stalled, leaves no recovered
  // record.
  const struct {
    std::string op, lane;
    bool stall, succeed;
    std::optional<std::string> reason;
  } cases[] = {
      {"op-ok", "external_action", true, true, "operation_completed"},
      {"op-dispatch", "dispatch", true, true, "dispatch_returned"},
      {"op-failed", "external_action", true, false, std::nullopt},
      {"op-fast", "external_action", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto guard = begin_ipc_watch(state, "reveal_file", c.op, c.lane, t0);
    ASSERT_TRUE(guard);
    if (c.stall) {
      // This collection is what marks the call as stalled; without it finish_ipc_watch has nothing
      // to recover from, as op-fast shows.
      ASSERT_EQ(stalled_at(t0 + 16s).size(), 1u);
    }
    // Clears the stalled mark on recovery but leaves the entry in the table, where it stays until
    // the guard goes. The duration is counted from the start of the call, hence 16500 ms and not
    // the 500 ms since the stall was seen.
    finish_ipc_watch(*guard, c.succeed, t0 + 16500ms);
    auto recovered = watch_records("recovered", c.op);
    ASSERT_EQ(recovered.size(), c.reason ? 1u : 0u) << c.op;
    if (c.reason) {
      EXPECT_EQ(recovered[0].reason, c.reason);
      EXPECT_EQ(recovered[0].durationMs, 16500.0);
      EXPECT_FALSE(entry(*guard).stallReported);
    }
    guard.reset();
  }
}

TEST_F(WatchTableTest, ALaterStallOfTheSameCallIsStillSpacedAfterItsRecovery) {
  auto guard = begin_ipc_watch(state, "reveal_file", "op-again", "external_action", t0);
  ASSERT_EQ(stalled_at(t0 + 15s).size(), 1u);
  // Recovery clears the stalled mark but not the time of the last report. With that report at 15 s
  // the next is due at 45 s, so 44 s still gives nothing.
  finish_ipc_watch(*guard, true, t0 + 16s);
  EXPECT_TRUE(stalled_at(t0 + 44s).empty());
  EXPECT_EQ(stalled_at(t0 + 45s).size(), 1u);
}

TEST(DispatchWatch, NamedOrNumberedAndExecutingAtOnce) {
  // The result is not used; the call makes sure the capture exists before log_handle() is
  // dereferenced.
  LogCapture::instance();
  LogState& state = log_handle()->state;
  auto named = begin_dispatch_watch("cancel_ocr", std::string("op-named"));
  auto first = begin_dispatch_watch("cancel_ocr", std::nullopt);
  auto second = begin_dispatch_watch("cancel_ocr", std::nullopt);
  ASSERT_TRUE(named && first && second);
  // Declared after the guards, so the lock is released before they end their watches.
  std::lock_guard lock(state.in_flight.mutex);
  const IpcWatch& n = state.in_flight.entries.at(named->id());
  EXPECT_EQ(n.operationId, "op-named");
  EXPECT_EQ(n.lane, "dispatch");
  EXPECT_TRUE(n.executing);
  EXPECT_EQ(n.budget, 5s);
  // Operation numbers and watch ids come from one counter.
  const std::string& a = state.in_flight.entries.at(first->id()).operationId;
  const std::string& b = state.in_flight.entries.at(second->id()).operationId;
  ASSERT_TRUE(a.starts_with("native-dispatch-"));
  // The prefix is 16 characters long. A call without an id draws two numbers, first for its name
  // and then for its watch: if the first call is native-dispatch-7, its watch id is 8, and the
  // second call becomes native-dispatch-9.
  EXPECT_EQ(std::stoull(a.substr(16)) + 1, first->id());
  EXPECT_EQ(std::stoull(b.substr(16)), first->id() + 1);
}

TEST(EventThrottle, RepeatsOfOneOperationAndPhaseWaitOutTheirWindow) {
  auto ipc = [](std::string phase, std::optional<std::string> op) {
    Event e("ipc", phase);
    e.operationId = std::move(op);
    return e;
  };
  const std::uint64_t t = 1'000'000;
  // The rows share one throttle, so their order matters. A refused repeat does not extend the
  // window: op-1 is refused at t + 59,999 yet admitted at t + 60,000. That admission starts a new
  // window, so t + 119,999 is refused again. Stalled records have a window of 30,000. Success
  // records, records without an operation id and events other than ipc pass each time.
  const struct {
    Event record;
    std::uint64_t at;
    bool admitted;
  } sequence[] = {
      {ipc("failure", "op-1"), t, true},
      {ipc("failure", "op-1"), t + 59'999, false},
      {ipc("recovered", "op-1"), t + 1, true},  // another phase, another key
      {ipc("failure", "op-2"), t + 1, true},
      {ipc("failure", "op-1"), t - 5, false},  // an earlier time counts as no time passed
      {ipc("failure", "op-1"), t + 60'000, true},
      {ipc("failure", "op-1"), t + 119'999, false},
      {ipc("stalled", "op-1"), t, true},
      {ipc("stalled", "op-1"), t + 29'999, false},
      {ipc("stalled", "op-1"), t + 30'000, true},
      {ipc("success", "op-1"), t, true},
      {ipc("success", "op-1"), t, true},
      {ipc("failure", std::nullopt), t, true},
      {ipc("failure", std::nullopt), t, true},
      {Event("http", "failure").with_stage("x"), t, true},
  };
  EventThrottle throttle;
  for (std::size_t i = 0; i < std::size(sequence); ++i) {
    EXPECT_EQ(throttle_ipc_event(throttle, sequence[i].record, sequence[i].at), sequence[i].admitted) << "step " << i;
  }
}

TEST(EventThrottle, RemembersTheLatest256KeysOnly) {
  EventThrottle throttle;
  auto failure = [](int n) {
    Event e("ipc", "failure");
    e.operationId = "op-" + std::to_string(n);
    return e;
  };
  // Admits 257 different keys, op-0 to op-256, one more than is remembered, so op-0 drops out.
  for (int n = 0; n <= 256; ++n) ASSERT_TRUE(throttle_ipc_event(throttle, failure(n), 0));
  EXPECT_EQ(throttle.first_admitted.size(), 256u);
  // Has to come before the check of op-0: admitting op-0 again adds a key to a full table and
  // pushes out another old one.
  EXPECT_FALSE(throttle_ipc_event(throttle, failure(1), 1)) << "still remembered";
  EXPECT_TRUE(throttle_ipc_event(throttle, failure(0), 1)) << "the oldest key was evicted";
}

TEST(Heartbeat, MissingLateRecoveredAndInfoInTurn) {
  struct Step {
    std::uint64_t now, last;
    bool visible, detailed;
    std::optional<std::string> phase, reason;
    double lag = 0;
  };
  // One state runs through all steps, so each depends on those before it. With no beat yet, the
  // lag counts from time 1: 30000 is quiet, 30001 gives a lag of 30000, and the repeat comes 30000
  // later. A recovery carries the reason of the stall it ends and takes the place of the info
  // record even when detailed is set. After the info at 96000 the next is due 15000 later, so
  // 110999 gives nothing and 111000 does.
  const Step steps[] = {
      {30000, 0, false, false, std::nullopt, std::nullopt},
      {30001, 0, false, false, "stalled", "first_heartbeat_missing", 30000},
      {60000, 0, false, false, std::nullopt, std::nullopt},
      {60001, 0, true, false, "stalled", "first_heartbeat_missing", 60000},
      {61000, 60500, true, false, "recovered", "first_heartbeat_missing", 500},
      {80500, 60500, true, false, std::nullopt, std::nullopt},   // 20 s is not late
      {90000, 60500, false, false, std::nullopt, std::nullopt},  // hidden page: never late
      {90000, 60500, true, false, "stalled", "heartbeat_late", 29500},
      {95000, 94000, true, true, "recovered", "heartbeat_late", 1000},
      {96000, 94000, true, true, "info", std::nullopt, 2000},
      {110999, 94000, true, true, std::nullopt, std::nullopt},
      {111000, 110000, true, true, "info", std::nullopt, 1000},
  };
  HeartbeatState state;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    auto record = classify_heartbeat(state, s.now, 1, s.last, s.visible, s.detailed);
    ASSERT_EQ(record.has_value(), s.phase.has_value()) << "step " << i;
    if (!record) continue;
    EXPECT_EQ(record->event, "heartbeat");
    EXPECT_EQ(record->phase, *s.phase) << "step " << i;
    EXPECT_EQ(record->reason, s.reason) << "step " << i;
    EXPECT_EQ(record->metrics, (Metrics{{"lagMs", s.lag}})) << "step " << i;
    // Of the records in this table, just the info ones are marked as detail.
    EXPECT_EQ(record->detail, *s.phase == "info");
  }
}

TEST(Heartbeat, NothingBeforeTheNotBeforeTime) {
  HeartbeatState state;
  state.notBefore = 50000;
  // The first beat is long overdue here, with a lag of 49998 against a limit of 30000, so
  // notBefore alone keeps this quiet. The limit is inclusive, as the next line shows.
  EXPECT_FALSE(classify_heartbeat(state, 49999, 1, 0, true, true));
  EXPECT_TRUE(classify_heartbeat(state, 50000, 1, 0, true, true));
}

TEST(RuntimeHeartbeatCommand, RecordsTheBeatAndAnswersTheDetailedFlag) {
  testing::TestApp app;
  LogState& state = log_handle()->state;
  LogCapture::instance().clear();
  for (const bool detailed : {false, true}) {
    detailed_logging().store(detailed);
    // Both fields start at values the command has to change, so the checks below prove that it
    // wrote them.
    state.last_heartbeat = 0;
    state.page_visible = true;
    Answer answer = app.call("runtime_heartbeat", {{"visible", false}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"detailed", detailed}}));
    EXPECT_GT(state.last_heartbeat.load(), 0u);
    EXPECT_FALSE(state.page_visible.load());
  }
  // The flag is shared beyond this test, so it is set explicitly and not left to the last round of
  // the loop.
  detailed_logging().store(true);
  EXPECT_TRUE(LogCapture::instance().records_of("ipc").empty()) << "the heartbeat is neither logged nor watched";
}

}  // namespace
}  // namespace kestrova::log
