// Two hosts started at the same instant on one profile: each protects the log folder while the
// other writes its session files into it, and neither may give up its start for that.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "support/host_session.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using testing::HostSession;
using testing::TempDir;

TEST(ConcurrentStarts, TwoHostsStartedTogetherOnOneProfileBothServe) {
  const Json providers = {"windows-media-ocr", "windows-media-ocr-english", "none"};
  for (int pair = 0; pair < 24; ++pair) {
    SCOPED_TRACE(pair);
    TempDir profile;
    HostSession first(profile);
    HostSession second(profile);
    EXPECT_EQ(first.call("get_supported_ocr_providers")["ok"], providers);
    EXPECT_EQ(second.call("get_supported_ocr_providers")["ok"], providers);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);
  }
}

}  // namespace
}  // namespace kestrova
