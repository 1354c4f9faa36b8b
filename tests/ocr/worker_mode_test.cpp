// The platform worker mode as a process: the headless host started with the worker switches,
// an image on its standard input, exactly one JSON reply on its standard output.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_strict.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

namespace kestrova::ocr {
namespace {

using kestrova::testing::png_header_only;
using kestrova::testing::run_process;
using kestrova::testing::TempDir;
using kestrova::testing::text_png;

// The missing-language test links chi_tra from here, so that folder holds one language and lacks
// the other. Creating a symbolic link does not check its target: if the data lives elsewhere, the
// link dangles and the folder is no longer a partial set.
const std::filesystem::path kSystemTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// The raw output is kept beside the parsed reply because parsing drops what some tests check, such
// as spacing and a trailing line end.
struct WorkerRun {
  int exit_code;
  Json reply;
  std::string raw;
};

WorkerRun run_worker(const std::vector<std::string>& switches, const std::string& input,
                     const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {KESTROVA_IPC_SHELL, "--windows-ocr-worker"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  // One engine thread, as the application's parent side sets it: a busy machine makes the
  // engine's thread pool spin for minutes.
  auto with_env = env;
  // emplace leaves an existing key alone, so a test that passes its own OMP_THREAD_LIMIT keeps it.
  with_env.emplace("OMP_THREAD_LIMIT", "1");
  auto result = run_process(argv, with_env, input);
  auto reply = parse_json_strict(result.out);
  // Output that is not strict JSON becomes a JSON string. It can equal none of the expected
  // objects, so the comparison fails and the raw text shows what was really written.
  return {result.exit_code, reply ? *reply : Json("<not json>"), result.out};
}

Json error_reply(const std::string& code, const std::string& message) {
  return Json{{"error", Json{{"code", code}, {"message", message}}}};
}

TEST(WorkerMode, ProbeAnswersReadyForBothEngines) {
  for (auto switches : {std::vector<std::string>{"--probe"}, std::vector<std::string>{"--english", "--probe"}}) {
    WorkerRun run = run_worker(switches, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.raw, R"({"ready":true})") << "one compact reply, no line ending";
  }
}

// Each refusal is compared as a whole object, so an extra member or a changed message fails as
// well as a wrong code.
TEST(WorkerMode, RefusedInputsGetTheirErrorReplies) {
  struct Case {
    const char* name;
    std::string input;
    Json reply;
  };
  const Json size_error = error_reply("OCR_INVALID_RESULT", "辨識影像尺寸超出支援範圍");
  const Json undecodable = error_reply("OCR_UNAVAILABLE", "無法解碼圖片");
  // 16385 is one over the width limit. 16384 x 1954 is 32,014,336 pixels, over the limit, while
  // 16384 x 1953 is 31,997,952 and fits; that header-only file therefore gets as far as the decode
  // and fails there with the other error.
  const std::vector<Case> cases = {
      {"empty input", "", error_reply("OCR_INVALID_RESULT", "文字辨識回應格式無效")},
      {"bytes that are no image", "%PDF-1.7 this is not an image", undecodable},
      // The header alone decides: a full decode of these would fail as undecodable instead.
      {"wider than 16384", png_header_only(16385, 1), size_error},
      {"more than 32,000,000 pixels", png_header_only(16384, 1954), size_error},
      {"largest accepted size passes the header check", png_header_only(16384, 1953), undecodable},
      {"zero height", png_header_only(10, 0), undecodable},
  };
  for (const auto& c : cases) {
    WorkerRun run = run_worker({}, c.input);
    // A refusal is still exit code 0: the error travels in the reply, not in the process status.
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.reply, c.reply) << c.name << ": " << run.raw;
  }
}

TEST(WorkerMode, InputOverTheLimitIsRefusedUnread) {
  // One byte more than 64 MiB (67,108,864). The expected error is the one for empty input; bytes
  // of 'x' that reached the decoder would be reported as an undecodable image instead.
  std::string input(67108865, 'x');
  WorkerRun run = run_worker({"--english"}, input);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.reply, error_reply("OCR_INVALID_RESULT", "文字辨識回應格式無效"));
}

TEST(WorkerMode, RecognisesPrintedEnglishText) {
  std::string image = text_png({"Invoice AB12345678", "Total 1234"}, 800, 400);
  for (bool english : {true, false}) {
    WorkerRun run = run_worker(english ? std::vector<std::string>{"--english"} : std::vector<std::string>{}, image);
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_TRUE(run.reply.is_object()) << run.raw;
    ASSERT_TRUE(run.reply.contains("text")) << run.raw;
    std::string text = run.reply["text"];
    EXPECT_NE(text.find("Invoice"), std::string::npos) << text;
    EXPECT_NE(text.find("AB12345678"), std::string::npos) << text;
    EXPECT_NE(text.find("Total"), std::string::npos) << text;
    EXPECT_NE(text.find("1234"), std::string::npos) << text;
    EXPECT_EQ(run.reply["confidence"], 0.8);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test:
    // confidence has to come before text.
    EXPECT_EQ(run.raw.rfind(R"({"confidence":0.8,"text":)", 0), 0u) << "members in order: " << run.raw;
    EXPECT_NE(text.back(), '\n') << "trimmed";
  }
}

TEST(WorkerMode, BlankImageGivesEmptyTextAndZeroConfidence) {
  WorkerRun run = run_worker({"--english"}, text_png({}, 200, 100));
  EXPECT_EQ(run.reply, (Json{{"confidence", 0.0}, {"text", ""}})) << run.raw;
}

TEST(WorkerMode, MissingLanguageDataIsReportedWithoutFallback) {
  TempDir chinese_only;
  std::filesystem::create_symlink(kSystemTessdata / "chi_tra.traineddata", chinese_only / "chi_tra.traineddata");
  TempDir empty;
  std::string image = text_png({"HELLO"}, 300, 100);

  struct Case {
    const char* name;
    std::filesystem::path tessdata;
    std::vector<std::string> switches;
    Json reply;
    // An empty string is not the same as no value: "" really sends empty input, while nullopt lets
    // the loop choose the image, or nothing for a probe.
    std::optional<std::string> input = std::nullopt;  // the image above by default
  };
  const Json english_missing =
      error_reply("OCR_UNAVAILABLE", "未安裝英文 OCR 語言包，請安裝 tesseract-ocr-eng 套件；不會回退中文辨識");
  const std::vector<Case> cases = {
      {"English probe, Chinese data only", chinese_only.path(), {"--english", "--probe"}, english_missing},
      {"English recognition, Chinese data only", chinese_only.path(), {"--english"}, english_missing},
      {"default probe, a partial set", chinese_only.path(), {"--probe"},
       error_reply("OCR_UNAVAILABLE", "無法建立 Tesseract OCR 引擎")},
      {"default probe, no data", empty.path(), {"--probe"}, error_reply("OCR_UNAVAILABLE", "無法建立 Tesseract OCR 引擎")},
      // The engine loads while the image is read: the image's own errors still come first.
      {"empty input, no data", empty.path(), {}, error_reply("OCR_INVALID_RESULT", "文字辨識回應格式無效"), ""},
      {"bytes that are no image, no data", empty.path(), {}, error_reply("OCR_UNAVAILABLE", "無法解碼圖片"), "%PDF-1.7"},
      {"too large an image, Chinese data only", chinese_only.path(), {"--english"},
       error_reply("OCR_INVALID_RESULT", "辨識影像尺寸超出支援範圍"), png_header_only(16385, 1)},
  };
  for (const auto& c : cases) {
    // The last switch is looked at only when the case has no input of its own. A case with no
    // switches must therefore set input, or back() would be called on an empty vector; and --probe
    // has to stand last to be recognised.
    WorkerRun run = run_worker(c.switches, c.input ? *c.input : c.switches.back() == "--probe" ? "" : image,
                               {{"TESSDATA_PREFIX", c.tessdata.string() + "/"}});
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.reply, c.reply) << c.name << ": " << run.raw;
  }
}

TEST(WorkerMode, WithoutTheSwitchTheProgramStartsNormally) {
  // The headless host reads commands; end of input is an orderly exit.
  TempDir home;
  // Calls run_process directly because run_worker would add the worker switch. These are the
  // switches that make a worker answer ready, so the absence of that word shows they do not select
  // the worker mode by themselves.
  auto result = run_process({KESTROVA_IPC_SHELL, "--english", "--probe"},
                            {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "d").string()},
                             {"XDG_STATE_HOME", (home / "s").string()}, {"XDG_RUNTIME_DIR", (home / "r").string()}},
                            "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.find("ready"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::ocr
