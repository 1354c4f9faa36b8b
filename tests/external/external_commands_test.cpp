/*
 * Calls the app's commands by name through TestApp and compares the answers with exact records.
 * The URL tests install fake gio and xdg-open programs and read back which of them ran and with
 * what arguments, so both the answer and the launch are checked. A failed open carries a code and
 * a message, while a successful one answers null.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_programs.h"
#include "support/test_app.h"
#include "update/update_settings.h"

namespace kestrova {
namespace {

using testing::FakePrograms;
using testing::TestApp;

Json error_record(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

TEST(RuntimeCapabilities, AnswersTheFixedRecordInOrder) {
  TestApp app;
  for (int i = 0; i < 2; ++i) {
    Answer answer = app.call("get_runtime_capabilities");
    ASSERT_TRUE(answer.ok);
    // Comparing the dumped text pins the order of the keys as well as their values, and the second
    // pass shows that asking once does not change the record.
    EXPECT_EQ(answer.value.dump(),
              R"({"protocolVersion":1,"kind":"native","chooseDirectory":true,"revealFile":true,)"
              R"("ocrProviders":"native","uploadTransport":"native-command","receiptMetadataPaging":"snapshot-v1"})");
  }
}

class OpenExternalUrl : public ::testing::Test {
 protected:
  TestApp app_;
  FakePrograms fakes_;
};

TEST_F(OpenExternalUrl, RefusedUrlsStartNoProgram) {
  fakes_.add("gio");
  fakes_.add("xdg-open");
  for (const char* url : {"http://example.com/", "https://example.com/?q=1", "https://example.com/#x",
                          "https://user@example.com/", "https://user:pw@example.com/", "not a url"}) {
    Answer answer = app_.call("open_external_url", {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.value, error_record("INVALID_ARGUMENT", "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段")) << url;
  }
  // Both helpers were installed, so an empty list means the refusal came before any launch.
  EXPECT_TRUE(fakes_.calls().empty());
}

TEST_F(OpenExternalUrl, OpensTheTrimmedNormalisedUrlWithGio) {
  fakes_.add("gio");
  fakes_.add("xdg-open");
  // Left open without close-on-exec: the helper must still not receive it.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // dup2 clears close-on-exec on the new descriptor, so 77 would survive an exec unless the
  // launcher deals with it.
  ASSERT_EQ(::dup2(fd, 77), 77);
  ::close(fd);

  Answer answer = app_.call("open_external_url", {{"url", "  HTTPS://Docs.Example.COM:443/a/../help  "}});
  ::close(77);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  auto calls = fakes_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "gio");
  // Surrounding spaces go, scheme and host become lower case, the default port 443 is dropped and
  // /a/../help collapses to /help.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"open", "https://docs.example.com/help"}));
  EXPECT_FALSE(calls[0].saw_fd_77);
}

TEST_F(OpenExternalUrl, FallsBackToXdgOpenOnlyWhenGioIsMissing) {
  fakes_.add("xdg-open");
  ASSERT_TRUE(app_.call("open_external_url", {{"url", "https://example.com"}}).ok);
  auto calls = fakes_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "xdg-open");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"https://example.com/"}));
}

TEST_F(OpenExternalUrl, HandlerFailureIsOpenUrlFailed) {
  struct Case {
    const char* name;
    int gio;       // -1: not installed
    int xdg_open;  // -1: not installed
  };
  // In the first case gio exits with 4 while xdg-open would succeed, and the call still fails:
  // xdg-open stands in for a missing gio, not for a failing one.
  for (Case c : {Case{"gio fails", 4, 0}, Case{"nothing installed", -1, -1}, Case{"xdg-open fails", -1, 3}}) {
    fakes_.remove("gio");
    fakes_.remove("xdg-open");
    if (c.gio >= 0) fakes_.add("gio", c.gio);
    if (c.xdg_open >= 0) fakes_.add("xdg-open", c.xdg_open);
    Answer answer = app_.call("open_external_url", {{"url", "https://example.com"}});
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, error_record("OPEN_URL_FAILED", "無法開啟外部網址")) << c.name;
  }
}

TEST(AppUpdateInfo, ReportsTheUnconfiguredDefaultBuild) {
  update::UpdaterSettings built = update::build_updater_settings();
  // GTEST_SKIP returns here, because the record expected below fits only a build without endpoint
  // and key.
  if (!built.endpoints.empty() || !built.pubkey.empty()) GTEST_SKIP() << "this build names an update endpoint or key";
  TestApp app;
  Answer answer = app.call("get_app_update_info");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.dump(), R"({"version":"0.2.1","supported":true,"configured":false})");
}

}  // namespace
}  // namespace kestrova
