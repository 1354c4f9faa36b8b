#pragma once
// The headless host over a fresh profile, with the default photo folder that it grants: the
// set-up shared by the host tests that lay receipts into that folder. Every test ends with the
// host's clean exit.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/json.h"
#include "support/host_session.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

class DefaultFolderHost : public ::testing::Test {
 protected:
  using Overrides = std::map<std::string, std::string>;
  DefaultFolderHost() : host_(profile_) {}
  // The profile's environment with some variables replaced, chosen from the profile.
  explicit DefaultFolderHost(const std::function<Overrides(const TempDir&)>& overrides)
      : host_(profile_, overrides(profile_)) {}

  void SetUp() override {
    Json answer = host_.call("get_default_picture_directory");
    ASSERT_TRUE(answer["ok"].is_string()) << answer.dump();
    folder_ = answer["ok"].get<std::string>();
  }
  void TearDown() override { EXPECT_EQ(host_.finish(), 0); }

  TempDir profile_;
  HostSession host_;
  std::string folder_;
};

}  // namespace kestrova::testing
