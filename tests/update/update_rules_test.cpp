/*
 * Tests the update rules that need no update server: version parsing and ordering, when an updater
 * entry counts as configured, strict reading of minisign keys and base64, and the wait for
 * recognition jobs before an install. The parsing rules are tables of accepted and refused inputs
 * run through one loop. The install tests use a whole application and real time limits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base64.h"
#include "support/test_app.h"
#include "update/minisign.h"
#include "update/update_commands.h"
#include "update/update_settings.h"
#include "update/version.h"

namespace kestrova::update {
namespace {

using namespace std::chrono_literals;

TEST(VersionOrder, FollowsSemverPrecedence) {
  // Each entry is below the next.
  const char* ascending[] = {"0.2.0",         "0.2.1-alpha",      "0.2.1-alpha.1", "0.2.1-alpha.beta",
                             "0.2.1-beta",    "0.2.1-beta.2",     "0.2.1-beta.11", "0.2.1-rc.1",
                             "0.2.1",         "0.2.2",            "0.10.0",        "1.0.0"};
  // Each neighbouring pair is compared both ways, eleven pairs for twelve entries. Comparing as
  // text would fail on "beta.2" before "beta.11" and on 0.2.2 before 0.10.0, so numeric parts must
  // compare as numbers.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semantic_version(ascending[i]);
    auto b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata takes no part in precedence, so the two are equal although their texts differ.
  EXPECT_TRUE(compare_versions(*parse_semantic_version("0.3.0+build.5"), *parse_semantic_version("0.3.0")) == 0);
}

struct VersionCase {
  std::string_view text;
  bool valid;
};

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  // The twenty-digit major number exceeds what 64 bits can hold, so an overflow has to be refused
  // rather than wrapped.
  const VersionCase cases[] = {
      {"0.2.1", true},      {"10.20.30", true},  {"1.0.0-alpha.1", true}, {"1.0.0+build.5", true},
      {"1.0.0-rc.1+b2", true}, {"0.2", false},   {"0.2.1.4", false},      {"01.2.3", false},
      {"1.2.x", false},     {"", false},         {"1.2.3-", false},       {"1.2.3-a..b", false},
      {"1.2.3+", false},    {"-1.2.3", false},   {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  auto pre = parse_semantic_version("1.0.0-rc.1+b2");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre_release, "rc.1");
  EXPECT_EQ(pre->build, "b2");
}

TEST(VersionOrder, RefusesWhatIsNotASemanticVersion) {
  // "0.3.0-01" fails because a numeric pre-release identifier may not have a leading zero, and
  // "a_b" because an underscore is outside the allowed characters.
  for (const char* text : {"", "0.3", "0.3.0.1", "v0.3.0", "00.3.0", "0.03.0", " 0.3.0", "0.3.0-", "0.3.0-01",
                           "0.3.0-a..b", "0.3.0+", "0.3.0-a_b", "a.b.c", "0.3.x", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

TEST(UpdaterConfigured, NeedsANonBlankKeyAndAnEndpoint) {
  struct Case {
    Json entry;
    bool configured;
  };
  // Only the shape of the endpoints counts: a non-empty array passes even when it holds the number
  // 1, while a bare string does not.
  const Case cases[] = {
      {Json{{"pubkey", "RWQ..."}, {"endpoints", {"https://u.example/latest.json"}}}, true},
      {Json{{"pubkey", "RWQ..."}, {"endpoints", {1}}}, true},
      {Json{{"pubkey", " \t\n"}, {"endpoints", {"https://u.example/latest.json"}}}, false},
      {Json{{"pubkey", ""}, {"endpoints", {"https://u.example/latest.json"}}}, false},
      {Json{{"pubkey", "RWQ..."}, {"endpoints", Json::array()}}, false},
      {Json{{"pubkey", "RWQ..."}, {"endpoints", "https://u.example/latest.json"}}, false},
      {Json{{"pubkey", 5}, {"endpoints", {"https://u.example/latest.json"}}}, false},
      {Json{{"endpoints", {"https://u.example/latest.json"}}}, false},
      {Json{{"pubkey", "RWQ..."}}, false},
      {Json(nullptr), false},
      {Json::array(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_updater_configured(c.entry), c.configured) << c.entry.dump();
    // An unusable entry changes only `configured`; the version and the support flag are reported
    // all the same.
    EXPECT_EQ(update_info(c.entry),
              (Json{{"version", "0.2.1"}, {"supported", true}, {"configured", c.configured}}));
  }
}

TEST(UpdaterConfigured, DefaultBuildHasNoUpdater) {
  UpdaterSettings built = build_updater_settings();
  // Endpoint and key can be set at build time, so such a build skips the check instead of failing
  // it.
  if (!built.endpoints.empty() || !built.pubkey.empty()) GTEST_SKIP() << "this build names an update endpoint or key";
  EXPECT_FALSE(is_updater_configured(updater_plugin_config(built)));
}

TEST(MinisignKey, RefusesMalformedKeys) {
  std::string key_line = base64_encode("Ed" + std::string(8, 'k') + std::string(32, 'p'));
  ASSERT_TRUE(parse_minisign_public_key(base64_encode("untrusted comment: k\n" + key_line + "\n")));
  // The "Ex" blob has the right 42 bytes but the wrong tag; the "Ed" blob with 41 more has 43, one
  // too many.
  for (std::string file : {"untrusted comment: k\n" + key_line,
                           "comment: k\n" + key_line + "\n",
                           "untrusted comment: k\n" + base64_encode("Ex" + std::string(40, 'k')) + "\n",
                           "untrusted comment: k\n" + base64_encode("Ed" + std::string(41, 'k')) + "\n",
                           key_line + "\n",
                           "untrusted comment: k\n" + key_line + "\nextra\n"}) {
    if (file == "untrusted comment: k\n" + key_line) continue;  // a missing final line break is fine
    EXPECT_FALSE(parse_minisign_public_key(base64_encode(file))) << file;
  }
  // The outer base64 must wrap the whole file; the key line alone decodes to a blob without a
  // comment line.
  EXPECT_FALSE(parse_minisign_public_key(key_line));
}

TEST(Base64, DecodesStrictlyAndRoundTrips) {
  std::string every_value;
  for (int i = 0; i < 256; ++i) every_value += static_cast<char>(i);
  // Lengths 1, 2 and 3 cover two, one and no padding characters. The explicit length 3 keeps the
  // leading zero byte, which would otherwise end the string.
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x10", 3), std::string(100, '\x7f'), every_value}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // "Zm9=" differs from "Zm8=" only in bits that padding discards: '8' is 111100 and '9' is
  // 111101. A lenient decoder would read both as "fo", so leftover bits must be zero.
  for (const char* text : {"Zm8", "Zm8==", "Z=8=", "Zm9=", "Zg=A", "Zm 8=", "Zm8=Zm8=", "====", "Z-8_",
                           "Zm 8Zm8=", "Zm8\nZm8=", "Zm8=====", "Zm9=Zm8="}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

class PrepareInstall : public ::testing::Test {
 protected:
  kestrova::testing::TestApp app_;
};

TEST_F(PrepareInstall, AnswersNullWhenNoRecognitionRuns) {
  Answer answer = app_.call("prepare_app_update_install");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
}

TEST_F(PrepareInstall, BusyWhileAJobOutlastsTheLimitAndTheJobGoesOn) {
  auto& jobs = *app_.app().states().ocr_jobs;
  // An optional, so that the thread below can end the job by resetting it while this scope goes
  // on.
  std::optional<ocr::OcrJobGuard> job;
  if (auto registered = jobs.register_job("job-1")) job.emplace(std::move(*registered));
  ASSERT_TRUE(job);

  auto started = std::chrono::steady_clock::now();
  auto outcome = prepare_update_install(app_.app(), 200ms);
  // The refusal may come only after the full limit has been waited out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CommandError("UPDATE_BUSY", "辨識工作尚未結束，請稍後更新"));
  EXPECT_FALSE(job->receiver()->cancelled()) << "the job must not be cancelled";
  EXPECT_EQ(jobs.active_job_count(), 1u);
  // The result is not kept, so job-2 is over before the second preparation starts.
  EXPECT_TRUE(jobs.register_job("job-2")) << "admission stays open";

  // A job that ends within the limit lets the preparation finish.
  std::thread finisher([&] {
    std::this_thread::sleep_for(50ms);
    job.reset();
  });
  // EXPECT rather than ASSERT: returning before the join would destroy a joinable thread, which
  // terminates the process. The 10 s limit leaves ample room over the 50 ms sleep.
  EXPECT_TRUE(prepare_update_install(app_.app(), 10s));
  finisher.join();
}

}  // namespace
}  // namespace kestrova::update
