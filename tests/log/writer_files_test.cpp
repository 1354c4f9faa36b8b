// Names, texts and locks of the session files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/log_line.h"
#include "log/session_files.h"
#include "support/process.h"
#include "writer_support.h"

namespace kestrova::log {
namespace {

using namespace test;
using testing::TempDir;

// Pins the exact bytes of session ids, file names, JSON log lines and meta text, then tries the
// session and verbose locks on real files. The pure functions are mostly checked through tables of
// input and expected result, one call per row. The lock tests get a fresh folder each from
// SessionLockTest; there the guard returned by write_session_meta holds the lock for as long as it
// lives. The id below begins with the same 13 digits as kSomeDayMs, so names, lines and meta text
// can be checked against one session.
const std::string kSession = "1797145509042-0000001234-0011223344556677";

// The fields are 13 decimal digits, 10 decimal digits and 16 hex digits; with two hyphens that
// makes 41 characters. A zero byte still takes two hex digits, so the length doesn't depend on the
// values.
TEST(SessionFileNames, SessionIdPadsEachField) {
  EXPECT_EQ(make_session_id(42, 7, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff}),
            "0000000000042-0000000007-00112233445566ff");
  EXPECT_EQ(make_session_id(kSomeDayMs, 1234, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}), kSession);
  EXPECT_EQ(kSession.size(), 41u);
}

TEST(SessionFileNames, PartMetaAndLockNames) {
  EXPECT_EQ(part_file_name("abc", 0), "session-abc-000000.jsonl");
  EXPECT_EQ(part_file_name("abc", 42), "session-abc-000042.jsonl");
  // Six digits are a minimum width, not a limit: the number grows to seven digits rather than
  // being cut. From here on, order by name no longer matches order by number, since "1000000"
  // sorts before "999999".
  EXPECT_EQ(part_file_name("abc", 1000000), "session-abc-1000000.jsonl");
  EXPECT_EQ(meta_file_name("abc"), "session-abc.meta.json");
  EXPECT_EQ(lock_file_name("abc"), "session-abc.active.lock");
}

TEST(SessionFileNames, PartNameRule) {
  // The longest accepted name is 127 bytes: 8 for "session-", 113 ones and 6 for ".jsonl". The row
  // that inserts one more digit after the prefix goes over by exactly one byte.
  const std::string long_ok = "session-" + std::string(127 - 14, '1') + ".jsonl";
  const struct {
    std::string name;
    bool part;
  } cases[] = {
      {"session-" + kSession + "-000000.jsonl", true},
      {"session-.jsonl", true},  // 14 bytes: prefix and suffix only
      {long_ok, true},
      {long_ok.substr(0, 8) + "1" + long_ok.substr(8), false},  // 128 bytes
      {"session-ABC-000000.jsonl", false},                      // upper case
      {"session-abc_000000.jsonl", false},
      {"session-abc-000000.json", false},
      {"Session-abc-000000.jsonl", false},
      {"session-abc-000000.jsonl.tmp", false},
      {"session-abc.meta.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_session_part_name(c.name), c.part) << c.name;
}

// The whole text between the prefix and ".jsonl" has to be one unsigned 64-bit decimal number. A
// single leading plus is accepted and padding is not required, but a minus sign, stray characters
// or a value one above the maximum give no number.
TEST(SessionFileNames, PartNumberParsing) {
  const std::string prefix = "session-abc-";
  const struct {
    std::string name;
    // Part 0 is a real part, so a name that doesn't parse needs a result of its own, distinct from
    // zero.
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"session-abc-000000.jsonl", 0},
      {"session-abc-000017.jsonl", 17},
      {"session-abc-+5.jsonl", 5},
      {"session-abc-18446744073709551615.jsonl", 18446744073709551615ULL},
      {"session-abc-18446744073709551616.jsonl", std::nullopt},
      {"session-abc-.jsonl", std::nullopt},
      {"session-abc-+.jsonl", std::nullopt},
      {"session-abc--1.jsonl", std::nullopt},
      {"session-abc-1a.jsonl", std::nullopt},
      {"session-abc-1.json", std::nullopt},
      {"session-abd-000001.jsonl", std::nullopt},
      {"session-abc-000001-000002.jsonl", std::nullopt},  // a longer id with the same start
  };
  for (const auto& c : cases) EXPECT_EQ(parse_part_number(prefix, c.name), c.number) << c.name;
}

// Milliseconds always take three digits, so the 42 at the end of kSomeDayMs becomes ".042". The
// rows also cover the last millisecond of a leap day and a year that needs more than four digits.
TEST(LogLineText, TimestampFormsUtcWithMilliseconds) {
  const struct {
    std::uint64_t ms;
    std::string text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {kSomeDayMs, "2026-12-13T07:05:09.042Z"},
      {1709251199999ULL, "2024-02-29T23:59:59.999Z"},
      {946684799000ULL, "1999-12-31T23:59:59.000Z"},
      {185480451503999999ULL, "5879611-07-11T23:59:59.999Z"},
      {185480451504000000ULL, ""},
      {~std::uint64_t{0}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_timestamp(c.ms), c.text) << c.ms;
}

TEST(LogLineText, WriterMembersComeFirstThenTheRecordInItsOrder) {
  Event e("ipc", "failure");
  e.stage = "reveal_file";
  e.operationId = "op-1";
  e.errorCode = "UNKNOWN";
  e.durationMs = 12.5;
  // Given as b then a, yet expected as a then b: metrics come out sorted by key, and whole numbers
  // are written as 1.0 and 2.0. Members left unset on the event don't appear in the line at all.
  e.metrics = Metrics{{"b", 2}, {"a", 1}};
  std::string line;
  serialize_log_line(line, kSomeDayMs, "native", kSession, 1234, e);
  EXPECT_EQ(line,
            R"({"timestamp":"2026-12-13T07:05:09.042Z","source":"native","timestampMs":1797145509042,)"
            R"("sessionId":"1797145509042-0000001234-0011223344556677","pid":1234,"event":"ipc","phase":"failure",)"
            R"("stage":"reveal_file","operationId":"op-1","errorCode":"UNKNOWN","durationMs":12.5,)"
            R"("metrics":{"a":1.0,"b":2.0}})");
}

TEST(LogLineText, TextThatCouldDriveATerminalIsEscaped) {
  Event e("ui_error", "info");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x7fb" would
  // be read as one escape, not as DEL and the letter b. The letters between the pieces show that
  // only the special characters are replaced.
  e.reason = "a\x7f" "b\xc2\x85" "c\xe2\x80\xa8" "d\xe2\x80\xae" "e\xe2\x81\xa6" "f\x1b[2J\"\\\n";
  e.detail = true;
  std::string line;
  serialize_log_line(line, 0, "renderer", "s", 1, e);
  EXPECT_NE(line.find(R"("reason":"a\u007fb\u0085c\u2028d\u202ee\u2066f\u001b[2J\"\\\n")"), std::string::npos) << line;
  // The detail flag is placed after pid and before event, ahead of the record's other members.
  EXPECT_NE(line.find(R"("pid":1,"detail":true,"event":"ui_error")"), std::string::npos) << line;
  // Readers take one record per line, so a raw newline inside a text would break the record in
  // two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(line)["reason"], *e.reason) << "the escapes read back as the same text";
}

TEST(SessionMetaText, ByteExact) {
  // The revision differs from build to build and is spliced in from build_revision(); everything
  // else is literal, so a changed default in LogLimits fails here too.
  EXPECT_EQ(serialize_session_meta(kSession, kSomeDayMs, LogLimits{}),
            R"({"sessionId":"1797145509042-0000001234-0011223344556677","startedAtMs":1797145509042,)"
            R"("version":"0.2.1","buildRevision":")" + std::string(build_revision()) +
                R"(","platform":"linux","architecture":"x86_64",)"
                R"("debug":false,"maxFileBytes":10485760,"maxTotalBytes":134217728,"retentionDays":30})");
}

// A value that breaks the rule is replaced as a whole, never repaired: thirteen digits are not cut
// to twelve and upper case is not lowered.
TEST(SessionMetaText, BuildRevisionIsTwelveLowerCaseHexDigitsOrZeros) {
  const struct {
    std::string_view given;
    std::string_view kept;
  } cases[] = {
      {"0123456789ab", "0123456789ab"},
      {"", "000000000000"},
      {"0123456789a", "000000000000"},     // too short
      {"0123456789abc", "000000000000"},   // too long
      {"0123456789AB", "000000000000"},    // upper case
      {"0123456789ag", "000000000000"},    // not hex
  };
  for (const auto& c : cases) EXPECT_EQ(checked_build_revision(c.given), c.kept) << c.given;
}

TEST(SessionMetaText, BuildRevisionNamesACommitOfTheCheckout) {
  const std::string source = std::filesystem::path(__FILE__).parent_path().string();
  auto top = testing::run_process({"git", "-C", source, "rev-parse", "--show-toplevel"}, {}, "");
  if (top.exit_code != 0) GTEST_SKIP() << "not built from a git checkout";
  ASSERT_NE(build_revision(), "000000000000") << "the build names no revision";
  // "cat-file -e" exits with 0 only if the object exists, and the "^{commit}" suffix demands that
  // it leads to a commit, so a matching file or tree object doesn't pass.
  auto known = testing::run_process(
      {"git", "-C", source, "cat-file", "-e", std::string(build_revision()) + "^{commit}"}, {}, "");
  EXPECT_EQ(known.exit_code, 0) << build_revision() << ": " << known.err;
}

// fd is initialised from dir, so dir has to stay declared first.
class SessionLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  UniqueFd fd = open_dir(dir.path());
};

TEST_F(SessionLockTest, MetaIsWrittenAndTheLockHeldUntilTheGuardGoes) {
  {
    // The guard is confined to this block so that the check after it sees the session with the
    // lock released.
    auto guard = write_session_meta(fd.get(), kSession, kSomeDayMs, LogLimits{});
    ASSERT_TRUE(guard) << guard.error().text;
    EXPECT_EQ(testing::read_file(dir / meta_file_name(kSession)), serialize_session_meta(kSession, kSomeDayMs, LogLimits{}));
    EXPECT_TRUE(session_is_running(dir.path(), kSession));

    // A second open of the lock file, even in this process, cannot take it.
    auto second = write_session_meta(fd.get(), kSession, kSomeDayMs, LogLimits{});
    ASSERT_FALSE(second);
    // A lock owned by the process would be granted again here. The refusal shows that it belongs
    // to the open file, so two writers in one process also exclude each other.
    EXPECT_EQ(second.error().os_code, EWOULDBLOCK);

    struct stat st {};
    ASSERT_EQ(::stat((dir / lock_file_name(kSession)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_FALSE(session_is_running(dir.path(), kSession));
}

TEST_F(SessionLockTest, MetaIsRewrittenInPlaceAndTheLockFileKept) {
  // The old content is longer than the new meta text; without truncation, leftover x characters
  // would follow the JSON. The lock file is the opposite case: opening it must not truncate it.
  testing::write_file(dir / meta_file_name(kSession), std::string(1000, 'x'));
  testing::write_file(dir / lock_file_name(kSession), "keep");
  auto guard = write_session_meta(fd.get(), kSession, 5, LogLimits{});
  ASSERT_TRUE(guard);
  EXPECT_EQ(testing::read_file(dir / meta_file_name(kSession)), serialize_session_meta(kSession, 5, LogLimits{}));
  EXPECT_EQ(testing::read_file(dir / lock_file_name(kSession)), "keep");
}

TEST_F(SessionLockTest, NoLockFileMeansNotRunning) { EXPECT_FALSE(session_is_running(dir.path(), kSession)); }

TEST_F(SessionLockTest, VerboseLockCountsOnlyWhileSomeoneHoldsIt) {
  EXPECT_FALSE(detailed_lock_held(fd.get())) << "no file";
  EXPECT_FALSE(fs::exists(dir / ".verbose.lock")) << "the probe must not create it";

  testing::write_file(dir / ".verbose.lock", "");
  EXPECT_FALSE(detailed_lock_held(fd.get())) << "file without a lock";

  // A shared lock needs only read access, so a holder can turn detailed logging on without being
  // able to write the file.
  int holder = ::open((dir / ".verbose.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(take_shared_lock(holder));
  EXPECT_TRUE(detailed_lock_held(fd.get()));
  EXPECT_TRUE(detailed_lock_held(dir.path()));
  ::close(holder);
  // Closing the descriptor drops the lock while the file stays, so a leftover file doesn't keep
  // detailed logging on.
  EXPECT_FALSE(detailed_lock_held(fd.get()));
}

}  // namespace
}  // namespace kestrova::log
