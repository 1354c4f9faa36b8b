// A recognition running in the headless host when the program ends: the exit request cancels
// it at once, and a killed host takes its OCR worker along.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/call_envelope.h"
#include "core/json.h"
#include "ocr/windows_ocr_worker.h"
#include "support/line_process.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

namespace kestrova {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using testing::LineProcess;
using testing::TempDir;

// Hang guard only: how long a test waits for something that must happen.
constexpr auto kPatience = 20s;

std::string read_text(const fsys::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent's pid from /proc/<pid>/stat (the field after the state).
std::optional<pid_t> parent_of(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return std::nullopt;
  int ppid = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + end_of_name + 1, " %c %d", &state, &ppid) != 2) return std::nullopt;
  return ppid;
}

// The OCR worker that `parent` started, once it runs the worker program.
std::optional<pid_t> worker_of(pid_t parent) {
  std::error_code error;
  for (const auto& entry : fsys::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (parent_of(pid) != parent) continue;
    if (read_text(entry.path() / "cmdline").find(ocr::kWorkerSwitch) != std::string::npos) return pid;
  }
  return std::nullopt;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A recognition that cannot end by itself: the engine's language files are pipes that nobody
// writes, so the worker blocks opening them until it is killed.
class RecognitionInTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const fsys::path tessdata = profile_ / "tessdata";
    fsys::create_directories(tessdata);
    for (const char* name : {"chi_tra.traineddata", "eng.traineddata"}) {
      ASSERT_EQ(::mkfifo((tessdata / name).c_str(), 0600), 0);
    }
    auto env = testing::profile_env(profile_);
    env["TESSDATA_PREFIX"] = tessdata.string();
    host_ = std::make_unique<LineProcess>(std::vector<std::string>{KESTROVA_IPC_SHELL}, env);
  }
  void TearDown() override {
    // A worker the fault left behind is not left to block forever.
    if (worker_ && process_exists(*worker_)) {
      ::kill(*worker_, SIGKILL);
      ::waitpid(*worker_, nullptr, 0);  // when it came to this process
    }
  }

  Json answer_line() {
    auto line = host_->read_line(kPatience);
    if (!line) return Json("no answer");
    // No command of these cases answers bytes.
    auto answer = read_answer_json(*line, "ocr_recognize");
    return answer ? *answer : Json("unreadable answer");
  }
  Json call(int id, std::string_view name, const Json& args) {
    host_->send(call_message_text(Json(id), name, args));
    return answer_line();
  }

  // Saves a photo, takes its processing image and starts recognising it (call id 9); gives
  // the worker once it runs.
  void start_recognition() {
    Json folder = call(1, "get_default_picture_directory", Json::object());
    ASSERT_TRUE(folder["ok"].is_string()) << folder.dump();
    const std::string photo = folder["ok"].get<std::string>() + "/receipt.png";
    const std::string png = testing::text_png({"TOTAL 120"}, 320, 120);
    Json saved = call(2, "save_photo",
                      {{"path", photo}, {"bytes", Json::binary(std::vector<std::uint8_t>(png.begin(), png.end()))},
                       {"overwrite", false}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    const Json token = {{"receiptId", "rcpt-1"}, {"contentRevision", 1}};
    Json snapshot = call(3, "create_photo_snapshot", {{"sourcePath", photo}, {"token", token}});
    ASSERT_TRUE(snapshot["ok"].is_string()) << snapshot.dump();

    host_->send(call_message_text(Json(9), "ocr_recognize",
                                  {{"provider", "windows-media-ocr"},
                                   {"path", snapshot["ok"]},
                                   {"requestId", "job-1"},
                                   {"token", token}}));
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!(worker_ = worker_of(host_->pid())) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(worker_) << "the recognition started no worker";
  }

  TempDir profile_;
  std::unique_ptr<LineProcess> host_;
  std::optional<pid_t> worker_;
};

TEST_F(RecognitionInTheHost, TheExitRequestCancelsItAtOnceAndEndsTheWorker) {
  ASSERT_NO_FATAL_FAILURE(start_recognition());
  const auto asked = std::chrono::steady_clock::now();
  host_->close_input();

  EXPECT_EQ(answer_line(), (Json{{"id", 9}, {"error", {{"code", "OCR_CANCELLED"}, {"message", "文字辨識已取消"}}}}));
  EXPECT_EQ(host_->wait(), 0);
  std::printf("exit after the request: %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
  EXPECT_FALSE(process_exists(*worker_)) << "killed and reaped by the host";
}

TEST_F(RecognitionInTheHost, AKilledHostTakesItsWorkerAlong) {
  // The orphaned worker comes to this process, which can then see how it ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_NO_FATAL_FAILURE(start_recognition());
  ASSERT_EQ(::kill(host_->pid(), SIGKILL), 0);
  EXPECT_EQ(host_->wait(), -SIGKILL);

  int status = 0;
  pid_t ended = 0;
  auto until = std::chrono::steady_clock::now() + kPatience;
  while ((ended = ::waitpid(*worker_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, *worker_) << "the worker outlived the host";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A worker started ahead by a processing copy and waiting for its recognition, when the host
// ends: it never outlives the host, and waiting for it does not hold the exit back.
TEST(WorkerStartedAhead, EndsWithTheHost) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "host killed" : "exit request");
    TempDir profile;
    LineProcess host({KESTROVA_IPC_SHELL}, testing::profile_env(profile));
    auto call = [&](int id, std::string_view name, const Json& args) {
      host.send(call_message_text(Json(id), name, args));
      auto line = host.read_line(kPatience);
      if (!line) return Json("no answer");
      auto answer = read_answer_json(*line, name);
      return answer ? *answer : Json("unreadable answer");
    };
    // The probe says which worker the next recognition needs.
    ASSERT_EQ(call(1, "probe_ocr_provider", {{"provider", "windows-media-ocr"}, {"requestId", "probe-1"}}),
              (Json{{"id", 1}, {"ok", {{"ready", true}}}}));
    Json folder = call(2, "get_default_picture_directory", Json::object());
    ASSERT_TRUE(folder["ok"].is_string()) << folder.dump();
    const std::string photo = folder["ok"].get<std::string>() + "/receipt.png";
    const std::string png = testing::text_png({"TOTAL 120"}, 320, 120);
    ASSERT_TRUE(call(3, "save_photo",
                     {{"path", photo},
                      {"bytes", Json::binary(std::vector<std::uint8_t>(png.begin(), png.end()))},
                      {"overwrite", false}})
                    .contains("ok"));
    Json snapshot = call(4, "create_photo_snapshot",
                         {{"sourcePath", photo}, {"token", {{"receiptId", "rcpt-1"}, {"contentRevision", 1}}}});
    ASSERT_TRUE(snapshot["ok"].is_string()) << snapshot.dump();
    std::optional<pid_t> waiting;
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!(waiting = worker_of(host.pid())) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(waiting) << "the copy started no worker ahead";

    if (killed) {
      ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
      ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
      EXPECT_EQ(host.wait(), -SIGKILL);
      int status = 0;
      pid_t ended = 0;
      until = std::chrono::steady_clock::now() + kPatience;
      while ((ended = ::waitpid(*waiting, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
      ASSERT_EQ(ended, *waiting) << "the worker outlived the host";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      const auto asked = std::chrono::steady_clock::now();
      host.close_input();
      EXPECT_EQ(host.wait(), 0);
      std::printf("exit after the request with a worker waiting: %.0f ms\n",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
      EXPECT_FALSE(process_exists(*waiting)) << "killed and reaped by the host";
    }
  }
}

}  // namespace
}  // namespace kestrova
