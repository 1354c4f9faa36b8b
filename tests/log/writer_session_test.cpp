// The part files of one session: opening, appending, rotation by size and by UTC day,
// and the filter, throttle and detail flag applied before a record is written.

#include <gtest/gtest.h>

#include <unistd.h>

#include "log/log_handle.h"
#include "log/log_line.h"
#include "log/log_writer.h"
#include "log/session_writer.h"
#include "writer_support.h"

namespace kestrova::log {
namespace {

using namespace test;
using testing::TempDir;

// Begins with the same millisecond value as kSomeDayMs, the fake clock's starting time.
const std::string kSession = "1797145509042-0000001234-0011223344556677";
constexpr std::uint64_t kMaxFile = LogLimits{}.maxFileBytes;

// A record whose line (with its line feed) is exactly `length` bytes.
Event event_of_line_length(std::uint64_t length, std::uint64_t time_ms) {
  // The line is built once with an empty reason, so that the field's name and quotes are already
  // measured, and then padded. For a 300-byte line and a 200-byte base the reason gets 300 - 200 -
  // 1 = 99 letters, the 1 being the line feed. 'r' needs no JSON escape, so each letter adds one
  // byte. `length` must be greater than the base size, as the subtraction is unsigned.
  Event e("application", "info");
  e.reason = "";
  std::string base;
  serialize_log_line(base, time_ms, "native", kSession, static_cast<std::uint32_t>(::getpid()), e);
  e.reason = std::string(length - base.size() - 1, 'r');
  return e;
}

class SessionWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must follow dir, whose path it takes when the fixture is built.
  LogFolder folder{dir.path(), false};
  FakeClock clock;

  SessionWriter open(std::uint64_t minimum_part = 0) {
    // The clock's callbacks point at the fixture's FakeClock, so a test sets the time by assigning
    // clock.unix. The FakeClock must therefore outlive the writer, as it does for writers local to
    // a test.
    auto writer = SessionWriter::open(folder, kSession, LogLimits{}, minimum_part, clock.clock());
    EXPECT_TRUE(writer) << writer.error().text;
    return std::move(*writer);
  }
  std::uint64_t size_of(std::uint64_t part) { return fs::file_size(dir / part_file_name(kSession, part)); }
};

// Each open creates its part file and leaves it behind, so the steps build on one another: 3 on
// disk gives 4, the minimum of 9 beats the 5 that would follow, and then 9 on disk gives 10. Part
// 9 of the other session has no influence on the first result.
TEST_F(SessionWriterTest, FirstPartIsZeroAndLaterOpensContinueAboveTheHighest) {
  {
    SessionWriter w = open();
    EXPECT_EQ(w.part_name(), "session-" + kSession + "-000000.jsonl");
    EXPECT_EQ(w.part_path(), dir / w.part_name());
  }
  testing::write_file(dir / part_file_name(kSession, 3), "");
  testing::write_file(dir / part_file_name("1797145509042-0000001234-ffffffffffffffff", 9), "");
  EXPECT_EQ(open().part(), 4u);
  EXPECT_EQ(open(9).part(), 9u) << "the minimum part wins when it is higher";
  EXPECT_EQ(open().part(), 10u);
  testing::write_file(dir / ("session-" + kSession + "-+20.jsonl"), "");
  EXPECT_EQ(open().part(), 21u) << "a part number with a plus sign counts too";
}

TEST_F(SessionWriterTest, OpenFailsWhenTheFolderCannotBeCreated) {
  // A regular file stands where a parent folder is needed, so creation fails whatever permissions
  // the test runs with.
  testing::write_file(dir / "blocker", "");
  LogFolder blocked{dir / "blocker" / "logs", false};
  EXPECT_FALSE(SessionWriter::open(blocked, kSession, LogLimits{}, 0, clock.clock()));
}

// Rotation happens only when the line would push the part past the limit: (kMaxFile - 300) + 300
// equals it and stays.
TEST_F(SessionWriterTest, LineThatFillsThePartExactlyStaysAndTheNextStartsANewPart) {
  SessionWriter w = open();
  const std::uint64_t small = 300;
  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(kMaxFile - small, clock.unix), "native"));
  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(small, clock.unix), "native"));
  EXPECT_EQ(w.part(), 0u);
  EXPECT_EQ(size_of(0), kMaxFile);

  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(small, clock.unix), "native"));
  EXPECT_EQ(w.part(), 1u);
  EXPECT_EQ(size_of(0), kMaxFile);
  EXPECT_EQ(size_of(1), small);
  // The byte count belongs to the current part and starts again at each rotation.
  EXPECT_EQ(w.bytes_written(), small);
}

// Here the sum is (kMaxFile - 299) + 300 = kMaxFile + 1, so the second line moves on and the first
// part stays one short line below its limit.
TEST_F(SessionWriterTest, LineOneByteLongerThanTheRoomLeftStartsANewPart) {
  SessionWriter w = open();
  const std::uint64_t small = 300;
  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(kMaxFile - small + 1, clock.unix), "native"));
  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(small, clock.unix), "native"));
  EXPECT_EQ(w.part(), 1u);
  EXPECT_EQ(size_of(0), kMaxFile - small + 1);
  EXPECT_EQ(size_of(1), small);
}

TEST_F(SessionWriterTest, LineOfTheWholeLimitGetsAFreshPartAndALongerOneIsRefused) {
  SessionWriter w = open();
  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(300, clock.unix), "native"));
  ASSERT_TRUE(w.append(clock.unix, event_of_line_length(kMaxFile, clock.unix), "native"));
  EXPECT_EQ(w.part(), 1u);
  EXPECT_EQ(size_of(1), kMaxFile);

  // No part could hold this line, so the size check has to come before rotation. Otherwise a
  // refused record would leave an empty part behind.
  auto refused = w.append(clock.unix, event_of_line_length(kMaxFile + 1, clock.unix), "native");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "diagnostic event too large");
  EXPECT_EQ(w.part(), 1u) << "nothing written, nothing rotated";
  EXPECT_EQ(size_of(1), kMaxFile);
}

TEST_F(SessionWriterTest, NewUtcDayStartsANewPartUnlessThePartIsEmpty) {
  // With the clock at 23:59:59.999 UTC, the next millisecond already belongs to another day.
  clock.unix = kSomeDayMs - kSomeDayMs % kDayMs + kDayMs - 1;  // the last millisecond of a day
  SessionWriter w = open();
  const std::uint64_t next_day = clock.unix + 1;
  ASSERT_TRUE(w.append(next_day, Event("application", "info"), "native"));
  EXPECT_EQ(w.part(), 0u) << "an empty part takes the record whatever its day";

  ASSERT_TRUE(w.append(next_day, Event("application", "info"), "native"));
  EXPECT_EQ(w.part(), 1u) << "the part's day is still the day it was opened";
  // Part 1 took its day from the record that opened it. The clock still stands on the day before,
  // and using that day would start yet another part here.
  ASSERT_TRUE(w.append(next_day + 5, Event("application", "info"), "native"));
  EXPECT_EQ(w.part(), 1u);
  // The record's own time decides, not the clock.
  ASSERT_TRUE(w.append(next_day + kDayMs, Event("application", "info"), "native"));
  EXPECT_EQ(w.part(), 2u);
  EXPECT_EQ(lines_of(dir / part_file_name(kSession, 1)).size(), 2u);
}

TEST_F(SessionWriterTest, LinesCarryTheSessionTheProcessAndTheSource) {
  SessionWriter w = open();
  ASSERT_TRUE(w.append(kSomeDayMs, Event("application", "info"), "renderer"));
  auto lines = lines_of(w.part_path());
  ASSERT_EQ(lines.size(), 1u);
  // Compared as text and not as parsed JSON, so the order of the fields is checked too, as is the
  // absence of fields the event did not set.
  EXPECT_EQ(lines[0], R"({"timestamp":"2026-12-13T07:05:09.042Z","source":"renderer","timestampMs":1797145509042,)"
                      R"("sessionId":")" + kSession + R"(","pid":)" + std::to_string(::getpid()) +
                          R"(,"event":"application","phase":"info"})");
  EXPECT_TRUE(w.sync());
}

class WriteLogEventTest : public SessionWriterTest {
 protected:
  // Passed to each write_log_event call of a test, so that what one call leaves in it can affect
  // the next.
  LogState state;

  std::vector<Json> written() { return all_records(dir.path()); }
};

TEST_F(WriteLogEventTest, RecordingFilterUsesTheWritersFlagAndDetailIsStoredAsHidden) {
  SessionWriter w = open();
  Event queued("ipc", "start");
  queued.stage = "read_photo_bytes";
  Event failed("ipc", "failure");
  failed.stage = "read_photo_bytes";
  // The caller's value is not what gets stored: this one is true, yet the record ends up without
  // the field.
  failed.detail = true;
  Event plain("application", "info");
  plain.detail = false;

  // Leaving a record out counts as success, so the result alone does not tell whether anything was
  // written.
  ASSERT_TRUE(write_log_event(w, kSomeDayMs, queued, "native", state, false));
  ASSERT_TRUE(write_log_event(w, kSomeDayMs, queued, "native", state, true));
  ASSERT_TRUE(write_log_event(w, kSomeDayMs, failed, "native", state, false));
  ASSERT_TRUE(write_log_event(w, kSomeDayMs, plain, "native", state, false));

  auto records = written();
  ASSERT_EQ(records.size(), 3u) << "the ipc start record is left out while detailed logging is off";
  EXPECT_EQ(records[0]["phase"], "start");
  EXPECT_EQ(records[0]["detail"], true);
  EXPECT_EQ(records[1]["phase"], "failure");
  EXPECT_FALSE(records[1].contains("detail")) << "kept by the concise log, so not detail";
  EXPECT_FALSE(records[2].contains("detail"));
}

// The second op-1 failure comes 59 seconds after the first and is dropped, while op-2 at the same
// moment passes because operations are throttled apart. At 60 seconds op-1 is written again: the
// wait runs from the last written record, not from the dropped one, and its end is inclusive.
TEST_F(WriteLogEventTest, RepeatedFailuresOfOneOperationAreThrottled) {
  SessionWriter w = open();
  auto failure = [](std::string op) {
    Event e("ipc", "failure");
    e.stage = "reveal_file";
    e.operationId = std::move(op);
    return e;
  };
  const std::uint64_t t = kSomeDayMs;
  const struct {
    std::uint64_t at;
    std::string op;
  } sequence[] = {{t, "op-1"}, {t + 59000, "op-1"}, {t + 59000, "op-2"}, {t + 60000, "op-1"}};
  for (const auto& s : sequence) ASSERT_TRUE(write_log_event(w, s.at, failure(s.op), "native", state, false));

  std::vector<std::pair<std::uint64_t, std::string>> got;
  // Time and operation are compared together, since two of the four attempts share a time and
  // three share an operation.
  for (auto& r : written()) got.emplace_back(r["timestampMs"].get<std::uint64_t>(), r["operationId"].get<std::string>());
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {t, "op-1"}, {t + 59000, "op-2"}, {t + 60000, "op-1"}};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kestrova::log
