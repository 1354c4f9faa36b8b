// The writer thread's body, driven by hand: storage, session files, the second and
// minute duties, queue losses, and the end of the loop when its queue closes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "log/emit.h"
#include "log/ipc_watch.h"
#include "log/log_handle.h"
#include "log/log_writer.h"
#include "writer_support.h"

namespace kestrova::log {
namespace {

using namespace test;
using namespace std::chrono_literals;
using testing::TempDir;

// Runs the log writer against a temporary folder and reads the resulting JSON lines back from
// disk. Most tests call start() first, pass messages straight to handle() and move time with
// run_seconds, so each duty falls on a known tick of the fake clock. The writer and the tests
// share handle.state, which carries the loss counter, the watched calls and the heartbeat. The
// last two tests instead run the whole loop on a thread and end it by closing the queue.
const std::string kSession = "1797145509042-0000004321-8899aabbccddeeff";
// The same value as the first 13 digits of kSession; the two have to change together.
constexpr std::uint64_t kStartMs = 1797145509042ULL;

class LogWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogHandle handle;  // a private queue and state, not the process's
  FakeClock clock;
  // Collects every value the writer publishes, in order, so a test can see both the first one and
  // the latest.
  std::vector<bool> published;

  // Starts the fake clock at the moment the state counts from. Otherwise limits such as 30 s
  // without a heartbeat would be reached after a different number of steps.
  LogWriterTest() { clock.mono = handle.state.started; }

  // The config points into this fixture through the state and the callback, so the fixture has to
  // outlive the writer.
  LogWriterConfig config(LogFolder folder) {
    LogWriterConfig c{std::move(folder), kSession, kStartMs, &handle.state, clock.clock()};
    c.publish_detailed = [this](bool on) { published.push_back(on); };
    return c;
  }
  LogWriterConfig config() { return config(LogFolder{dir.path(), false}); }

  static RecordMessage record(std::string_view event, std::string_view phase, std::uint64_t at = kStartMs) {
    return RecordMessage{Event(event, phase), kSourceNative, at};
  }
  // Advances the clock one second at a time, running the due duties after each step.
  void run_seconds(LogWriter& writer, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.advance(1s);
      writer.run_due_ticks();
    }
  }
  // Reads the folder again on each call, so the counts in the tests are totals since the start,
  // not what is new.
  std::vector<Json> heartbeats() { return records_with(dir.path(), "heartbeat"); }
};

TEST_F(LogWriterTest, StartOpensTheFirstPartAndHoldsTheSessionFiles) {
  LogWriter writer(config());
  writer.start();
  ASSERT_NE(writer.storage(), nullptr);
  EXPECT_EQ(writer.storage()->part(), 0u);
  EXPECT_TRUE(writer.holds_session_lock());
  // Names are expected in byte order: the hyphen before the part number sorts ahead of the dot,
  // then "active" ahead of "meta".
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{part_file_name(kSession, 0), lock_file_name(kSession), meta_file_name(kSession)}));
  EXPECT_EQ(testing::read_file(dir / meta_file_name(kSession)), serialize_session_meta(kSession, kStartMs, LogLimits{}));
  EXPECT_TRUE(session_is_running(dir.path(), kSession));
  // start() publishes the state once even though it is off, so the receiver doesn't depend on an
  // earlier value.
  EXPECT_EQ(published, std::vector<bool>{false});
}

TEST_F(LogWriterTest, RecordsAreWrittenInOrderBeforeAFlushIsAnswered) {
  LogWriter writer(config());
  writer.start();
  writer.handle(record("application", "start"));
  writer.handle(record("startup", "success"));
  auto reply = std::make_shared<FlushReply>();
  writer.handle(FlushMessage{reply});
  // A wait of zero passes only if handle() has already answered. No other thread runs here that
  // could answer later.
  EXPECT_TRUE(reply->wait_for(0ms));
  auto lines = all_records(dir.path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "application");
  EXPECT_EQ(lines[1]["event"], "startup");
}

TEST_F(LogWriterTest, FullQueueLossesAreCountedThenReportedOncePerTick) {
  LogWriter writer(config());
  writer.start();
  // Nothing takes records out during this loop, so exactly the three beyond the capacity are lost.
  for (std::size_t i = 0; i < LogQueue::kCapacity + 3; ++i) emit_event_to(handle, Event("application", "info"));
  EXPECT_EQ(handle.state.dropped_records.load(), 3u);
  while (auto m = handle.queue.try_pop()) writer.handle(std::move(*m));

  run_seconds(writer, 1);
  // No new losses occur before this second tick; a writer that repeated its report would leave
  // three records instead of the two expected below.
  run_seconds(writer, 1);
  emit_event_to(handle, Event("application", "info"));  // the queue has room again
  handle.state.dropped_records += 2;                     // e.g. a full watch table
  run_seconds(writer, 1);

  auto dropped = records_with(dir.path(), "log_queue", "dropped");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0]["queueDepth"], 3);
  // The second report carries 2, only the losses since the first one, not the running total of 5.
  EXPECT_EQ(dropped[1]["queueDepth"], 2);
  EXPECT_FALSE(dropped[0].contains("detail"));
  // The record emitted after the drain is still in the queue, as run_seconds runs the ticks
  // without popping messages. That is why the count is the capacity and not one more.
  EXPECT_EQ(records_with(dir.path(), "application", "info").size(), LogQueue::kCapacity);
}

TEST_F(LogWriterTest, StorageThatCannotOpenIsRetriedEachMinuteAndReportsItsRecovery) {
  // A plain file stands where a parent folder is needed, so the log folder can't be created until
  // it is removed.
  testing::write_file(dir / "blocker", "");
  LogFolder folder{dir / "blocker" / "logs", false};
  LogWriter writer(config(folder));
  writer.start();
  EXPECT_EQ(writer.storage(), nullptr);
  EXPECT_FALSE(writer.holds_session_lock());
  writer.handle(record("application", "lost"));

  fs::remove(dir / "blocker");
  run_seconds(writer, 59);
  EXPECT_EQ(writer.storage(), nullptr) << "not before the minute";
  run_seconds(writer, 1);
  ASSERT_NE(writer.storage(), nullptr);
  EXPECT_TRUE(writer.holds_session_lock());
  EXPECT_TRUE(fs::exists(folder.path / meta_file_name(kSession)));

  auto lines = all_records(folder.path);
  ASSERT_FALSE(lines.empty());
  // The recovery notice has to be the first line of the reopened log. Records handled while
  // storage was closed are dropped, not kept for later, as the last check shows.
  EXPECT_EQ(lines[0]["event"], "application");
  EXPECT_EQ(lines[0]["phase"], "recovered");
  EXPECT_EQ(lines[0]["stage"], "log_storage");
  EXPECT_TRUE(records_with(folder.path, "application", "lost").empty());
}

TEST_F(LogWriterTest, AFailedWriteClosesStorageAndItReopensAboveTheFailedPart) {
  LogWriter writer(config());
  writer.start();
  RecordMessage huge = record("application", "info");
  // The reason alone is as large as a whole part may be, so the line with its other members can't
  // fit and the write fails.
  huge.event.reason = std::string(LogLimits{}.maxFileBytes, 'x');
  writer.handle(std::move(huge));
  EXPECT_EQ(writer.storage(), nullptr);
  writer.handle(record("application", "discarded"));

  run_seconds(writer, 60);
  ASSERT_NE(writer.storage(), nullptr);
  // Reopening moves on to part 1 and leaves part 0, where the write failed, as it is.
  EXPECT_EQ(writer.storage()->part(), 1u);
  writer.handle(record("application", "kept"));
  auto second = lines_of(dir / part_file_name(kSession, 1));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(Json::parse(second[0])["stage"], "log_storage");
  EXPECT_EQ(Json::parse(second[1])["phase"], "kept");
  EXPECT_TRUE(records_with(dir.path(), "application", "discarded").empty());
}

TEST_F(LogWriterTest, LostMetaOrLockFileIsRestoredAtTheMinuteTick) {
  LogWriter writer(config());
  writer.start();
  // Both files are checked after each removal, so restoring one must not cost the other.
  for (const auto& name : {meta_file_name(kSession), lock_file_name(kSession)}) {
    fs::remove(dir / name);
    run_seconds(writer, 60);
    EXPECT_TRUE(fs::exists(dir / meta_file_name(kSession))) << name;
    // After the lock file is deleted, the writer's old lock sits on a file that no longer has a
    // name. The session counts as running only if a new file was created under that name and
    // locked too.
    EXPECT_TRUE(session_is_running(dir.path(), kSession)) << name;
  }
}

TEST_F(LogWriterTest, MinuteRetentionSparesTheCurrentPart) {
  LogWriter writer(config());
  writer.start();
  writer.handle(record("application", "info"));
  // Both parts get the same old modification time, so age can't tell them apart; only being the
  // part in use spares this one.
  set_modified(writer.storage()->part_path(), 0);
  testing::write_file(dir / part_file_name("1600000000000-0000000001-0000000000000001", 0), "");
  set_modified(dir / part_file_name("1600000000000-0000000001-0000000000000001", 0), 0);
  run_seconds(writer, 60);
  EXPECT_EQ(part_names(dir.path()), std::vector<std::string>{part_file_name(kSession, 0)});
}

TEST_F(LogWriterTest, VerboseLockTurnsDetailedLoggingOnWithinASecond) {
  LogWriter writer(config());
  writer.start();
  EXPECT_FALSE(writer.detailed());
  int holder = ::open((dir / ".verbose.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_TRUE(take_shared_lock(holder));
  run_seconds(writer, 1);
  EXPECT_TRUE(writer.detailed());
  EXPECT_EQ(published.back(), true);

  writer.handle(record("ipc", "start"));
  ::close(holder);
  run_seconds(writer, 1);
  EXPECT_FALSE(writer.detailed());
  writer.handle(record("ipc", "start"));
  auto ipc = records_with(dir.path(), "ipc");
  ASSERT_EQ(ipc.size(), 1u) << "written only while detailed logging was on";
  // The record was built without a detail flag; the writer adds it to what is written under
  // detailed logging.
  EXPECT_EQ(ipc[0]["detail"], true);
}

TEST_F(LogWriterTest, StalledCallIsWrittenFromTheSecondTickAndThrottled) {
  LogWriter writer(config());
  writer.start();
  // The guard has to stay alive through the test, since releasing it ends the watch and there
  // would be nothing left to report.
  auto guard = begin_ipc_watch(handle.state, "reveal_file", "op-r", "external_action", clock.mono);
  ASSERT_TRUE(guard);
  mark_ipc_executing(*guard, clock.mono);

  run_seconds(writer, 14);
  EXPECT_TRUE(records_with(dir.path(), "ipc", "stalled").empty());
  run_seconds(writer, 1);
  // Together with the step before, this ends 44 s after the call began: one record at 15 s and
  // none since. The next second makes it 30 s after the first record, and the second one is due.
  run_seconds(writer, 29);
  auto stalled = records_with(dir.path(), "ipc", "stalled");
  ASSERT_EQ(stalled.size(), 1u);
  EXPECT_EQ(stalled[0]["reason"], "executing");
  EXPECT_EQ(stalled[0]["metrics"]["elapsedMs"], 15000.0);
  run_seconds(writer, 1);
  EXPECT_EQ(records_with(dir.path(), "ipc", "stalled").size(), 2u);
}

TEST_F(LogWriterTest, MissingThenLateHeartbeat) {
  LogWriter writer(config());
  writer.start();
  run_seconds(writer, 29);
  EXPECT_TRUE(heartbeats().empty());
  run_seconds(writer, 1);  // 30 s without any heartbeat
  ASSERT_EQ(heartbeats().size(), 1u);
  EXPECT_EQ(heartbeats()[0]["phase"], "stalled");
  EXPECT_EQ(heartbeats()[0]["reason"], "first_heartbeat_missing");

  handle.state.page_visible = true;
  // The heartbeat is stamped at second 30, so the tick at second 31 sees it and reports the
  // recovery, with the reason of the stall that it ends.
  handle.state.last_heartbeat = handle.state.ms_since_start_plus_one(clock.mono);
  run_seconds(writer, 1);
  ASSERT_EQ(heartbeats().size(), 2u);
  EXPECT_EQ(heartbeats()[1]["phase"], "recovered");
  EXPECT_EQ(heartbeats()[1]["reason"], "first_heartbeat_missing");

  run_seconds(writer, 20);  // lag 21 s
  ASSERT_EQ(heartbeats().size(), 3u);
  EXPECT_EQ(heartbeats()[2]["phase"], "stalled");
  EXPECT_EQ(heartbeats()[2]["reason"], "heartbeat_late");
  // The stamp is from second 30 and this tick is second 51. A lag of 21000 in a single new record
  // shows that 20 s was still accepted.
  EXPECT_EQ(heartbeats()[2]["metrics"]["lagMs"], 21000.0);
}

TEST_F(LogWriterTest, OpenDialogPausesHeartbeatChecksUntilSixSecondsAfter) {
  LogWriter writer(config());
  writer.start();
  auto dialog = begin_ipc_watch(handle.state, "choose_save_directory", "op-d", "dialog", clock.mono);
  ASSERT_TRUE(dialog);
  // Longer than both the 30 s heartbeat limit and the 15 s after which the executing call above
  // was reported, so silence here is due to the dialog.
  run_seconds(writer, 40);
  // Ends the watch and starts the pause: five more ticks stay silent and the sixth reports the
  // missing heartbeat.
  dialog.reset();
  run_seconds(writer, 5);
  EXPECT_TRUE(heartbeats().empty());
  EXPECT_TRUE(records_with(dir.path(), "ipc").empty()) << "a dialog is never stalled";
  run_seconds(writer, 1);
  ASSERT_EQ(heartbeats().size(), 1u);
  EXPECT_EQ(heartbeats()[0]["reason"], "first_heartbeat_missing");
}

TEST_F(LogWriterTest, ClosedQueueEndsTheLoopAfterTheRestAndReleasesTheSession) {
  // The emit and the close may both happen before this thread takes its first message. The result
  // is the same, because a closed queue still hands out what it holds.
  std::thread thread([&] { run_log_writer(config(), handle.queue); });
  emit_event_to(handle, Event("application", "start").with_stage("last"));
  handle.queue.close();
  thread.join();
  EXPECT_EQ(records_with(dir.path(), "application", "start").size(), 1u);
  EXPECT_FALSE(session_is_running(dir.path(), kSession));
  EXPECT_FALSE(handle.queue.try_push(RecordMessage{Event("application", "info"), kSourceNative, 0}));
}

TEST_F(LogWriterTest, EveryRecordLostToAFloodIsReportedBeforeTheWriterEnds) {
  // No second passes on the fake clock, so only the writer's last report can tell the losses.
  std::thread writer([&] { run_log_writer(config(), handle.queue); });
  constexpr int kProducers = 4;
  constexpr int kRecordsEach = 20000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kRecordsEach; ++i) emit_event_to(handle, Event("application", "info"));
    });
  }
  for (auto& producer : producers) producer.join();
  // Read after the producers have ended, when the count can't grow any more, and before the close
  // that leads to the writer's last report.
  const std::uint64_t lost = handle.state.dropped_records.load();
  handle.queue.close();
  writer.join();

  std::uint64_t reported = 0;
  // Sums over all reports, so the check doesn't depend on how many records the losses are spread
  // over.
  for (const auto& record : records_with(dir.path(), "log_queue", "dropped")) reported += record["queueDepth"].get<std::uint64_t>();
  const auto written = records_with(dir.path(), "application", "info").size();
  // Without a loss the comparison below would hold as 0 equal to 0 and prove nothing.
  EXPECT_GT(lost, 0u) << "the flood did not fill the queue";
  EXPECT_EQ(reported, lost);
  // Each of the 4 × 20000 = 80000 records is either written or counted as lost, never both and
  // never neither.
  EXPECT_EQ(written + lost, static_cast<std::uint64_t>(kProducers) * kRecordsEach);
}

}  // namespace
}  // namespace kestrova::log
