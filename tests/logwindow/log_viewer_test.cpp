/*
 * Runs the log viewer pass by pass over a temporary folder and compares what each pass prints. A
 * test appends bytes to part files, calls pass(), and appends more; the ViewerState kept in the
 * fixture carries the current part, the offset, any unfinished line and the skipping flag from one
 * pass to the next. The order of appends and passes is therefore part of each test. Warnings carry
 * the real time and are masked before comparison, while record times are fixed by the sample
 * timestamp and the zone set in SetUp.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "log/log_viewer.h"
#include "log_window_fixture.h"
#include "support/temp_dir.h"

namespace kestrova::log {
namespace {

using testing::append_part;
using testing::kSampleLocalTime;
using testing::make_session_id;
using testing::part_name;
using testing::TempDir;

constexpr std::string_view kWarningTail = " [WARN] viewer LOG ";

// The stage goes into the JSON unescaped, so pass only text without quotes, backslashes or control
// characters.
std::string record_line(const std::string& stage) {
  return R"({"timestampMs":1797148000123,"source":"native","event":"settings","phase":"failure","stage":")" + stage +
         "\"}\n";
}
// The expected rendering of record_line: the phase "failure" appears both as the ERROR level and
// as the word "failed".
std::string shown(const std::string& stage) {
  return std::string(kSampleLocalTime) + " [ERROR] native SETTINGS " + stage + " failed\n";
}

// Replaces the (current, changing) time of each viewer warning with "<now>".
std::string without_warning_times(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    // 23 is the length of a time such as "2026-12-13 07:46:40.123". The size test comes first
    // because compare throws when its start lies past the end of the string.
    if (line.size() > 23 && line.compare(23, kWarningTail.size(), kWarningTail) == 0) line = "<now>" + line.substr(23);
    out += line;
    // A last line without a line feed, as raw output can have, is kept and ends the loop.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

class LogViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", testing::kWindowTz, 1);
    ::tzset();
  }
  // One pass; what it printed, warning times masked.
  std::string pass(RenderOptions options = {}) {
    // New for each pass, so the result holds only what this pass printed, while state_ lives on.
    StringOutput out;
    std::error_code error = render_runtime_log(dir_.path(), id_, state_, out, options);
    EXPECT_FALSE(error) << error.message();
    return without_warning_times(out.text);
  }

  TempDir dir_;
  std::string id_ = make_session_id(1797148000000);
  ViewerState state_;
};

TEST_F(LogViewer, ReadsOnlyWhatWasAppendedAndCompletesCutLines) {
  const std::string second = record_line("second");
  // The first 20 bytes of the second record arrive without a line end. They are held back silently
  // and joined with the rest two passes later.
  append_part(dir_.path(), id_, 0, record_line("first") + second.substr(0, 20));
  EXPECT_EQ(pass(), shown("first"));
  EXPECT_EQ(pass(), "");
  // The blank lines produce neither output nor a malformed warning.
  append_part(dir_.path(), id_, 0, second.substr(20) + "\n\n" + record_line("third"));
  EXPECT_EQ(pass(), shown("second") + shown("third"));
  EXPECT_EQ(state_.current_part, part_name(id_, 0));
  // The offset counts bytes read, including those of lines that printed nothing.
  EXPECT_EQ(state_.offset, std::filesystem::file_size(dir_ / part_name(id_, 0)));
}

TEST_F(LogViewer, PartsInNameOrderOnlyOfTheSession) {
  const std::string other = make_session_id(1797148000000, 7);
  append_part(dir_.path(), id_, 1, record_line("b"));
  append_part(dir_.path(), id_, 0, record_line("a"));
  append_part(dir_.path(), other, 0, record_line("other-session"));
  // Three near misses follow: a wrong-case suffix, a folder and a link. Had the link been
  // accepted, "a" would appear twice and part 4 would become the current one.
  testing::write_file(dir_ / ("session-" + id_ + "-000002.JSONL"), record_line("not-a-part-name"));
  std::filesystem::create_directory(dir_ / ("session-" + id_ + "-000003.jsonl"));
  std::filesystem::create_symlink(dir_ / part_name(id_, 0), dir_ / ("session-" + id_ + "-000004.jsonl"));
  EXPECT_EQ(pass(), shown("a") + shown("b"));
  // A part older than the current one is never read again.
  append_part(dir_.path(), id_, 0, record_line("late"));
  append_part(dir_.path(), id_, 1, record_line("c"));
  EXPECT_EQ(pass(), shown("c"));
}

TEST_F(LogViewer, LineLeftOpenAtRotationIsGivenUp) {
  append_part(dir_.path(), id_, 0, record_line("a") + R"({"event":"settings")");
  EXPECT_EQ(pass(), shown("a"));
  // Joined to the end of part 0 this would be valid JSON. Lines are not continued across parts, so
  // the tail is a malformed line of its own and a second warning follows.
  append_part(dir_.path(), id_, 1, R"(,"phase":"failure"})" "\n" + record_line("b"));
  EXPECT_EQ(pass(), "<now> [WARN] viewer LOG incomplete record at rotation skipped\n<now> [WARN] viewer LOG "
                    "malformed record skipped\n" +
                        shown("b"));
}

TEST_F(LogViewer, MalformedAndHiddenLines) {
  // The ipc start record is valid but not for display, so it vanishes without the warning that the
  // broken line gets.
  append_part(dir_.path(), id_, 0,
              "not json\n" + record_line("a") + R"({"event":"ipc","phase":"start"})" "\n" + record_line("b"));
  EXPECT_EQ(pass(), "<now> [WARN] viewer LOG malformed record skipped\n" + shown("a") + shown("b"));
}

TEST_F(LogViewer, LineLengthLimit) {
  // A record padded with spaces to exactly the limit is read; one byte more is oversized.
  std::string record = record_line("edge");
  // The line feed comes off first because the limit counts the line without it. JSON allows
  // trailing spaces, so the padded record still parses.
  record.pop_back();
  const std::string at_limit = record + std::string(kMaxDisplayLineBytes - record.size(), ' ') + "\n";
  const std::string over_limit = record + std::string(kMaxDisplayLineBytes + 1 - record.size(), ' ') + "\n";
  append_part(dir_.path(), id_, 0, at_limit + over_limit + record_line("next"));
  EXPECT_EQ(pass(), shown("edge") + "<now> [WARN] viewer LOG oversized record skipped\n" + shown("next"));
}

TEST_F(LogViewer, OversizedLineAcrossPassesWarnsOnce) {
  // This test needs a limit of at least 10000 and below 20000 bytes: the first piece is merely
  // pending, the second exceeds the limit.
  append_part(dir_.path(), id_, 0, std::string(10000, 'x'));
  EXPECT_EQ(pass(), "");
  append_part(dir_.path(), id_, 0, std::string(10000, 'x'));
  // The warning comes as soon as the limit is passed, without waiting for the line end. The
  // pending text is then dropped, and the remaining 50000 bytes are skipped silently up to the
  // line feed.
  EXPECT_EQ(pass(), "<now> [WARN] viewer LOG oversized record skipped\n");
  EXPECT_TRUE(state_.skipping);
  EXPECT_TRUE(state_.pending.empty());
  append_part(dir_.path(), id_, 0, std::string(50000, 'x') + "\n" + record_line("after"));
  EXPECT_EQ(pass(), shown("after"));
}

TEST_F(LogViewer, RawCopiesBytesUnchanged) {
  RenderOptions raw;
  raw.raw = true;
  // Holds a malformed line, a terminal escape and an unfinished line; raw mode passes on all three
  // at once, without holding back the cut.
  const std::string first = "not json\n" + record_line("a") + "\x1b[2J cut";
  append_part(dir_.path(), id_, 0, first);
  EXPECT_EQ(pass(raw), first);
  append_part(dir_.path(), id_, 1, " line\n");
  // No rotation warning in raw mode either.
  EXPECT_EQ(pass(raw), " line\n");
}

TEST_F(LogViewer, AtMostTenMebibytesOfAPartPerPass) {
  RenderOptions raw;
  raw.raw = true;
  const std::size_t limit = 10 * 1024 * 1024;
  append_part(dir_.path(), id_, 0, std::string(limit + 100, 'z'));
  // The cap of 10485760 bytes leaves 100 bytes, which the next pass picks up from the saved
  // offset.
  EXPECT_EQ(pass(raw).size(), limit);
  EXPECT_EQ(state_.offset, limit);
  EXPECT_EQ(pass(raw).size(), 100u);
}

TEST_F(LogViewer, FolderErrorsAndWriteErrorsEndThePass) {
  StringOutput out;
  std::error_code missing = render_runtime_log(dir_ / "missing", id_, state_, out, {});
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory);

  class BrokenOutput final : public LogOutput {
   public:
    std::error_code write(std::string_view) override {
      ++writes;
      return std::make_error_code(std::errc::broken_pipe);
    }
    // Succeeds, so that the error returned by the pass can only come from write.
    std::error_code flush() override { return {}; }
    int writes = 0;
  } broken;
  append_part(dir_.path(), id_, 0, record_line("a") + record_line("b"));
  EXPECT_EQ(render_runtime_log(dir_.path(), id_, state_, broken, {}), std::errc::broken_pipe);
  // Two records were waiting, but nothing more is written after the first failure.
  EXPECT_EQ(broken.writes, 1);
}

}  // namespace
}  // namespace kestrova::log
