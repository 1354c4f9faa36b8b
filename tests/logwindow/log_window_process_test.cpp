/*
 * Runs the real executable on prepared log folders and compares its output, error text and exit
 * code with exact expectations. Tests with --once, and those that expect a failure, go through a
 * run that ends by itself; tests of following, locking and recovery keep a LiveProcess open and
 * change the folder under it. A session counts as running while the test holds its lock file, so
 * the order in which locks, meta files and parts appear decides what the window reports. The last
 * tests cover the terminal launcher, command lines that are not the switch, and the file names
 * that identify a session.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "log/log_window.h"
#include "log_window_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Kestrova 正式版日志 · ";
const std::string kLimitsLine = "保留最多 30 天，单文件 10 MiB，总量 128 MiB；Ctrl+C 关闭此窗口。\n";
const std::string kTimeLine = "时间：本机当地时间（UTC+08:00）；INFO 信息 / SUCCESS 成功 / WARN 警告 / ERROR 错误。\n";
const std::string kDetailedLine = "[详细诊断模式] 此窗口关闭后恢复精简日志；前端模式同步约 1–6 秒。\n";
const std::string kWaitingLine = "[等待应用启动] 暂无启动日志。\n";
const std::string kExitedLine = "[应用已退出] 当前显示上一次启动日志，等待下次启动。\n";

// Joins the expected header in the order the window prints it. The detailed line appears only for
// --verbose runs and sits just before the status line.
std::string header(const std::filesystem::path& folder, const std::string& last_line, bool detailed = false) {
  return kTitle + folder.string() + "\n" + kLimitsLine + kTimeLine + (detailed ? kDetailedLine : "") + last_line;
}
std::string running_line(const std::string& id) { return "[本次启动·运行中] " + id + "\n"; }
std::string ended_line(const std::string& id) { return "[上一次启动·已结束] " + id + "\n"; }

// Puts the folder switch last, after the test's own arguments, and fixes the time zone so that the
// expected local times hold on any machine.
ProcessResult run_window(const std::filesystem::path& folder, std::vector<std::string> args,
                         std::map<std::string, std::string> env = {}) {
  std::vector<std::string> argv = {KESTROVA_IPC_SHELL, "--logs"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--log-directory");
  argv.push_back(folder.string());
  return run_process(argv, window_env(std::move(env)), "", 60);
}

// `members` is the inside of a JSON object without braces or a leading comma. The fixed
// timestampMs is what makes rendered lines begin with kSampleLocalTime, and the final newline
// completes the record.
std::string record(const std::string& members) {
  return R"({"timestamp":"2026-12-13T07:46:40.123Z","source":"native","timestampMs":1797148000123,"sessionId":"s","pid":1,)" +
         members + "}\n";
}

TEST(LogWindowProcess, EmptyOrMissingFolderShowsTheWaitingHeader) {
  // A missing folder must look the same to the user as an empty one.
  for (bool create : {true, false}) {
    TempDir dir;
    const auto folder = dir / "logs";
    if (create) std::filesystem::create_directory(folder);
    auto result = run_window(folder, {"--once"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Spelled out instead of built with header(), so this expectation does not depend on the
    // helper the other tests use.
    EXPECT_EQ(result.out,
              "Kestrova 正式版日志 · " + folder.string() +
                  "\n"
                  "保留最多 30 天，单文件 10 MiB，总量 128 MiB；Ctrl+C 关闭此窗口。\n"
                  "时间：本机当地时间（UTC+08:00）；INFO 信息 / SUCCESS 成功 / WARN 警告 / ERROR 错误。\n"
                  "[等待应用启动] 暂无启动日志。\n")
        << "folder created: " << create;
    // Without --verbose the window writes nothing into the folder.
    EXPECT_EQ(std::filesystem::exists(folder), create);
  }
}

TEST(LogWindowProcess, DefaultFolderWhenNoneFollowsTheSwitch) {
  TempDir dir;
  const std::string base = dir.path().string();
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;
  };
  // Each case takes away one more candidate: the XDG state folder, then HOME with .local/state,
  // then TMPDIR, and finally /tmp. A relative XDG_STATE_HOME is passed over in favour of HOME.
  const std::vector<Case> cases = {
      {{{"XDG_STATE_HOME", base + "/state"}, {"HOME", base + "/home"}}, base + "/state/com.tallmarsh.app/logs"},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", base + "/home"}}, base + "/home/.local/state/com.tallmarsh.app/logs"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", ""}, {"TMPDIR", base + "/tmp"}}, base + "/tmp/com.tallmarsh.app/logs"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", ""}, {"TMPDIR", ""}}, "/tmp/com.tallmarsh.app/logs"},
  };
  for (const Case& c : cases) {
    // "--log-directory" as the last argument names no folder.
    auto result = run_process({KESTROVA_IPC_SHELL, "--logs", "--once", "--log-directory"}, window_env(c.env), "", 60);
    EXPECT_EQ(result.exit_code, 0);
    // Only the title line is compared. The /tmp case names a folder outside the test's control,
    // whose contents could change the lines below.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), kTitle + c.folder);
  }
}

TEST(LogWindowProcess, RendersAFixtureLineForLine) {
  struct Line {
    std::string stored;
    std::string concise;   // empty: not shown
    std::string detailed;  // empty: as concise
  };
  const std::string t = kSampleLocalTime;
  // Records with "detail":true appear only under --verbose, as DEBUG. The output has its own field
  // order and two decimals: a stored errorCode, then durationMs 12.5, is printed as
  // duration=12.50ms, then error.
  const std::vector<Line> part0 = {
      {record(R"("event":"application","phase":"start","stage":"native_bootstrap")"),
       t + " [INFO] native APPLICATION start: native_bootstrap\n", ""},
      {record(R"("detail":true,"event":"ipc","phase":"start","stage":"save_photo","operationId":"ui-7","reason":"scoped_write_queued")"),
       "", t + " [DEBUG] native IPC start: save_photo (op=ui-7, reason=scoped_write_queued)\n"},
      {record(R"("detail":true,"event":"ipc","phase":"success","stage":"save_photo","operationId":"ui-7","durationMs":3.25)"),
       "", t + " [DEBUG] native IPC save_photo done (op=ui-7, duration=3.25ms)\n"},
      {record(R"("event":"ipc","phase":"failure","stage":"commit_receipt_metadata","operationId":"ui-42","errorCode":"STORAGE_UNAVAILABLE","durationMs":12.5,"reason":"scoped_write")"),
       t + " [ERROR] native IPC commit_receipt_metadata failed (op=ui-42, duration=12.50ms, "
           "error=STORAGE_UNAVAILABLE, reason=scoped_write)\n",
       ""},
  };
  // The heartbeat carries no detail flag and is still left out of the concise view; its durationMs
  // is printed as lag. The capture record shows that reading goes on into the second part.
  const std::vector<Line> part1 = {
      {record(R"("event":"heartbeat","phase":"info","durationMs":20)"), "", t + " [DEBUG] native HEARTBEAT (lag=20.00ms)\n"},
      {record(R"("event":"capture","phase":"success","stage":"saved","trigger":"automatic")"),
       t + " [SUCCESS] native CAPTURE saved (trigger=automatic)\n", ""},
  };
  TempDir dir;
  const auto folder = dir / "logs";
  // No lock file is made for this session, so both runs report it as ended.
  const std::string id = make_session_id(1797148000000);
  write_session_meta(folder, id);
  // Both expectations grow in part order with nothing between the parts, so a header or separator
  // printed at a part boundary would fail the test.
  std::string concise, detailed;
  for (int part = 0; part < 2; ++part) {
    for (const Line& line : part == 0 ? part0 : part1) {
      append_part(folder, id, part, line.stored);
      concise += line.concise;
      // A line shown in the concise view has to look identical in the detailed one unless the
      // table gives another text.
      detailed += line.detailed.empty() ? line.concise : line.detailed;
    }
  }

  auto plain = run_window(folder, {"--once"});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.out, header(folder, ended_line(id)) + concise);

  auto verbose = run_window(folder, {"--once", "--verbose"});
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_EQ(verbose.out, header(folder, ended_line(id), true) + detailed);
  // The lock file stays behind after the window has ended.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".verbose.lock"));
}

TEST(LogWindowProcess, RawOnceIsTheConcatenatedPartFiles) {
  TempDir dir;
  const auto folder = dir / "logs";
  const std::string id = make_session_id(1797148000000);
  // This id is one millisecond later, so it would be the newest session if a part file alone were
  // enough to name one.
  const std::string other = make_session_id(1797148000001);
  write_session_meta(folder, id);
  const std::string p0 = record(R"("event":"ipc","phase":"start")") + "not json\n";
  // The escape sequence and the missing final newline show that raw output is copied byte for
  // byte, with nothing escaped or completed.
  const std::string p1 = record(R"("event":"settings","phase":"failure")") + "\x1b[2J unfinished";
  // Part 1 is written before part 0, so the right order can come only from the part numbers, not
  // from the order of creation.
  append_part(folder, id, 1, p1);
  append_part(folder, id, 0, p0);
  append_part(folder, other, 0, "another session, not followed: its meta file is missing\n");
  auto result = run_window(folder, {"--once", "--raw"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, p0 + p1);
}

TEST(LogWindowProcess, FollowsTheNewestRunningSessionElseTheNewest) {
  const std::string older = make_session_id(1797148000000);
  const std::string newer = make_session_id(1797148999999);
  struct Case {
    const char* name;
    bool older_running, newer_running;
    std::string last_line;
  };
  // Running counts before age, and age decides between equals. The middle case separates the two
  // rules, because the older id wins there only through its lock.
  const std::vector<Case> cases = {
      {"none running: the newest, ended", false, false, ended_line(newer)},
      {"the older runs: it wins over the newer ended one", true, false, running_line(older)},
      {"both run: the newest", true, true, running_line(newer)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto folder = dir / "logs";
    write_session_meta(folder, older);
    write_session_meta(folder, newer);
    // The stage names the session, so the rendered line proves whose records were read, not just
    // whose id is in the header.
    append_part(folder, older, 0, record(R"("event":"settings","phase":"failure","stage":"older")"));
    append_part(folder, newer, 0, record(R"("event":"settings","phase":"failure","stage":"newer")"));
    // Declared inside the loop so that each case starts without the locks of the one before. They
    // have to be held before the window starts, since --once looks at the folder and ends.
    std::optional<HeldFileLock> older_lock, newer_lock;
    if (c.older_running) older_lock.emplace(active_lock_path(folder, older), true);
    if (c.newer_running) newer_lock.emplace(active_lock_path(folder, newer), true);
    // An ended session leaves its lock file behind, unlocked.
    if (!c.newer_running) write_file(active_lock_path(folder, newer), "");

    auto result = run_window(folder, {"--once"});
    // The expected record follows from the id in the status line, which keeps the table free of a
    // second column that could disagree with it.
    const bool follows_older = c.last_line.find(older) != std::string::npos;
    EXPECT_EQ(result.out, header(folder, c.last_line) + std::string(kSampleLocalTime) + " [ERROR] native SETTINGS " +
                              (follows_older ? "older" : "newer") + " failed\n")
        << c.name;
  }
}

TEST(LogWindowProcess, FollowsARunningSessionLive) {
  TempDir dir;
  const auto folder = dir / "logs";
  const std::string first = make_session_id(1797148000000);
  write_session_meta(folder, first);
  // Held through a pointer so that the test can drop the lock midway, which is how the window
  // learns that the application has ended.
  auto lock = std::make_unique<HeldFileLock>(active_lock_path(folder, first), true);
  append_part(folder, first, 0, record(R"("event":"settings","phase":"failure","stage":"one")"));

  LiveProcess window({KESTROVA_IPC_SHELL, "--logs", "--log-directory", folder.string()}, window_env());
  // The status line and the record form one search text, so nothing may be printed between them.
  ASSERT_TRUE(window.wait_for_output(running_line(first) + kSampleLocalTime + " [ERROR] native SETTINGS one failed\n"))
      << window.out();

  // A line written in two pieces is shown once complete; a rotation is followed.
  std::size_t mark = window.out().size();
  const std::string two = record(R"("event":"settings","phase":"failure","stage":"two")");
  // The first 30 bytes end inside the record, before its newline.
  append_part(folder, first, 0, two.substr(0, 30));
  // Gives the window time to show the fragment if it were going to; the size check then proves
  // that it printed nothing.
  window.read_for(700ms);
  EXPECT_EQ(window.out().size(), mark);
  append_part(folder, first, 0, two.substr(30));
  append_part(folder, first, 1, record(R"("event":"settings","phase":"failure","stage":"three")"));
  // Both lines are searched for as one text from `mark`, so the end of part 0 must come directly
  // before the start of part 1.
  ASSERT_TRUE(window.wait_for_output(std::string(kSampleLocalTime) + " [ERROR] native SETTINGS two failed\n" +
                                         kSampleLocalTime + " [ERROR] native SETTINGS three failed\n",
                                     mark))
      << window.out();

  // The application ends: said once.
  mark = window.out().size();
  lock.reset();
  ASSERT_TRUE(window.wait_for_output(kExitedLine, mark)) << window.out();
  // Reading on after the message has arrived catches a repeat; the comparison with everything
  // since `mark` allows exactly one.
  window.read_for(1500ms);
  EXPECT_EQ(window.out().substr(mark), kExitedLine);

  // It starts again: a new header for the new session, whose records follow.
  mark = window.out().size();
  const std::string second = make_session_id(1797149000000);
  // The lock is taken before the meta file exists. In the other order the window could find the
  // new session unlocked and report it as ended.
  HeldFileLock second_lock(active_lock_path(folder, second), true);
  write_session_meta(folder, second);
  append_part(folder, second, 0, record(R"("event":"settings","phase":"failure","stage":"again")"));
  ASSERT_TRUE(window.wait_for_output(header(folder, running_line(second)) + kSampleLocalTime +
                                         " [ERROR] native SETTINGS again failed\n",
                                     mark))
      << window.out();
  EXPECT_EQ(window.err(), "");
}

TEST(LogWindowProcess, AClosedOutputEndsTheWindowQuietly) {
  TempDir dir;
  const auto folder = dir / "logs";
  const std::string id = make_session_id(1797148000000);
  write_session_meta(folder, id);
  HeldFileLock lock(active_lock_path(folder, id), true);
  LiveProcess window({KESTROVA_IPC_SHELL, "--logs", "--log-directory", folder.string()}, window_env());
  // Waiting for the header makes sure the window has started and is following before its output is
  // closed.
  ASSERT_TRUE(window.wait_for_output(running_line(id)));
  window.close_output();
  // The new record makes the window write again, and this write is the one that meets the closed
  // pipe.
  append_part(folder, id, 0, record(R"("event":"settings","phase":"failure")"));
  // A timeout gives no value and death by SIGPIPE gives a negative one, so only a normal exit with
  // 0 passes.
  EXPECT_EQ(window.wait_exit(), 0);
  EXPECT_EQ(window.err(), "");
}

TEST(LogWindowProcess, ReadErrorsAreReportedOncePerKind) {
  TempDir dir;
  const auto not_a_folder = dir / "file";
  // A regular file stands where the folder should be, which makes reading it as a directory fail.
  write_file(not_a_folder, "x");
  auto once = run_window(not_a_folder, {"--once"});
  EXPECT_EQ(once.exit_code, 0);
  EXPECT_EQ(once.out, "[日志读取暂不可用] Not a directory\n");

  LiveProcess window({KESTROVA_IPC_SHELL, "--logs", "--log-directory", not_a_folder.string()}, window_env());
  // The window meets the same error throughout this time, so the exact comparison below would fail
  // on a second report.
  window.read_for(1500ms);
  EXPECT_EQ(window.out(), "[日志读取暂不可用] Not a directory\n");
  // Once the folder is there, the header follows.
  std::filesystem::remove(not_a_folder);
  std::filesystem::create_directory(not_a_folder);
  // The same process must recover without a restart once a real folder replaces the file.
  EXPECT_TRUE(window.wait_for_output(header(not_a_folder, kWaitingLine))) << window.out();
}

TEST(LogWindowProcess, VerboseHoldsASharedLockWhileRunning) {
  TempDir dir;
  // Two missing levels, so that the permissions of a newly made parent can be checked along with
  // those of the log folder.
  const auto folder = dir / "new" / "logs";
  std::vector<std::string> argv = {KESTROVA_IPC_SHELL, "--logs", "--verbose", "--log-directory", folder.string()};
  LiveProcess first(argv, window_env());
  ASSERT_TRUE(first.wait_for_output(header(folder, kWaitingLine, true))) << first.out() << first.err();
  // A shared lock is enough to refuse an exclusive one. The window must still be alive here,
  // because its lock ends with it.
  EXPECT_TRUE(exclusive_lock_refused(folder / ".verbose.lock"));
  // The folders made for it are private.
  for (const auto& made : {dir / "new", folder}) {
    // The mask keeps the owner, group and other bits; the result must be exactly 0700.
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << made;
  }
  // A second verbose window shares the lock.
  LiveProcess second(argv, window_env());
  // `first` still runs and holds its lock, so this header can appear only if the second window
  // also asks for a shared one.
  EXPECT_TRUE(second.wait_for_output(header(folder, kWaitingLine, true))) << second.out() << second.err();
}

TEST(LogWindowProcess, FailingToEnableDetailedLogsEndsWithAnError) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> prepare;  // gives the log folder
    std::string err;
  };
  // Lives outside the table because the lock must outlast the function that takes it and stay held
  // while the window runs.
  std::unique_ptr<HeldFileLock> exclusive;
  const std::vector<Case> cases = {
      {"an exclusive holder blocks every attempt",
       [&](const TempDir& dir) {
         std::filesystem::create_directory(dir / "logs");
         exclusive = std::make_unique<HeldFileLock>(dir / "logs" / ".verbose.lock", true);
         return dir / "logs";
       },
       "Cannot enable detailed logs: Resource temporarily unavailable\n"},
      {"the folder cannot be made",
       [](const TempDir& dir) {
         // With a regular file as the parent, creating "logs" below it fails with "Not a
         // directory".
         write_file(dir / "file", "");
         return dir / "file" / "logs";
       },
       "Cannot enable detailed logs: Not a directory\n"},
      {"the lock file is a symbolic link",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "logs");
         // The link points to a name that does not exist. The expected text is the ELOOP message,
         // so the window must refuse the link itself instead of creating its target.
         std::filesystem::create_symlink(dir / "elsewhere", dir / "logs" / ".verbose.lock");
         return dir / "logs";
       },
       "Cannot enable detailed logs: Too many levels of symbolic links\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // There is no --once here: the window has to end by itself when it cannot enable detailed
    // logs, instead of going on without them.
    auto result = run_window(c.prepare(dir), {"--verbose"});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // Releases the lock before this case's folder is removed and before the next case runs.
    exclusive.reset();
  }
}

TEST(LogWindowProcess, LogWindowStartsTheModeInATerminal) {
  // The emulator is expected to receive the resolved path of the program, so the comparison needs
  // the canonical form too.
  const std::string exe = std::filesystem::canonical(KESTROVA_IPC_SHELL).string();
  struct Case {
    const char* name;
    std::vector<std::string> emulators;  // fakes on PATH
    std::vector<std::string> args;
    std::string used;
    std::vector<std::string> recorded;  // after the emulator's own path; "<dir>" is the log folder
  };
  // Cases with two emulators show which one is preferred. The program follows "--" for
  // gnome-terminal and "-e" for the others, and the folder is handed on in every case.
  const std::vector<Case> cases = {
      {"the Debian alternative first", {"x-terminal-emulator", "xterm"}, {"--log-window"}, "x-terminal-emulator",
       {"-e", exe, "--logs", "--new-console", "--log-directory", "<dir>"}},
      {"verbose is handed on; --log-window wins over --logs", {"x-terminal-emulator"}, {"--logs", "--verbose", "--log-window"},
       "x-terminal-emulator", {"-e", exe, "--logs", "--new-console", "--verbose", "--log-directory", "<dir>"}},
      {"gnome-terminal takes the program after --", {"gnome-terminal", "xterm"}, {"--log-window"}, "gnome-terminal",
       {"--", exe, "--logs", "--new-console", "--log-directory", "<dir>"}},
      {"konsole", {"konsole", "xterm"}, {"--log-window"}, "konsole",
       {"-e", exe, "--logs", "--new-console", "--log-directory", "<dir>"}},
      {"xterm last", {"xterm"}, {"--log-window"}, "xterm",
       {"-e", exe, "--logs", "--new-console", "--log-directory", "<dir>"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto bin = dir / "bin";
    std::filesystem::create_directory(bin);
    // Each fake writes to its own record file, so waiting on the file for `used` also checks which
    // emulator was started.
    for (const std::string& name : c.emulators) write_fake_emulator(bin / name, dir / ("record-" + name));
    std::vector<std::string> argv = {KESTROVA_IPC_SHELL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--log-directory", (dir / "logs").string()});
    // PATH holds only the folder of fakes, which keeps terminals installed on the machine out of
    // the choice.
    auto result = run_process(argv, {{"PATH", bin.string()}}, "", 60);
    EXPECT_EQ(result.exit_code, 0) << c.name << result.err;
    EXPECT_EQ(result.out, "") << c.name;

    // The launcher's exit does not prove that the fake has finished writing, so the record is
    // awaited instead of read once.
    auto recorded = wait_for_recorded_args(dir / ("record-" + c.used));
    ASSERT_TRUE(recorded) << c.name;
    std::vector<std::string> expected = {(bin / c.used).string()};
    // The temporary folder is known only inside the loop, so its place in the table is filled in
    // here.
    for (const std::string& arg : c.recorded) expected.push_back(arg == "<dir>" ? (dir / "logs").string() : arg);
    EXPECT_EQ(*recorded, expected) << c.name;
  }
}

TEST(LogWindowProcess, LogWindowHandsOnAnAbsoluteFolder) {
  TempDir dir;
  write_fake_emulator(dir / "x-terminal-emulator", dir / "record");
  auto result = run_process({KESTROVA_IPC_SHELL, "--log-window", "--log-directory", "relative/logs"},
                            {{"PATH", dir.path().string()}}, "", 60);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto recorded = wait_for_recorded_args(dir / "record");
  ASSERT_TRUE(recorded);
  // The folder is the last argument recorded. It must be resolved against the current directory,
  // since a terminal may start its program in another one.
  EXPECT_EQ(recorded->back(), (std::filesystem::current_path() / "relative/logs").string());
}

TEST(LogWindowProcess, LogWindowWithoutATerminalFails) {
  // An empty folder as PATH means that none of the four names can be found.
  TempDir empty_path;
  auto result = run_process({KESTROVA_IPC_SHELL, "--log-window"}, {{"PATH", empty_path.path().string()}}, "", 60);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Cannot open log window: no terminal emulator found on PATH (x-terminal-emulator, gnome-terminal, "
            "konsole, xterm)\n");
}

TEST(LogWindowProcess, OtherCommandLinesStartTheApplication) {
  // "--log" and "--logs=1" are not the switch; the headless host then reads its input.
  for (const char* arg : {"--log", "--logs=1", "--LOGS"}) {
    // A reply to the request on standard input shows that the application started instead of a log
    // window.
    auto result = run_process({KESTROVA_IPC_SHELL, arg}, {}, R"({"id":1,"cmd":"dev_log","args":{"line":"x"}})" "\n", 60);
    EXPECT_EQ(result.exit_code, 0) << arg;
    EXPECT_EQ(result.out, "{\"id\":1,\"ok\":null}\n") << arg;
  }
}

TEST(SessionMetaNames, WhichEntriesNameASession) {
  TempDir dir;
  // The pairs mark the limits: 95 characters pass and 96 do not, ABC passes and xyz does not. A
  // missing id, a further suffix and a capital S in the prefix are refused as well.
  const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
      {"session-ABC.meta.json", "ABC"},
      {"session-" + make_session_id(1797148000000) + ".meta.json", make_session_id(1797148000000)},
      {"session-" + std::string(95, 'a') + ".meta.json", std::string(95, 'a')},
      {"session-" + std::string(96, 'a') + ".meta.json", std::nullopt},
      {"session-.meta.json", std::nullopt},
      {"session-xyz.meta.json", std::nullopt},
      {"session-abc.meta.json.tmp", std::nullopt},
      {"Session-abc.meta.json", std::nullopt},
  };
  for (const auto& [name, id] : files) {
    write_file(dir / name, "{}");
    // The entry is built from a real file because the checks after the loop show that the file
    // type counts, not just the name.
    EXPECT_EQ(log::session_meta_id(std::filesystem::directory_entry(dir / name)), id) << name;
  }
  // The name alone would be accepted, so the refusal must come from the entry being a directory.
  std::filesystem::create_directory(dir / "session-dd.meta.json");
  EXPECT_FALSE(log::session_meta_id(std::filesystem::directory_entry(dir / "session-dd.meta.json")));
  // The link leads to a regular file that exists, yet the entry is refused because it is itself a
  // link.
  std::filesystem::create_symlink(dir / "session-ABC.meta.json", dir / "session-ee.meta.json");
  EXPECT_FALSE(log::session_meta_id(std::filesystem::directory_entry(dir / "session-ee.meta.json")));
}

}  // namespace
}  // namespace kestrova::testing
