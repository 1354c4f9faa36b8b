#include "core/work_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

TEST(WorkCrew, EveryStepRunsOnceInEveryRun) {
  for (unsigned helpers : {0u, 1u, 3u}) {
    SCOPED_TRACE(helpers);
    WorkCrew crew(helpers);
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{500}}) {
      std::vector<std::atomic<int>> calls(count);
      crew.run(count, [&](std::size_t i) { calls[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "step " << i << " of " << count;
    }
  }
}

// The caller's run returns only once every step returned, so what the steps wrote is there;
// the helpers take steps too (each step waits, within a bound, until a second thread came).
TEST(WorkCrew, RunReturnsAfterTheLastStepAndSharesTheWork) {
  WorkCrew crew(3);
  std::mutex mutex;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;
  std::vector<int> results(64, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  crew.run(results.size(), [&](std::size_t i) {
    {
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      arrived.notify_all();
      arrived.wait_until(lock, deadline, [&] { return threads.size() > 1; });
    }
    results[i] = static_cast<int>(i) * 2;
  });
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], static_cast<int>(i) * 2);
  EXPECT_EQ(crew.helpers(), 3u);
  EXPECT_GT(threads.size(), 1u);
}

// A step that throws, on the caller's thread or a helper's, ends the run: no step starts after
// run has returned (the step object is the caller's, gone by then), the exception reaches the
// caller, and the crew serves the next run. The step that throws waits, within a bound, until
// a second thread came; the others wait until it threw, so steps are under way beside it.
TEST(WorkCrew, AStepThatThrowsEndsTheRunAndItsExceptionReachesTheCaller) {
  enum class Thrower { Caller, Helper };
  for (Thrower thrower : {Thrower::Caller, Thrower::Helper}) {
    SCOPED_TRACE(thrower == Thrower::Caller ? "caller" : "helper");
    WorkCrew crew(3);
    const auto caller = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    bool thrown = false;
    std::atomic<bool> returned{false};
    std::atomic<int> started_after_return{0};
    auto step = [&](std::size_t) {
      if (returned.load()) started_after_return.fetch_add(1);
      const bool throws = (std::this_thread::get_id() == caller) == (thrower == Thrower::Caller);
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
      if (throws && !thrown) {
        changed.wait_until(lock, deadline, [&] { return threads.size() > 1; });
        thrown = true;
        changed.notify_all();
        throw std::runtime_error("step failed");
      }
      changed.wait_until(lock, deadline, [&] { return thrown; });
    };
    try {
      crew.run(1000, step);
      ADD_FAILURE() << "the run ended without the step's exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "step failed");
    }
    returned = true;

    std::vector<std::atomic<int>> next(50);
    crew.run(next.size(), [&](std::size_t i) { next[i].fetch_add(1); });
    for (auto& count : next) EXPECT_EQ(count.load(), 1);
    EXPECT_EQ(started_after_return.load(), 0);
  }
}

}  // namespace
}  // namespace kestrova
