#include "core/work_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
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

}  // namespace
}  // namespace kestrova
