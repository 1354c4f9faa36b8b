/*
 * Runs the shell program as a child process, feeds it a whole script of JSON requests, one per
 * line, on standard input, and checks the answer lines and the exit code once it has ended. Each
 * test makes its own temporary profile, so no state passes between them. Because calls may finish
 * in any order, answers are matched to requests by id, except where ids are null and the lines
 * themselves are compared.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "host/ipc_shell.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using testing::run_process;
using testing::TempDir;
using testing::profile_env;

// Answers arrive in completion order; index them by id.
std::map<int, std::string> answers_by_id(const std::string& out) {
  std::map<int, std::string> by_id;
  std::istringstream lines(out);
  std::string line;
  // Needs each line to be JSON with an integer id: a null id makes the conversion throw. The raw
  // line is kept, so comparisons also cover key order and spacing. A second answer with the same
  // id would replace the first, so this map cannot reveal duplicates.
  while (std::getline(lines, line)) {
    Json answer = Json::parse(line);
    by_id[answer["id"].get<int>()] = line;
  }
  return by_id;
}

TEST(IpcShell, AnswersAScriptedSessionAndExitsCleanlyAtEndOfInput) {
  TempDir profile;
  const std::string script =
      R"({"id":1,"cmd":"get_supported_ocr_providers","args":{}})" "\n"
      R"({"id":2,"cmd":"runtime_log","args":{"events":[{"event":"ui_error","phase":"info"}]}})" "\n"
      R"({"id":3,"cmd":"runtime_log","args":{"events":[{"event":"nope","phase":"info"}]}})" "\n"
      R"({"id":4,"cmd":"no_such_command","args":{}})" "\n"
      R"({"id":5,"cmd":"read_receipt_metadata","args":{"path":7}})" "\n"
      R"({"id":6,"cmd":"list_test_videos","args":{"diagnosticOperationId":"op-6"}})" "\n"
      R"({"id":7,"cmd":"plugin:updater|download_and_install","args":{}})" "\n"
      R"({"id":8,"cmd":"dev_log","args":{"line":"hello"}})" "\n";
  auto result = run_process({KESTROVA_IPC_SHELL}, profile_env(profile), script);
  EXPECT_EQ(result.exit_code, 0) << result.err;

  auto answers = answers_by_id(result.out);
  // Errors come in two shapes: call 3 reaches its command and gets an object with code and
  // message, while calls 4, 5 and 7 are refused over permission or argument type and get a plain
  // string.
  const std::map<int, std::string> expected = {
      {1, R"({"id":1,"ok":["windows-media-ocr","windows-media-ocr-english","none"]})"},
      {2, R"({"id":2,"ok":null})"},
      {3, R"({"id":3,"error":{"code":"INVALID_ARGUMENT","message":"診斷事件格式無效"}})"},
      {4, R"({"id":4,"error":"command no_such_command not allowed by the permission set"})"},
      {5, R"({"id":5,"error":"invalid args `path` for command `read_receipt_metadata`: invalid type: number, expected a string"})"},
      {6, R"({"id":6,"ok":[]})"},
      {7, R"({"id":7,"error":"command plugin:updater|download_and_install not allowed by the permission set"})"},
      {8, R"({"id":8,"ok":null})"},
  };
  // Map equality also fails on a missing or an extra id.
  EXPECT_EQ(answers, expected);
}

TEST(IpcShell, MalformedRequestLinesAreAnsweredNotFatal) {
  TempDir profile;
  // The first line has no id to echo, so its answer carries null; the second is an object whose id
  // can still be returned. That null is why the output is searched as text rather than indexed by
  // id.
  auto result = run_process({KESTROVA_IPC_SHELL}, profile_env(profile),
                            "not json\n{\"id\":2}\n{\"id\":3,\"cmd\":\"dev_log\",\"args\":{\"line\":\"\"}}\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find(R"({"id":null,"error":"invalid command call: the message is not a JSON object"})"),
            std::string::npos);
  EXPECT_NE(result.out.find(R"({"id":2,"error":"invalid command call: no command name"})"), std::string::npos);
  EXPECT_NE(result.out.find(R"({"id":3,"ok":null})"), std::string::npos);
}

TEST(IpcShell, HostileLinesAreAnsweredAndServingGoesOn) {
  TempDir profile;
  // 100,000 levels against a limit of 128, enough to exhaust the stack of a reader that recurses
  // without a bound.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string deep_id = R"({"id":)" + deep + R"(,"cmd":"dev_log","args":{"line":""}})";
  // Here the id stands before the nesting, yet the expected answer still has a null id: the
  // message is refused as a whole.
  const std::string deep_args = R"({"id":3,"cmd":"dev_log","args":{"line":)" + deep + "}}";
  // One byte over the limit: 100663297 spaces where 100663296 are allowed.
  const std::string too_long = std::string(kestrova::host::kMaxRequestLineBytes + 1, ' ');
  const std::string script = deep_id + "\n" +
                             R"({"id":2,"cmd":"dev_log","args":{"line":""}})" "\n" +
                             deep_args + "\n" +
                             R"({"id":4,"cmd":"get_supported_ocr_providers","args":[1,2]})" "\n" +
                             R"({"id":5,"id":6,"cmd":"dev_log","args":{"line":""}})" "\n" +
                             too_long + "\n" +
                             R"({"id":7,"cmd":"dev_log","args":{"line":""}})" "\n";
  auto result = run_process({KESTROVA_IPC_SHELL}, profile_env(profile), script);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  // Compared by position, since four of the seven answers share the null id. The valid calls in
  // between show that reading resumes at the next line after each refusal.
  const std::vector<std::string> expected = {
      R"({"id":null,"error":"invalid command call: nesting deeper than 128"})",
      R"({"id":2,"ok":null})",
      R"({"id":null,"error":"invalid command call: nesting deeper than 128"})",
      R"({"id":4,"error":"invalid args for command get_supported_ocr_providers: expected an object"})",
      R"({"id":null,"error":"invalid command call: repeated key \"id\""})",
      R"({"id":null,"error":"request line longer than 100663296 bytes"})",
      R"({"id":7,"ok":null})",
  };
  EXPECT_EQ(answers, expected);
}

TEST(IpcShell, ManyConcurrentCallsAreEachAnsweredOnceOnALineOfItsOwn) {
  TempDir profile;
  const std::vector<std::string> calls = {
      R"("cmd":"dev_log","args":{"line":"x"})",
      R"("cmd":"get_supported_ocr_providers","args":{})",
      R"("cmd":"list_test_videos","args":{})",
      R"("cmd":"read_receipt_metadata","args":{"path":7})",
      R"("cmd":"read_receipt_metadata","args":{"path":"/nowhere/a.jpg"})",
      R"("cmd":"runtime_log","args":{"events":[{"event":"ui_error","phase":"info"}]})",
  };
  constexpr int kCalls = 300;
  std::string script;
  // The entries lack braces and id, which are added here. Call 7 takes entry 7 % 6 = 1, and 300
  // calls use each of the six entries 50 times.
  for (int i = 0; i < kCalls; ++i) script += R"({"id":)" + std::to_string(i) + "," + calls[i % calls.size()] + "}\n";
  auto result = run_process({KESTROVA_IPC_SHELL}, profile_env(profile), script);
  EXPECT_EQ(result.exit_code, 0) << result.err;

  std::map<int, int> answered;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // Two answers mixed on one line would not parse; without exceptions that gives a discarded
    // value, so the assertion fails and prints the line.
    Json answer = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(answer.is_object() && answer["id"].is_number_integer()) << line;
    // The id plus one other member, so an answer cannot carry both a result and an error.
    ASSERT_EQ(answer.size(), 2u) << line;
    ++answered[answer["id"].get<int>()];
  }
  ASSERT_EQ(answered.size(), static_cast<std::size_t>(kCalls));
  for (const auto& [id, count] : answered) EXPECT_EQ(count, 1) << "call " << id;
}

}  // namespace
}  // namespace kestrova
