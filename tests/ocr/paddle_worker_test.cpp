// The PaddleOCR worker through the command path, with a stand-in interpreter that speaks the
// line protocol (tests/ocr/fake_paddle_interpreter.py) in a bundle laid out at test time, in
// an installation variant whose provider list includes "paddleocr".

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ocr/paddle_worker.h"
#include "ocr_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova::ocr {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using kestrova::testing::LogCapture;
using kestrova::testing::TempDir;
using kestrova::testing::TestApp;
using kestrova::testing::write_file;
using testing::ScopedEnv;

Json error_value(const std::string& code, const std::string& message) {
  return Json{{"code", code}, {"message", message}};
}

// A temporary folder for the workers' cache folders, made before anything reads TMPDIR.
std::string made_folder(const stdfs::path& path) {
  stdfs::create_directories(path);
  return path.string();
}

// One record of started.txt. The fields are split at white space, so the paths must not contain
// any.
struct Started {
  pid_t pid;
  std::string cache;
  std::string working_folder;
};

class PaddleWorker : public ::testing::Test {
 protected:
  PaddleWorker() : tmpdir_("TMPDIR", made_folder(scratch_ / "tmp")) {
    // The bundle has to be on disk before a job can start the interpreter from it.
    lay_out_bundle("ok");
    auto& states = app_.app().states();
    // Replaces the job registry so that its provider list includes the Paddle engine, then points
    // a new worker at the scratch resources.
    states.ocr_jobs = OcrJobs::create("windows-media-ocr,paddleocr");
    states.paddle_worker = std::make_unique<PaddleOcrWorker>(resources());
    // The content is 12 bytes long, which is where the "len=12" in the expected answers comes
    // from.
    image_ = testing::put_processing_image(*states.photo_snapshots, "rcpt-1", 1, "twelve bytes");
  }

  stdfs::path resources() const { return scratch_ / "app"; }
  stdfs::path bundle() const { return resources() / "resources/ocr/paddleocr"; }

  void lay_out_bundle(const std::string& mode) {
    write_file(bundle() / "paddle_ocr_runner.py", "# the stand-in interpreter ignores its runner\n");
    write_file(bundle() / "runtime-manifest.json", Json{{"mode", mode}}.dump());
    write_file(bundle() / "models/paddle-runtime.json", "{}");
    stdfs::path interpreter = bundle() / "python-env/bin/python3";
    stdfs::create_directories(interpreter.parent_path());
    // copy_file fails when the target exists, so an earlier interpreter is removed first.
    stdfs::remove(interpreter);
    stdfs::copy_file(KESTROVA_FAKE_PADDLE_INTERPRETER, interpreter);
    // The copy must be executable by its owner, or it could not be started.
    stdfs::permissions(interpreter, stdfs::perms::owner_all);
  }
  // Rewrites only the manifest. The list in started.txt stays, so start counts run on across mode
  // changes within a test.
  void set_mode(const std::string& mode) { write_file(bundle() / "runtime-manifest.json", Json{{"mode", mode}}.dump()); }

  // A missing file gives an empty list, and reading stops at the first incomplete record.
  std::vector<Started> started() const {
    std::vector<Started> out;
    std::ifstream in(bundle() / "started.txt");
    Started s;
    while (in >> s.pid >> s.cache >> s.working_folder) out.push_back(s);
    return out;
  }
  std::vector<Started> wait_started(std::size_t count) const {
    // After 20 seconds the shorter list comes back without an error, so callers assert the size
    // before they use an entry.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (started().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return started();
  }
  std::size_t cache_folders() const {
    std::size_t n = 0;
    for (const auto& entry : stdfs::directory_iterator(scratch_ / "tmp")) {
      n += entry.path().filename().string().starts_with("tallmarsh-paddle-cache-");
    }
    return n;
  }
  Answer recognize(const std::string& request = "req-1") {
    return app_.call("ocr_recognize", testing::recognize_args("paddleocr", image_, request, "rcpt-1", 1));
  }
  // Checks the three traces a worker leaves: the session, the process and the cache folder. Since
  // process_exists also counts a zombie, the process must have been reaped as well as ended.
  void expect_stopped(const Started& worker) {
    EXPECT_FALSE(app_.app().states().paddle_worker->has_session());
    EXPECT_FALSE(testing::process_exists(worker.pid));
    EXPECT_FALSE(stdfs::exists(worker.cache)) << "the cache folder goes with the worker";
  }

  // The order of these members matters. scratch_ comes first because the TMPDIR value is a folder
  // inside it, and app_ is built after TMPDIR is set. Destruction runs in reverse, so the app is
  // gone before the variable is restored and scratch_ is destroyed.
  TempDir scratch_;
  ScopedEnv tmpdir_;
  TestApp app_;
  std::string image_;
};

TEST_F(PaddleWorker, RecognisesAndReusesOneWorker) {
  // Drops records from before the test body, so that the count at the end covers only the calls
  // made here.
  LogCapture::instance().sync();
  LogCapture::instance().clear();
  EXPECT_EQ(app_.call("get_supported_ocr_providers").value,
            (Json{"windows-media-ocr", "windows-media-ocr-english", "paddleocr", "none"}));
  Answer first = recognize("req-1");
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, (Json{{"confidence", 0.9}, {"text", "len=12"}}));
  EXPECT_EQ(recognize("req-2").value["text"], "len=12");
  // The probe is answered by the worker already running; the single entry in started.txt below
  // confirms that it started no other.
  EXPECT_EQ(app_.call("probe_ocr_provider", {{"provider", "paddleocr"}, {"requestId", "p"}}).value,
            (Json{{"ready", true}}));

  auto workers = started();
  ASSERT_EQ(workers.size(), 1u) << "later jobs reuse the running worker";
  EXPECT_EQ(workers[0].working_folder, workers[0].cache) << "the worker runs in its cache folder";
  EXPECT_TRUE(stdfs::is_directory(workers[0].cache));
  EXPECT_EQ(stdfs::path(workers[0].cache).parent_path(), scratch_ / "tmp");
  EXPECT_TRUE(testing::process_exists(workers[0].pid));

  LogCapture::instance().sync();
  EXPECT_EQ(LogCapture::instance().records_of("paddle", "initialize").size(), 2u) << "start and success, once";
}

TEST_F(PaddleWorker, FailuresStopTheWorkerAndTheNextJobStartsANewOne) {
  struct Case {
    const char* mode;
    Json error;
  };
  const std::vector<Case> cases = {
      {"unavailable", error_value("OCR_UNAVAILABLE", "文字辨識引擎目前無法使用")},
      {"garbage", error_value("OCR_INVALID_RESULT", "文字辨識回應格式無效")},
  };
  // Starts add up over the cases because started.txt is never cleared here: 1 after "unavailable",
  // 2 after "garbage", and 3 once the mode is "ok" again.
  std::size_t starts = 0;
  for (const auto& c : cases) {
    set_mode(c.mode);
    EXPECT_EQ(recognize().value, c.error) << c.mode;
    auto workers = wait_started(++starts);
    ASSERT_EQ(workers.size(), starts);
    expect_stopped(workers.back());
  }
  set_mode("ok");
  EXPECT_TRUE(recognize().ok);
  EXPECT_EQ(started().size(), starts + 1);
}

// The first worker answers one job and exits by itself. The second job must notice this, start
// another process and still succeed, and the first worker's cache folder must be gone.
TEST_F(PaddleWorker, AWorkerThatExitedBetweenJobsIsReplaced) {
  set_mode("die-after-one");
  EXPECT_TRUE(recognize("req-1").ok);
  auto first = wait_started(1);
  ASSERT_EQ(first.size(), 1u);
  // Waits up to 5 seconds (500 times 10 ms) and asserts nothing: an exited child that has not been
  // reaped still counts as existing, and the test then goes on to the second job all the same.
  for (int i = 0; i < 500 && testing::process_exists(first[0].pid); ++i) std::this_thread::sleep_for(10ms);
  Answer second = recognize("req-2");
  EXPECT_TRUE(second.ok) << second.value.dump();
  auto workers = started();
  ASSERT_EQ(workers.size(), 2u);
  EXPECT_FALSE(stdfs::exists(workers[0].cache));
}

TEST_F(PaddleWorker, CancelDuringHandshakeOrRequestStopsTheWorker) {
  for (const char* mode : {"stall-handshake", "stall-request"}) {
    set_mode(mode);
    // The list still holds the worker of the previous mode, so the new one is found by counting
    // from here.
    std::size_t before = started().size();
    // Runs in the background because the job cannot end by itself in good time; this thread has to
    // stay free to cancel it.
    auto pending = app_.call_async("ocr_recognize", testing::recognize_args("paddleocr", image_, "job", "rcpt-1", 1));
    auto workers = wait_started(before + 1);
    ASSERT_EQ(workers.size(), before + 1) << mode;
    // An entry in started.txt shows only that the process began. The pause gives the exchange time
    // to reach the step that stalls.
    std::this_thread::sleep_for(50ms);
    app_.call("cancel_ocr", {{"requestId", "job"}});
    // get() blocks until the job has ended, so the checks for a stopped worker come after it.
    EXPECT_EQ(pending.get().value, error_value("OCR_CANCELLED", "文字辨識已取消")) << mode;
    expect_stopped(workers.back());
  }
}

// Calls the worker directly, without the command path, so that the test can choose the deadline
// itself.
TEST_F(PaddleWorker, DeadlineEndsAStalledExchange) {
  set_mode("stall-request");
  auto cell = std::make_shared<CancelCell>();
  CancelSender sender(cell);
  PaddleOcrWorker& worker = *app_.app().states().paddle_worker;
  // A probe starts the worker and finishes with its handshake.
  ASSERT_TRUE(worker.run_paddle_operation(nullptr, {}, OcrClock::now() + 60s, cell));
  ASSERT_EQ(started().size(), 1u);
  OcrRequest request{"req-1", "paddleocr", receipts::WorkToken{"rcpt-1", 1}};
  auto begun = OcrClock::now();
  // The handshake above had 60 seconds, so this short deadline covers only the request. The 10
  // second bound below is loose on purpose, to leave room for a slow machine while the worker is
  // stopped.
  auto result = worker.run_paddle_operation(&request, "img", OcrClock::now() + 300ms, cell);
  EXPECT_EQ(result.error(), CommandError("OCR_TIMEOUT", "文字辨識超時"));
  EXPECT_LT(OcrClock::now() - begun, 10s);
  expect_stopped(started().at(0));
}

TEST_F(PaddleWorker, ExitDrainStopsTheWorkerAndRemovesItsCache) {
  ASSERT_TRUE(recognize().ok);
  Started worker = started().at(0);
  ASSERT_TRUE(stdfs::exists(worker.cache));
  std::promise<int> exited;
  // Installed before the exit is requested, so the callback cannot be missed. The checks wait for
  // it, because request_exit answers false here and the exit code arrives through the callback.
  app_.app().set_exit_loop([&](int code) { exited.set_value(code); });
  EXPECT_FALSE(app_.app().request_exit(0));
  ASSERT_EQ(exited.get_future().wait_for(15s), std::future_status::ready);
  expect_stopped(worker);
  EXPECT_EQ(cache_folders(), 0u);
}

TEST_F(PaddleWorker, StandardErrorIsCountedNotKept) {
  LogCapture::instance().sync();
  LogCapture::instance().clear();
  ASSERT_TRUE(recognize().ok);
  // The record is looked up after the worker has been shut down, and exactly one is expected for
  // its whole life.
  app_.app().states().paddle_worker->shutdown();
  LogCapture::instance().sync();
  auto activity = LogCapture::instance().records_of("paddle", "stderr_activity");
  ASSERT_EQ(activity.size(), 1u);
  // queueDepth carries the number of bytes written to standard error, 23 for this line with its
  // newline; the text itself is not what is compared.
  EXPECT_EQ(activity[0].event.queueDepth, std::string("fake worker warming up\n").size());
}

// The rule under test: the bundle's parts must exist and must not lead out of it through a link.
// The one exception is the interpreter file itself, which may link to a system interpreter.
TEST_F(PaddleWorker, BundleChecks) {
  const Json unusable = error_value("OCR_UNAVAILABLE", "無法使用文字辨識引擎");
  struct Case {
    const char* name;
    std::function<void()> change;
    bool usable;
  };
  TempDir outside;
  const std::vector<Case> cases = {
      {"interpreter missing", [&] { stdfs::remove(bundle() / "python-env/bin/python3"); }, false},
      {"manifest missing", [&] { stdfs::remove(bundle() / "runtime-manifest.json"); }, false},
      {"models missing", [&] { stdfs::remove(bundle() / "models/paddle-runtime.json"); }, false},
      {"runner is a link out of the bundle",
       [&] {
         write_file(outside / "runner.py", "");
         stdfs::remove(bundle() / "paddle_ocr_runner.py");
         stdfs::create_symlink(outside / "runner.py", bundle() / "paddle_ocr_runner.py");
       },
       false},
      {"bundle folder is a link out of the resources",
       [&] {
         // A rename works only within one file system, so both temporary folders must be on the
         // same one.
         stdfs::rename(bundle(), outside / "paddleocr");
         stdfs::create_symlink(outside / "paddleocr", bundle());
       },
       false},
      {"interpreter folder is a link out of the bundle",
       [&] {
         stdfs::rename(bundle() / "python-env", outside / "python-env");
         stdfs::create_symlink(outside / "python-env", bundle() / "python-env");
       },
       false},
      {"interpreter is a link to a system interpreter (virtual environment layout)",
       [&] {
         stdfs::remove(bundle() / "python-env/bin/python3");
         stdfs::create_symlink(KESTROVA_FAKE_PADDLE_INTERPRETER, bundle() / "python-env/bin/python3");
       },
       true},
  };
  for (const auto& c : cases) {
    // Clears what an earlier case moved away; a folder cannot be renamed onto one that still has
    // content.
    stdfs::remove_all(outside.path() / "paddleocr");
    stdfs::remove_all(outside.path() / "python-env");
    if (stdfs::is_symlink(bundle())) stdfs::remove(bundle());
    stdfs::remove_all(bundle());
    lay_out_bundle("ok");
    c.change();
    // Removing the bundle also removed started.txt, so this is 0 in each case and a refused bundle
    // must leave it at 0.
    std::size_t before = started().size();
    Answer answer = recognize();
    EXPECT_EQ(answer.ok, c.usable) << c.name << ": " << answer.value.dump();
    if (!c.usable) {
      EXPECT_EQ(answer.value, unusable) << c.name;
      EXPECT_EQ(started().size(), before) << c.name << ": no process started";
    }
    // Ends the worker that the usable case started. After this no cache folder may remain, whether
    // or not a process ever ran.
    app_.app().states().paddle_worker->shutdown();
    EXPECT_EQ(cache_folders(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::ocr
