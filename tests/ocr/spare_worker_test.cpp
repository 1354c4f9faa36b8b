// The worker started ahead of the next recognition: started by a processing copy only when a
// worker is expected, taken once and only with its own command, ended when left waiting too
// long (and then no longer expected) and with its owner. The stand-in worker is a shell that
// notes its pid and echoes its input.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ocr/ocr_process.h"
#include "ocr/spare_ocr_worker.h"
#include "ocr_test_support.h"
#include "support/temp_dir.h"

namespace kestrova::ocr {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::TempDir;
using testing::process_exists;
using testing::read_pids;
using testing::wait_for_pids;

// Hang guard only.
constexpr auto kPatience = 20s;

PipedChildSpec echo_worker(const std::filesystem::path& pids, const char* name = "worker") {
  return PipedChildSpec{{"/bin/sh", "-c", "echo $$ >> \"$1\"; exec cat", name, pids.string()}, {}, {}, false};
}

// take() for a job with time left that is never cancelled.
std::optional<PipedChild> take(SpareOcrWorker& spare, const PipedChildSpec& command) {
  auto cell = std::make_shared<CancelCell>();
  CancelSender sender(cell);
  return spare.take(command, OcrClock::now() + kPatience, cell);
}

// Writes `input` to the taken worker within a job and gives what it answered.
Result<std::string> exchange(const PipedChildSpec& command, PipedChild child, std::string_view input) {
  auto cell = std::make_shared<CancelCell>();
  CancelSender sender(cell);
  return exchange_with_ocr_process(command, input, OcrClock::now() + kPatience, cell, std::move(child));
}

bool ended_within_patience(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (process_exists(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return !process_exists(pid);
}

// Ended and not yet reaped by its parent: a zombie.
bool ended_unreaped_within_patience(pid_t pid) {
  auto state = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? '?' : stat[end_of_name + 2];
  };
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (state() != 'Z' && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return state() == 'Z';
}

TEST(SpareOcrWorker, StartsOnlyTheExpectedWorkerAndGivesItOnceToItsOwnCommand) {
  TempDir scratch;
  const auto pids = scratch / "pids";
  const PipedChildSpec command = echo_worker(pids);
  SpareOcrWorker spare;

  spare.start_expected();
  EXPECT_FALSE(take(spare, command)) << "nothing expected, nothing started";

  spare.expect(command);
  spare.start_expected();
  spare.start_expected();  // a second copy while it waits starts no other
  EXPECT_FALSE(take(spare, echo_worker(pids, "another"))) << "another command does not take it";
  auto taken = take(spare, command);
  ASSERT_TRUE(taken);
  auto answer = exchange(command, std::move(*taken), "image bytes");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "image bytes") << "the waiting process served the job";
  EXPECT_FALSE(take(spare, command)) << "one image a process: a taken worker is not replaced";
  EXPECT_EQ(read_pids(pids).size(), 1u);

  spare.expect(std::nullopt);
  spare.start_expected();
  EXPECT_FALSE(take(spare, command)) << "no longer expected";
  EXPECT_EQ(read_pids(pids).size(), 1u);
}

TEST(SpareOcrWorker, AWorkerThatDiedWhileWaitingIsNotGiven) {
  TempDir scratch;
  const auto pids = scratch / "pids";
  const PipedChildSpec command = echo_worker(pids);
  SpareOcrWorker spare;
  spare.expect(command);
  spare.start_expected();
  auto started = wait_for_pids(pids, 1, kPatience);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(::kill(started[0], SIGKILL), 0);
  ASSERT_TRUE(ended_unreaped_within_patience(started[0]));
  EXPECT_FALSE(take(spare, command)) << "a job would write to a dead worker and lose its recognition";
}

TEST(SpareOcrWorker, AWaitingWorkerEndsAfterTheIdleLimitAndWithItsOwner) {
  TempDir scratch;
  const auto pids = scratch / "pids";
  const PipedChildSpec command = echo_worker(pids);
  {
    SpareOcrWorker spare(200ms);
    spare.expect(command);
    spare.start_expected();
    auto started = wait_for_pids(pids, 1, kPatience);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(ended_within_patience(started[0])) << "ended after the idle limit";
    EXPECT_FALSE(take(spare, command));
    spare.start_expected();
    EXPECT_FALSE(take(spare, command)) << "one left waiting says no worker is wanted until expected again";
    EXPECT_EQ(read_pids(pids).size(), 1u);
  }
  pid_t waiting = 0;
  {
    SpareOcrWorker spare;
    spare.expect(command);
    spare.start_expected();
    auto started = wait_for_pids(pids, 2, kPatience);
    ASSERT_EQ(started.size(), 2u);
    waiting = started[1];
    EXPECT_TRUE(process_exists(waiting));
  }
  EXPECT_FALSE(process_exists(waiting)) << "killed and reaped with its owner";
}

// A job waits for a worker still being started only as long as its own deadline and cancel
// allow; once the start is done, a job with time left takes the worker. The start is held by
// a stand-in spawn until the test lets it go.
TEST(SpareOcrWorker, ATakeWaitsForAStartUnderWayNoLongerThanItsJobAllows) {
  TempDir scratch;
  const auto pids = scratch / "pids";
  const PipedChildSpec command = echo_worker(pids);
  std::mutex mutex;
  std::condition_variable changed;
  bool spawning = false;
  bool released = false;
  SpareOcrWorker spare(kSpareWorkerIdleLimit, [&](const PipedChildSpec& spec) {
    {
      std::unique_lock lock(mutex);
      spawning = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return PipedChild::spawn(spec);
  });
  spare.expect(command);
  spare.start_expected();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return spawning; }));
  }

  auto past_deadline = std::make_shared<CancelCell>();
  CancelSender past_sender(past_deadline);
  EXPECT_FALSE(spare.take(command, OcrClock::now(), past_deadline)) << "the deadline has passed";

  auto cancelled = std::make_shared<CancelCell>();
  CancelSender cancel_sender(cancelled);
  std::thread canceller([&] { cancel_sender.cancel(); });
  EXPECT_FALSE(spare.take(command, OcrClock::now() + kPatience, cancelled)) << "the job was cancelled";
  canceller.join();

  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  auto taken = take(spare, command);
  ASSERT_TRUE(taken) << "the start under way is awaited by a job with time left";
  auto answer = exchange(command, std::move(*taken), "image bytes");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "image bytes");
}

}  // namespace
}  // namespace kestrova::ocr
