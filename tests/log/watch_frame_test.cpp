// Watches through the real command frame: a call that waited for its lane is slow, one
// past its budget is stalled, and it recovers when it returns.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "app/dispatcher.h"
#include "log/emit.h"
#include "log/ipc_watch.h"
#include "log/log_handle.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace kestrova::log {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Bodies that hold their lane until the test releases their tag.
struct Release {
  // Guards both sets. The one condition variable serves both directions: bodies wait on it for
  // released, the test for entered, so each change has to wake all waiters.
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> released, entered;
};
Release* g_release = nullptr;

// Announces its tag, then blocks its lane until let_go names the same tag. The tag "fails" ends in
// an error, any other in a null result.
Result<Json> held_work(CommandContext& ctx) {
  std::unique_lock lock(g_release->mutex);
  const std::string tag = ctx.args.text("tag");
  g_release->entered.insert(tag);
  g_release->cv.notify_all();
  // The wait gives up the mutex, so let_go can get in. A released tag stays in the set, so a
  // release that comes before the body starts is not lost.
  g_release->cv.wait(lock, [&] { return g_release->released.contains(tag); });
  if (tag == "fails") return fail("UNKNOWN", "x");
  return Json(nullptr);
}

const CommandSpec kRevealSpec{"reveal_file", CommandMode::Async, LaneRule::Fixed, Lane::ExternalAction,
                              {{"tag", ArgType::Text, true}, {"diagnosticOperationId", ArgType::Text, true}},
                              held_work};

class WatchThroughFrame : public ::testing::Test {
 protected:
  Release release;  // outlives the app, whose pool threads run the bodies
  testing::TestApp app;

  void SetUp() override {
    g_release = &release;
    LogCapture::instance().clear();
  }
  void TearDown() override {
    // Releases all tags again, in case a failed assertion left a body waiting. This has to happen
    // before the app is destroyed; a second release of a tag changes nothing.
    for (const char* tag : {"first", "second", "fails"}) let_go(tag);
  }

  std::future<Answer> start(const std::string& tag) {
    // Shared with the callback, which may answer after this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    run_native_io_command(app.app(), kRevealSpec, {{"tag", tag}, {"diagnosticOperationId", "op-" + tag}},
                          [promise](Answer a) { promise->set_value(std::move(a)); });
    return future;
  }
  void wait_entered(const std::string& tag) {
    std::unique_lock lock(release.mutex);
    ASSERT_TRUE(release.cv.wait_for(lock, 5s, [&] { return release.entered.contains(tag); })) << tag;
  }
  void let_go(const std::string& tag) {
    std::lock_guard lock(release.mutex);
    release.released.insert(tag);
    release.cv.notify_all();
  }
  // Looks at the watches as if the given time had already passed, so no test has to sleep through
  // a budget. The table is locked because pool threads change it too. The records are returned,
  // not emitted.
  std::vector<Event> stalled_in(std::chrono::seconds later) {
    LogState& state = log_handle()->state;
    std::lock_guard lock(state.in_flight.mutex);
    return collect_stalled_ipc(state.in_flight.entries, std::chrono::steady_clock::now() + later);
  }
  // The watch records of one call, in the order they were emitted.
  std::vector<std::string> phases_of(const std::string& tag) {
    std::vector<std::string> phases;
    for (auto& r : LogCapture::instance().records_of("ipc")) {
      if (r.event.operationId != "op-" + tag) continue;
      if (r.event.phase == "slow" || r.event.phase == "recovered" || r.event.phase == "stalled") {
        phases.push_back(r.event.phase);
      }
    }
    return phases;
  }
};

TEST_F(WatchThroughFrame, WaitedForItsLaneThenOverranItsBudgetThenRecovered) {
  auto first = start("first");
  wait_entered("first");
  auto second = start("second");  // the lane runs one call at a time
  // Keeps "second" queued for longer than the 100 ms from which a wait counts as slow.
  std::this_thread::sleep_for(150ms);
  let_go("first");
  ASSERT_TRUE(first.get().ok);
  wait_entered("second");

  // "first" has returned and its watch is gone, so the one overdue call is "second", which started
  // at least 15 s before the time asked about.
  auto stalled = stalled_in(15s);
  ASSERT_EQ(stalled.size(), 1u);
  EXPECT_EQ(stalled[0].operationId, "op-second");
  EXPECT_EQ(stalled[0].reason, "executing");
  for (auto& e : stalled) emit_event(std::move(e));  // as the writer's tick would write it

  let_go("second");
  ASSERT_TRUE(second.get().ok);
  EXPECT_EQ(phases_of("second"), (std::vector<std::string>{"slow", "stalled", "recovered"}));
  EXPECT_TRUE(phases_of("first").empty()) << "neither waited nor overran";

  auto records = LogCapture::instance().records_of("ipc");
  for (const auto& r : records) {
    if (r.event.operationId == "op-second" && r.event.phase == "slow") {
      // Real time was spent waiting, so there is a lower bound here and no exact value.
      EXPECT_GE(r.event.metrics->entries().at(0).second, 100.0);
      EXPECT_EQ(r.event.reason, "queue_wait");
    }
    if (r.event.operationId == "op-second" && r.event.phase == "recovered") {
      EXPECT_EQ(r.event.reason, "operation_completed");
    }
  }
  std::lock_guard lock(log_handle()->state.in_flight.mutex);
  EXPECT_TRUE(log_handle()->state.in_flight.entries.empty()) << "each watch ends with its call";
}

TEST_F(WatchThroughFrame, FailedCallAfterAStallDoesNotRecover) {
  auto call = start("fails");
  wait_entered("fails");
  // The stalled record is collected but not emitted, so the empty list below shows that the
  // failure gave no recovered record and that the call did not wait long enough to be slow.
  ASSERT_EQ(stalled_in(15s).size(), 1u);
  let_go("fails");
  EXPECT_FALSE(call.get().ok);
  EXPECT_TRUE(phases_of("fails").empty());
}

}  // namespace
}  // namespace kestrova::log
