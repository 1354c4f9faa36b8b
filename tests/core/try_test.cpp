/*
 * Shows how map_error and TRY carry a lower-level failure up as another error type. low_step and
 * low_status produce the failures, Mapper translates them and counts its calls, and the mapped
 * functions chain the steps as a command would. The counter proves that translation happens once
 * per failure and not at all on success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/command_error.h"
#include "core/try.h"

namespace kestrova {
namespace {

// A lower-level failure and its translation, as a folder's own error meets a command's.
struct LowError {
  int number;
};

struct Mapper {
  // A pointer to the test's counter, so that copies of the mapper still count in one place.
  int* calls;
  CommandError operator()(const LowError& e) const {
    ++*calls;
    return CommandError("LOW_" + std::to_string(e.number), "mapped");
  }
};

std::expected<std::unique_ptr<int>, LowError> low_step(bool ok) {
  if (!ok) return std::unexpected(LowError{7});
  return std::make_unique<int>(42);
}

std::expected<void, LowError> low_status(bool ok) {
  if (!ok) return std::unexpected(LowError{9});
  return {};
}

// The value through TRY(map_error(...)), then a step after it, which a forward must skip.
Result<int> mapped_chain(bool ok, int& calls, bool& went_on) {
  // On failure TRY returns the mapped error from this function, so went_on stays false; on success
  // it yields the unique_ptr itself.
  auto value = TRY(map_error(low_step(ok), Mapper{&calls}));
  TRY(map_error(low_status(true), Mapper{&calls}));
  went_on = true;
  return *value;
}

Result<void> mapped_status(bool ok, int& calls) {
  TRY(map_error(low_status(ok), Mapper{&calls}));
  return {};
}

TEST(MapError, ValuePassesUntouchedAndMapperIsNotCalled) {
  int calls = 0;
  auto result = map_error(low_step(true), Mapper{&calls});
  ASSERT_TRUE(result.has_value());
  ASSERT_NE(*result, nullptr);  // a move-only value is moved through, not copied
  EXPECT_EQ(**result, 42);
  EXPECT_EQ(calls, 0);

  auto status = map_error(low_status(true), Mapper{&calls});
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(calls, 0);
}

TEST(MapError, ErrorIsMappedOnceIntoTheNewType) {
  int calls = 0;
  auto result = map_error(low_step(false), Mapper{&calls});
  // Only the error type changes; the value type stays the move-only pointer.
  static_assert(std::is_same_v<decltype(result), Result<std::unique_ptr<int>>>);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CommandError("LOW_7", "mapped"));
  EXPECT_EQ(calls, 1);

  // A mapper may return any type, not just CommandError: here 9 becomes the int 90.
  auto status = map_error(low_status(false), [](LowError e) { return e.number * 10; });
  static_assert(std::is_same_v<decltype(status), std::expected<void, int>>);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), 90);
}

TEST(MapError, TryForwardsTheMappedErrorAndStopsTheChain) {
  struct Case {
    bool ok;
    bool expect_value;
    int expect_calls;
  };
  // Success runs to the end with no mapper call; failure stops at the first step after one call.
  for (const Case& c : {Case{true, true, 0}, Case{false, false, 1}}) {
    int calls = 0;
    bool went_on = false;
    auto result = mapped_chain(c.ok, calls, went_on);
    EXPECT_EQ(result.has_value(), c.expect_value) << c.ok;
    EXPECT_EQ(went_on, c.expect_value) << c.ok;
    EXPECT_EQ(calls, c.expect_calls) << c.ok;
    if (c.expect_value) {
      EXPECT_EQ(*result, 42);
    } else {
      EXPECT_EQ(result.error().code, "LOW_7");
    }
  }

  int calls = 0;
  auto status = mapped_status(false, calls);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code, "LOW_9");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(mapped_status(true, calls).has_value());
  // Still 1 from the failure above, since the successful call maps nothing.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kestrova
