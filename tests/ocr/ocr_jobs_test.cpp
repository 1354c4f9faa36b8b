// The job registry: admission rules, cancellation, close, idle waits, metrics and the
// permit and outcome waits that every job step uses.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ocr/ocr_jobs.h"

namespace kestrova::ocr {
namespace {

using namespace std::chrono_literals;

// Gives a fixed point in time, counted from the moment of the call, so each wait needs a fresh
// one. With 0 ms the deadline is due at once.
Deadline in(std::chrono::milliseconds ms) { return OcrClock::now() + ms; }

TEST(OcrJobs, JobIdRules) {
  auto jobs = OcrJobs::create();
  const CommandError invalid("INVALID_ARGUMENT", "辨識工作識別無效");
  struct Case {
    std::string id;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {std::string(160, 'a'), true}, {"Az09_-", true},        {std::string(161, 'a'), false},
      {"", false},                   {"with.dot", false},     {"字", false},
      {"with space", false},         {"colon:id", false},
  };
  for (const auto& c : cases) {
    // The guard dies at the end of each turn and frees its place, so admitted ids do not add up
    // towards the job limit. The longest id admitted has 160 characters; 161 is refused.
    auto guard = jobs->register_job(c.id);
    EXPECT_EQ(guard.has_value(), c.admitted) << c.id;
    if (!c.admitted) {
      EXPECT_EQ(guard.error(), invalid) << c.id;
    }
  }
  EXPECT_EQ(jobs->active_job_count(), 0u) << "guards dropped at once";
}

TEST(OcrJobs, LimitIsTestedBeforeDuplicatesAndFreesWithAGuard) {
  auto jobs = OcrJobs::create();
  std::vector<OcrJobGuard> held;
  // The guards are moved into the vector because a job counts as active only while its guard
  // lives. Eight of them fill the registry.
  for (int i = 0; i < 8; ++i) held.push_back(std::move(*jobs->register_job("job" + std::to_string(i))));
  EXPECT_EQ(jobs->register_job("job9").error(), CommandError("OCR_BUSY", "文字辨識忙碌中，請稍後重試"));
  EXPECT_EQ(jobs->register_job("job0").error().code, "OCR_BUSY") << "a duplicate at the limit is busy";
  // Drops the guard of job7, leaving seven. There is room again, so job0, still held, is now
  // refused as a duplicate, and job9 can take the eighth place.
  held.pop_back();
  EXPECT_EQ(jobs->register_job("job0").error(), CommandError("INVALID_ARGUMENT", "辨識工作識別重複"));
  EXPECT_TRUE(jobs->register_job("job9"));
}

TEST(OcrJobs, CancelOneAllAndClose) {
  auto jobs = OcrJobs::create();
  auto a = jobs->register_job("a");
  auto b = jobs->register_job("b");
  jobs->cancel_job("a");
  // Cancelling an id that is not registered does nothing, and b stays uncancelled.
  jobs->cancel_job("unknown");
  EXPECT_TRUE(a->receiver()->cancelled());
  EXPECT_FALSE(b->receiver()->cancelled());
  jobs->cancel_all_jobs();
  EXPECT_TRUE(b->receiver()->cancelled());
  EXPECT_TRUE(jobs->register_job("c")) << "cancel-all leaves admission open";

  auto d = jobs->register_job("d");
  // Unlike cancel_all_jobs, close also ends admission: d is cancelled and the later e is refused.
  jobs->close();
  EXPECT_TRUE(d->receiver()->cancelled());
  EXPECT_EQ(jobs->register_job("e").error(), CommandError("OCR_CANCELLED", "文字辨識已取消"));
}

TEST(OcrJobs, StatesAndMetrics) {
  auto jobs = OcrJobs::create();
  EXPECT_EQ(*jobs->job_metrics(), (OcrJobMetrics{0, 0, 0}));
  // No state is set for a, so it must be counted under the state a new job starts in. The three
  // jobs then fall into three different counters.
  auto a = jobs->register_job("a");
  auto b = jobs->register_job("b");
  auto c = jobs->register_job("c");
  ASSERT_TRUE(jobs->set_job_state(*b, OcrJobState::Preparing));
  ASSERT_TRUE(jobs->set_job_state(*c, OcrJobState::Running));
  EXPECT_EQ(*jobs->job_metrics(), (OcrJobMetrics{1, 1, 1}));
}

TEST(OcrJobs, WaitIdleEndsWhenTheLastGuardGoes) {
  auto jobs = OcrJobs::create();
  EXPECT_TRUE(jobs->wait_idle_until(in(0ms))) << "an empty registry is idle at once";
  // Held in an optional so that the other thread can end the guard with reset while this one
  // waits.
  auto a = std::make_optional(std::move(*jobs->register_job("a")));
  EXPECT_FALSE(jobs->wait_idle_until(in(20ms)));
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    a.reset();
  });
  // Ten seconds is only the upper limit; the wait should end once the guard goes, after about 30
  // ms.
  EXPECT_TRUE(jobs->wait_idle_until(in(10s)));
  release.join();
}

TEST(OcrJobs, DeadlineCheckReportsTimeoutBeforeCancel) {
  auto jobs = OcrJobs::create();
  auto a = jobs->register_job("a");
  EXPECT_TRUE(check_job_deadline(*a->receiver(), in(10s)));
  jobs->cancel_job("a");
  EXPECT_EQ(check_job_deadline(*a->receiver(), in(10s)).error().code, "OCR_CANCELLED");
  // The job is already cancelled and the deadline passed 1 ms ago, so both errors apply and the
  // timeout has to win.
  EXPECT_EQ(check_job_deadline(*a->receiver(), OcrClock::now() - 1ms).error().code, "OCR_TIMEOUT");
}

TEST(OcrJobs, PermitWaitEndsOnCancelAndOnDeadlineAndGivesUnusedGrantsBack) {
  auto jobs = OcrJobs::create();
  auto holder = jobs->register_job("holder");
  auto waiter = jobs->register_job("waiter");
  // Takes the single operation permit, so both waits below have to queue and can end only by their
  // deadline or by cancellation.
  auto held = acquire_job_permit(jobs->operation_permits(), in(10s), holder->receiver());
  ASSERT_TRUE(held);

  auto timed = acquire_job_permit(jobs->operation_permits(), in(30ms), waiter->receiver());
  EXPECT_EQ(timed.error().code, "OCR_TIMEOUT");

  auto cancelled = std::async(std::launch::async, [&] {
    return acquire_job_permit(jobs->operation_permits(), in(10s), waiter->receiver());
  });
  std::this_thread::sleep_for(30ms);
  jobs->cancel_job("waiter");
  EXPECT_EQ(cancelled.get().error(), CommandError("OCR_CANCELLED", "文字辨識已取消"));

  // Both abandoned waits got their grant back to the pool once the holder released.
  held->release();
  // Exactly one permit must be free: none lost to the two abandoned waits and none added by them.
  EXPECT_EQ(jobs->operation_permits()->available(), 1u);
  auto again = acquire_job_permit(jobs->operation_permits(), in(1s), holder->receiver());
  EXPECT_TRUE(again);
}

TEST(OcrJobs, PermitsGoInArrivalOrder) {
  auto jobs = OcrJobs::create();
  auto first_guard = jobs->register_job("first");
  auto held = acquire_job_permit(jobs->preparation_permits(), in(10s), first_guard->receiver());
  auto held2 = acquire_job_permit(jobs->preparation_permits(), in(10s), first_guard->receiver());
  std::vector<std::string> order;
  std::mutex m;
  std::vector<std::thread> waiters;
  std::vector<OcrJobGuard> guards;
  // All guards are in place before a thread starts, because a growing vector could move them while
  // a waiter is using its receiver.
  for (int i = 0; i < 3; ++i) guards.push_back(std::move(*jobs->register_job("w" + std::to_string(i))));
  // The next thread starts only when the pool counts this one as waiting, which fixes the arrival
  // order as w0, w1, w2.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      auto permit = acquire_job_permit(jobs->preparation_permits(), in(10s), guards[i].receiver());
      // The lock is declared after the permit, so it is released first and the permit last. Each
      // name is therefore written down before the next waiter can be granted the permit.
      std::lock_guard lock(m);
      order.push_back("w" + std::to_string(i));
    });
    while (jobs->preparation_permits()->waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  // One permit stays held: the other passes from waiter to waiter in the order they asked.
  held->release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"w0", "w1", "w2"}));
}

TEST(OcrJobs, OutcomeWaitCancelsTheJobInEveryCase) {
  auto jobs = OcrJobs::create();
  struct Case {
    const char* name;
    std::function<void(JobOutcome&, std::optional<JobOutcomeSender>&)> job_side;
    std::chrono::milliseconds limit;
    std::string code;  // empty: success
  };
  const std::vector<Case> cases = {
      {"result", [](JobOutcome&, std::optional<JobOutcomeSender>& s) { s->send(Json{{"ok", 1}}); }, 10000ms, ""},
      {"sender gone", [](JobOutcome&, std::optional<JobOutcomeSender>& s) { s.reset(); }, 10000ms, "OCR_UNAVAILABLE"},
      {"deadline", [](JobOutcome&, std::optional<JobOutcomeSender>&) {}, 20ms, "OCR_TIMEOUT"},
  };
  for (const auto& c : cases) {
    // The same id can be used in each turn because the previous guard is gone by then.
    auto guard = jobs->register_job("job");
    auto outcome = std::make_shared<JobOutcome>();
    std::optional<JobOutcomeSender> sender(std::in_place, outcome);
    // Runs before the wait, so a result or a lost sender is already there when it begins. In the
    // deadline case the sender stays alive, leaving only the 20 ms limit to end the wait.
    c.job_side(*outcome, sender);
    auto result = wait_ocr_job(in(c.limit), *outcome, guard->sender());
    EXPECT_EQ(result.has_value(), c.code.empty()) << c.name;
    if (!c.code.empty()) {
      EXPECT_EQ(result.error().code, c.code) << c.name;
    }
    if (c.code == "OCR_UNAVAILABLE") {
      EXPECT_EQ(result.error().message, "文字辨識工作意外結束");
    }
    EXPECT_TRUE(guard->receiver()->cancelled()) << c.name << ": the job is cancelled when its command stops waiting";
  }
}

}  // namespace
}  // namespace kestrova::ocr
