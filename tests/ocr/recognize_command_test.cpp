// ocr_recognize and probe_ocr_provider through the command path, with the platform worker
// (this test program itself) and stand-ins that stall, die or answer garbage.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <thread>

#include "ocr/ocr_process.h"
#include "ocr/windows_ocr_client.h"
#include "ocr_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/test_images.h"

namespace kestrova::ocr {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::LogCapture;
using kestrova::testing::TempDir;
using kestrova::testing::TestApp;
using testing::kFakePidsVariable;
using testing::kFakeWorkerVariable;
using testing::recognize_args;
using testing::ScopedEnv;

// The spare worker as a job with time left that is never cancelled takes it.
std::optional<PipedChild> take_spare(SpareOcrWorker& spare, const PipedChildSpec& command) {
  // The tests below use this to ask whether a worker was started ahead: an empty result counts as
  // none. A worker that is found leaves the spare's hands and belongs to the caller, so asking
  // also uses it up.
  auto cell = std::make_shared<CancelCell>();
  CancelSender sender(cell);
  return spare.take(command, OcrClock::now() + 20s, cell);
}

// Tests compare the whole answer with this object, so an error with a further member would not
// match.
Json error_value(const std::string& code, const std::string& message) {
  return Json{{"code", code}, {"message", message}};
}

// gtest builds a new fixture for each test, so each begins with its own app, job registry and
// scratch folder. What one test teaches the app about the expected worker does not reach the next.
class RecognizeCommand : public ::testing::Test {
 protected:
  // Stores the bytes through the app's own snapshot store under a receipt and revision. A
  // recognition of the returned path has to name the same two, or it is refused.
  std::string image(const std::string& receipt, std::uint64_t revision, const std::string& bytes) {
    return testing::put_processing_image(*app_.app().states().photo_snapshots, receipt, revision, bytes);
  }
  // The defaults fit an image stored for rcpt-1 at revision 1. Tests that call this more than once
  // within a short time pass their own request ids, because a job can outlast its answer for a
  // moment.
  Answer recognize(const std::string& provider, const std::string& path, const std::string& request = "req-1",
                   const std::string& receipt = "rcpt-1", std::uint64_t revision = 1) {
    return app_.call("ocr_recognize", recognize_args(provider, path, request, receipt, revision));
  }
  // Counts the failure records logged so far under "paddle", which is where failures are looked
  // for whatever the provider. The count is a running total, so callers compare it before and
  // after a call.
  std::size_t failure_records() {
    // Comes before the read so that records still on their way are counted.
    LogCapture::instance().sync();
    std::size_t n = 0;
    for (const auto& r : LogCapture::instance().records_of("paddle")) n += r.event.phase == "failure";
    return n;
  }
  // Waits until the registry holds `count` jobs.
  void wait_for_jobs(std::size_t count) {
    // Polls instead of sleeping once, because jobs join and leave the registry on other threads.
    // If the count isn't reached within 20 s the assertion fails, but it ends only this helper and
    // not the test that called it.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (app_.app().states().ocr_jobs->active_job_count() != count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(app_.app().states().ocr_jobs->active_job_count(), count);
  }

  TestApp app_;
  TempDir scratch_;
};

TEST_F(RecognizeCommand, BothPlatformProvidersRecogniseAProcessingImage) {
  // No fake mode is set here, so the image goes through the real platform worker and needs text
  // that can be read.
  std::string path = image("rcpt-1", 1, kestrova::testing::text_png({"Invoice AB12345678", "Total 1234"}, 800, 400));
  for (const char* provider : {"windows-media-ocr", "windows-media-ocr-english"}) {
    Answer answer = recognize(provider, path);
    ASSERT_TRUE(answer.ok) << provider << ": " << answer.value.dump();
    EXPECT_EQ(answer.value["confidence"], 0.8);
    // Only the invoice number is looked for, which leaves the engine free in how it reads and
    // spaces the rest.
    EXPECT_NE(answer.value["text"].get<std::string>().find("AB12345678"), std::string::npos) << answer.value.dump();
    Answer probe = app_.call("probe_ocr_provider", {{"provider", provider}, {"requestId", "probe-1"}});
    EXPECT_EQ(probe.value, (Json{{"ready", true}})) << provider;
  }
  // A job leaves the registry just after its answer is sent.
  wait_for_jobs(0);
  EXPECT_EQ(app_.app().states().photo_snapshots->active_leases(), 0u) << "the lease ends with the job";
}

// Each row has a single thing wrong with it, so the error shows which check refused it. The first
// three are turned away by the request check and leave no log record; the later ones must leave
// exactly one.
TEST_F(RecognizeCommand, RefusalsOfTheRecognitionCommand) {
  std::string good = image("rcpt-1", 1, "png bytes");
  // Stored for another receipt, so the empty image and the good one exist side by side.
  std::string empty = image("rcpt-2", 1, "");
  struct Case {
    const char* name;
    Json args;
    Json error;
    bool logged;  // failures after the request check are logged
  };
  const Json request_invalid = error_value("INVALID_ARGUMENT", "文字辨識請求識別無效");
  const std::vector<Case> cases = {
      {"provider none", recognize_args("none", good, "r", "rcpt-1", 1), request_invalid, false},
      {"request id of 161 bytes", recognize_args("windows-media-ocr", good, std::string(161, 'r'), "rcpt-1", 1),
       request_invalid, false},
      {"revision 0", recognize_args("windows-media-ocr", good, "r", "rcpt-1", 0), request_invalid, false},
      {"relative path", recognize_args("windows-media-ocr", "receipt-work/x.png", "r", "rcpt-1", 1),
       error_value("INVALID_ARGUMENT", "路徑必須是絕對路徑"), true},
      {"image of another receipt version", recognize_args("windows-media-ocr", good, "r", "rcpt-1", 2),
       error_value("INVALID_ARGUMENT", "辨識影像與收據版本不符"), true},
      {"paddleocr not included", recognize_args("paddleocr", good, "r", "rcpt-1", 1),
       error_value("OCR_UNAVAILABLE", "paddleocr 未包含在此安裝包中"), true},
      {"apple-vision not included", recognize_args("apple-vision", good, "r", "rcpt-1", 1),
       error_value("OCR_UNAVAILABLE", "apple-vision 未包含在此安裝包中"), true},
      {"empty image", recognize_args("windows-media-ocr", empty, "r", "rcpt-2", 1),
       error_value("INVALID_ARGUMENT", "辨識影像不可為空且不得超過 64 MiB"), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::size_t before = failure_records();
    // A job leaves the registry just after it answers, so each call takes its own id.
    Json args = c.args;
    // Only the placeholder id is replaced: the first row becomes r1, the row with 161 bytes keeps
    // the id it is there to test, and the third becomes r2.
    if (args["requestId"] == "r") args["requestId"] = "r" + std::to_string(++n);
    Answer answer = app_.call("ocr_recognize", args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.error) << c.name;
    EXPECT_EQ(failure_records() - before, c.logged ? 1u : 0u) << c.name;
  }
  Json not_a_token = recognize_args("windows-media-ocr", good, "r", "rcpt-1", 1);
  // A string stands where the token object belongs. The refusal is then a bare string and not an
  // object with a code and message, which shows that the command itself was not reached.
  not_a_token["token"] = "rcpt-1";
  EXPECT_TRUE(app_.call("ocr_recognize", not_a_token).value.is_string()) << "the framework refuses the argument";
  // No refusal, early or late, may leave a lease on a stored image.
  EXPECT_EQ(app_.app().states().photo_snapshots->active_leases(), 0u);
}

TEST_F(RecognizeCommand, RefusalsOfTheProbe) {
  const Json not_offered = error_value("OCR_UNAVAILABLE", "此安裝包未提供所選文字辨識引擎");
  // A probe leaves the registry just after it answers, so each call takes its own id.
  int n = 0;
  for (const char* provider : {"none", "paddleocr", "apple-vision", "any free text"}) {
    const std::string id = "p" + std::to_string(++n);
    EXPECT_EQ(app_.call("probe_ocr_provider", {{"provider", provider}, {"requestId", id}}).value, not_offered)
        << provider;
  }
  // The provider is one that this build offers, so the dot in the id is what gets it refused.
  EXPECT_EQ(app_.call("probe_ocr_provider", {{"provider", "windows-media-ocr"}, {"requestId", "p.1"}}).value,
            error_value("INVALID_ARGUMENT", "辨識工作識別無效"));
}

TEST_F(RecognizeCommand, WorkerFailuresOnTheParentSide) {
  std::string path = image("rcpt-1", 1, "png bytes");
  struct Case {
    std::string mode;
    Json error;
  };
  const Json invalid = error_value("OCR_INVALID_RESULT", "文字辨識回應格式無效");
  const std::vector<Case> cases = {
      {"die", error_value("OCR_UNAVAILABLE", "無法完成文字辨識")},
      {"garbage", invalid},
      {"reply:", invalid},
      {R"(reply:{"error":{"code":"OCR_TIMEOUT","message":"m"}})", invalid},
      {R"(reply:{"error":{"code":"OCR_UNAVAILABLE","message":"無法解碼圖片"}})",
       error_value("OCR_UNAVAILABLE", "無法解碼圖片")},
      {R"(reply:{"text":"a","confidence":2})", invalid},
      {R"(reply:{"text":"a"})", invalid},
      {"big:1048577", invalid},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Set before the call, because the worker that the call starts reads it. Each round sets its
    // own mode.
    ScopedEnv fake(kFakeWorkerVariable, c.mode);
    Answer answer = recognize("windows-media-ocr", path, "req-" + std::to_string(++n));
    EXPECT_EQ(answer.value, c.error) << c.mode;
  }
  ScopedEnv fake(kFakeWorkerVariable, R"(reply:{"text":"a","confidence":0.25,"extra":1})");
  EXPECT_EQ(recognize("windows-media-ocr", path, "req-extra").value, (Json{{"confidence", 0.25}, {"text", "a"}}))
      << "other members are ignored";
  ScopedEnv probe_fake(kFakeWorkerVariable, R"(reply:{"ready":true,"x":1})");
  // A probe is stricter than a recognition: its extra member makes the reply invalid, while the
  // recognition above drops one and succeeds.
  EXPECT_EQ(app_.call("probe_ocr_provider", {{"provider", "windows-media-ocr"}, {"requestId", "p"}}).value, invalid);
}

TEST_F(RecognizeCommand, CancelKillsAndReapsTheRunningWorker) {
  std::string path = image("rcpt-1", 1, "png bytes");
  ScopedEnv fake(kFakeWorkerVariable, "stall");
  ScopedEnv pids(kFakePidsVariable, (scratch_ / "pids").string());
  auto pending = app_.call_async("ocr_recognize", recognize_args("windows-media-ocr", path, "job-1", "rcpt-1", 1));
  // The worker notes its process id once it runs. Waiting for that makes the cancel hit a running
  // worker and not a job still being prepared.
  auto started = testing::wait_for_pids(scratch_ / "pids", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(app_.call("cancel_ocr", {{"requestId", "job-1"}}).ok);
  Answer answer = pending.get();
  EXPECT_EQ(answer.value, error_value("OCR_CANCELLED", "文字辨識已取消"));
  // The answer can arrive shortly before the job leaves the registry, so the process is looked for
  // only after the registry is empty.
  wait_for_jobs(0);
  // A child that was killed but never waited for stays in the process table, so the kill alone is
  // not enough.
  EXPECT_FALSE(testing::process_exists(started[0])) << "killed and reaped";
}

TEST_F(RecognizeCommand, EightJobsAtMostAndOneEngineOperationAtATime) {
  std::string path = image("rcpt-1", 1, "png bytes");
  ScopedEnv fake(kFakeWorkerVariable, "stall");
  ScopedEnv pids(kFakePidsVariable, (scratch_ / "pids").string());
  std::vector<std::future<Answer>> pending;
  for (int i = 0; i < 8; ++i) {
    pending.push_back(app_.call_async("ocr_recognize",
                                      recognize_args("windows-media-ocr", path, "job-" + std::to_string(i), "rcpt-1", 1)));
  }
  // The calls run on their own threads. All eight must be in the registry before the ninth is
  // sent, or that one could be admitted.
  wait_for_jobs(8);
  ASSERT_EQ(testing::wait_for_pids(scratch_ / "pids", 1).size(), 1u);
  // This id is already in use, so the answer also shows that the limit is checked before
  // duplicates.
  Answer busy = recognize("windows-media-ocr", path, "job-0");
  EXPECT_EQ(busy.value, error_value("OCR_BUSY", "文字辨識忙碌中，請稍後重試")) << "a duplicate id at the limit is busy";
  auto metrics = app_.app().states().ocr_jobs->job_metrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->running, 1u);
  // How far each waiting job has come depends on timing, so only the sum is fixed: 8 jobs less the
  // 1 running.
  EXPECT_EQ(metrics->preparing + metrics->queued, 7u);

  EXPECT_TRUE(app_.call("cancel_all_ocr").ok);
  // Each of the eight calls has to get its own cancelled answer, the seven that waited as well as
  // the one that ran.
  for (auto& p : pending) EXPECT_EQ(p.get().value["code"], "OCR_CANCELLED");
  wait_for_jobs(0);
  auto all = testing::read_pids(scratch_ / "pids");
  EXPECT_EQ(all.size(), 1u) << "cancelled jobs waiting for the engine never start a worker";
  for (pid_t pid : all) EXPECT_FALSE(testing::process_exists(pid));
  // The call is refused for its provider, not as busy or cancelled. After an exit request, by
  // contrast, a late call is answered as cancelled.
  EXPECT_EQ(app_.call("probe_ocr_provider", {{"provider", "none"}, {"requestId", "after"}}).value["code"],
            "OCR_UNAVAILABLE")
      << "admission stays open";
}

TEST_F(RecognizeCommand, ExitDrainCancelsRunningJobsAndLeavesNoWorker) {
  std::string path = image("rcpt-1", 1, "png bytes");
  ScopedEnv fake(kFakeWorkerVariable, "stall");
  ScopedEnv pids(kFakePidsVariable, (scratch_ / "pids").string());
  std::promise<int> exited;
  // The handler passes the exit code to the promise. A promise takes one value and throws on a
  // second, so the loop may be told to exit only once.
  app_.app().set_exit_loop([&](int code) { exited.set_value(code); });
  auto pending = app_.call_async("ocr_recognize", recognize_args("windows-media-ocr", path, "job-1", "rcpt-1", 1));
  auto started = testing::wait_for_pids(scratch_ / "pids", 1);
  ASSERT_EQ(started.size(), 1u);

  // False means that the exit can't happen at once, as a job is still running. The handler is
  // called later, when the drain has finished.
  EXPECT_FALSE(app_.app().request_exit(0));
  auto code = exited.get_future();
  // The wait is bounded so that a drain that never ends fails the test and doesn't hang it.
  ASSERT_EQ(code.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(pending.get().value["code"], "OCR_CANCELLED");
  EXPECT_EQ(app_.app().states().ocr_jobs->active_job_count(), 0u);
  EXPECT_FALSE(testing::process_exists(started[0]));
  // Once the exit has begun, a new recognition gets the cancelled answer and starts no worker of
  // its own.
  EXPECT_EQ(recognize("windows-media-ocr", path, "late").value, error_value("OCR_CANCELLED", "文字辨識已取消"));
}

// The page saves a photo and makes its processing copy, as a capture does; gives the copy.
std::string copy_of_a_new_photo(TestApp& app, const std::string& name, const Json& token) {
  // If a step fails, the function returns a text that names the step in place of a path. The
  // recognition that is given it then fails and the cause can be traced.
  Answer folder = app.call("get_default_picture_directory");
  if (!folder.value.is_string()) return "no folder: " + folder.value.dump();
  const std::string photo = folder.value.get<std::string>() + "/" + name;
  const std::string png = kestrova::testing::text_png({"TOTAL 120"}, 320, 120);
  // Overwriting is off, so each call within a test needs a file name of its own.
  Answer saved = app.call("save_photo", {{"path", photo},
                                         {"bytes", Json::binary(std::vector<std::uint8_t>(png.begin(), png.end()))},
                                         {"overwrite", false}});
  if (!saved.ok) return "not saved: " + saved.value.dump();
  // The token ties the copy to a receipt and content revision, and the later recognition has to
  // repeat both.
  Answer copy = app.call("create_photo_snapshot", {{"sourcePath", photo}, {"token", token}});
  return copy.value.is_string() ? copy.value.get<std::string>() : "no copy: " + copy.value.dump();
}

// The worker notes its process id when it starts, so counting ids tells who started it: one after
// the first recognition, two after the second copy, and still two after the second recognition.
TEST_F(RecognizeCommand, APhotoCopyStartsTheExpectedWorkerAheadAndItsRecognitionTakesIt) {
  ScopedEnv fake(kFakeWorkerVariable, R"(reply:{"confidence":0.5,"text":"ahead"})");
  const auto pids = scratch_ / "pids";
  ScopedEnv noted(kFakePidsVariable, pids.string());
  SpareOcrWorker& spare = *app_.app().states().spare_ocr_worker;
  // The command that the spare is asked for later. It is dereferenced below, so its absence has to
  // stop the test.
  auto command = windows_ocr_worker_command(false, false);
  ASSERT_TRUE(command);

  // Before any recognition or probe no worker is expected: the copy starts none.
  std::string first = copy_of_a_new_photo(app_, "first.png", {{"receiptId", "rcpt-1"}, {"contentRevision", 1}});
  // Asked before the first recognition, since that recognition is what sets the expectation.
  EXPECT_FALSE(take_spare(spare, *command));
  Answer answer = recognize("windows-media-ocr", first, "req-1", "rcpt-1", 1);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  ASSERT_EQ(testing::wait_for_pids(pids, 1, 20s).size(), 1u);

  // The recognition said which worker the next one needs: the next copy starts it.
  std::string second = copy_of_a_new_photo(app_, "second.png", {{"receiptId", "rcpt-2"}, {"contentRevision", 1}});
  // The second id must appear before the recognition is sent; afterwards it could not be told
  // which of the two started the process.
  auto started = testing::wait_for_pids(pids, 2, 20s);
  ASSERT_EQ(started.size(), 2u) << "started with the copy, before its recognition";
  answer = recognize("windows-media-ocr", second, "req-2", "rcpt-2", 1);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["text"], "ahead");
  // A third id would mean that the recognition ignored the waiting worker and started one for
  // itself.
  EXPECT_EQ(testing::read_pids(pids).size(), 2u) << "the recognition took the worker started ahead";
  EXPECT_FALSE(testing::process_exists(started[1])) << "it served one image and was reaped";

  // A provider without a platform worker (its probe fails here) is expected next: no worker ahead.
  EXPECT_FALSE(app_.call("probe_ocr_provider", {{"provider", "paddleocr"}, {"requestId", "probe-1"}}).ok);
  copy_of_a_new_photo(app_, "third.png", {{"receiptId", "rcpt-3"}, {"contentRevision", 1}});
  EXPECT_FALSE(take_spare(spare, *command));
  // The spare being empty could also mean that a worker was started and lost, so the count of
  // started processes is checked too.
  EXPECT_EQ(testing::read_pids(pids).size(), 2u);
}

// A capture's save begins by making its folder ready outside any write session: that starts the
// expected worker, 0.3-0.8 s before the copy would. A folder made inside a session does not.
TEST_F(RecognizeCommand, AFolderMadeReadyForASaveStartsTheExpectedWorker) {
  ScopedEnv fake(kFakeWorkerVariable, R"(reply:{"confidence":0.5,"text":"ahead"})");
  SpareOcrWorker& spare = *app_.app().states().spare_ocr_worker;
  auto command = windows_ocr_worker_command(false, false);
  ASSERT_TRUE(command);
  Answer folder = app_.call("get_default_picture_directory");
  ASSERT_TRUE(folder.value.is_string()) << folder.value.dump();
  const Json ensure_args{{"path", folder.value}};

  // Nothing expected yet: no worker.
  ASSERT_TRUE(app_.call("ensure_directory", ensure_args).ok);
  EXPECT_FALSE(take_spare(spare, *command));

  // The recognition says which worker the next one needs.
  Answer answer = recognize("windows-media-ocr", image("rcpt-1", 1, kestrova::testing::text_png({"TOTAL 120"}, 320, 120)));
  ASSERT_TRUE(answer.ok) << answer.value.dump();

  Answer begun = app_.call("begin_receipt_write", {{"operationId", "op-1"}});
  ASSERT_TRUE(begun.value.is_string()) << begun.value.dump();
  Json in_session = ensure_args;
  // The write id is what marks the folder as made inside the session; the path is the same as
  // before.
  in_session["writeId"] = begun.value;
  ASSERT_TRUE(app_.call("ensure_directory", in_session).ok);
  // Asked while the session is still open and before the next folder call. A worker started
  // wrongly here would otherwise be taken by the last check and make it pass.
  EXPECT_FALSE(take_spare(spare, *command)) << "a folder made inside a write session starts no worker";
  ASSERT_TRUE(app_.call("end_receipt_write", {{"writeId", begun.value}}).ok);

  ASSERT_TRUE(app_.call("ensure_directory", ensure_args).ok);
  // This test notes no process ids, so getting the worker itself is the proof that it was started.
  std::optional<PipedChild> taken = take_spare(spare, *command);
  EXPECT_TRUE(taken) << "the save's first step started the expected worker";
}

// Calls the client directly without an app, so the deadline alone can end the worker: nothing is
// sent through the cancel cell.
TEST(PlatformWorkerClient, DeadlineKillsAStalledWorker) {
  TempDir scratch;
  ScopedEnv fake(kFakeWorkerVariable, "stall");
  ScopedEnv pids(kFakePidsVariable, (scratch / "pids").string());
  auto cell = std::make_shared<CancelCell>();
  CancelSender sender(cell);
  auto started = OcrClock::now();
  // Long enough for the worker to start on a busy machine and note its process id.
  auto result = run_windows_ocr_worker(std::string_view("image"), false, OcrClock::now() + 4s, cell);
  EXPECT_EQ(result.error(), CommandError("OCR_TIMEOUT", "文字辨識超時"));
  // With a deadline of 4 s this leaves 6 s for killing and reaping, and tells the deadline apart
  // from a worker that ended late by itself.
  EXPECT_LT(OcrClock::now() - started, 10s);
  auto all = testing::read_pids(scratch / "pids");
  // One noted id proves that the worker had really started, and so that the timeout did not come
  // before there was anything to kill.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(testing::process_exists(all[0]));
}

TEST(PlatformWorkerClient, NoDescriptorOfOursReachesTheWorker) {
  // A descriptor left open without close-on-exec (as a careless library might) must not leak
  // into the worker: it would keep a lock alive in the child.
  TempDir scratch;
  // Opened without O_CLOEXEC on purpose: such a descriptor survives exec unless the parent closes
  // it for the child.
  int leaked = ::open((scratch / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leaked, 0);
  std::string probe_fd = "/proc/self/fd/" + std::to_string(leaked);
  ScopedEnv fake(kFakeWorkerVariable, "reply:{\"text\":\"x\",\"confidence\":0.5}");
  auto cell = std::make_shared<CancelCell>();
  CancelSender sender(cell);
  auto command = windows_ocr_worker_command(false, false);
  ASSERT_TRUE(command);
  // Only the arguments are replaced. The rest of the command stays as for the real worker, so the
  // shell is started in the same way and lists the descriptors it was given.
  command->argv = {"/bin/sh", "-c", "ls /proc/self/fd"};
  auto output = exchange_with_ocr_process(*command, "", OcrClock::now() + 10s, cell);
  ::close(leaked);
  ASSERT_TRUE(output) << output.error().message;
  std::string listed = *output;
  // Puts the listing on one line: "0\n1\n2\n3\n" becomes "0 1 2 3 ". A leaked 7 would add "7 ",
  // and a leaked 3 would push the listing's own descriptor to 4, so either one breaks the exact
  // match.
  for (char& c : listed) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(listed, "0 1 2 3 ") << "standard streams and the listing's own descriptor only";
}

}  // namespace
}  // namespace kestrova::ocr
