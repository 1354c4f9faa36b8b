// The runtime-log events of the page's shared table (tests/fixtures/runtime_log_events.json)
// against the back end's runtime_log: whatever the page's queue sends is accepted, and what
// the queue cleans away is what runtime_log would refuse. The page's units read the same table.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova {
namespace {

using testing::LogCapture;
using testing::TestApp;

Json shared_table() { return Json::parse(testing::read_file(KESTROVA_TEST_FIXTURES "/runtime_log_events.json")); }

class RuntimeLogTable : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  TestApp app_;
};

TEST_F(RuntimeLogTable, WhatThePageSendsIsAccepted) {
  Json sent = Json::array();
  for (const Json& c : shared_table()["cases"]) {
    if (c["sent"].is_null()) continue;
    Answer one = app_.call("runtime_log", {{"events", Json::array({c["sent"]})}});
    EXPECT_TRUE(one.ok) << c["name"] << ": " << one.value.dump();
    sent.push_back(c["sent"]);
  }
  ASSERT_LE(sent.size(), 64u);
  EXPECT_TRUE(app_.call("runtime_log", {{"events", sent}}).ok);
}

TEST_F(RuntimeLogTable, WhatThePageCleansAwayIsRefused) {
  for (const Json& c : shared_table()["cases"]) {
    if (!c["nativeAcceptsInput"].is_boolean()) continue;
    Answer raw = app_.call("runtime_log", {{"events", Json::array({c["input"]})}});
    EXPECT_EQ(raw.ok, c["nativeAcceptsInput"].get<bool>()) << c["name"] << ": " << raw.value.dump();
    if (!raw.ok) {
      EXPECT_EQ(raw.value.dump(), R"({"code":"INVALID_ARGUMENT","message":"診斷事件格式無效"})");
    }
  }
}

}  // namespace
}  // namespace kestrova
