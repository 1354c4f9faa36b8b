// The validator's building blocks; whole documents go through the table shared with the typed
// reading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receipts/sidecar_format.h"
#include "receipts/sidecar_validator.h"
#include "sidecar_samples.h"

namespace kestrova::receipts {
namespace {

// The pointer argument keeps an absent key (nullptr, refused) apart from a JSON null (accepted).
// The check goes by sign alone: -0 and -0.0 pass as zero, while -1e-300 fails however close to
// zero it is. There is no upper bound like the one for safe integers, so 18446744073709551615
// passes.
TEST(SidecarValidatorParts, NullOrNonNegativeNumber) {
  struct Case {
    const char* literal;  // nullptr: the key is absent
    bool passes;
  };
  const std::vector<Case> cases = {
      {nullptr, false}, {"null", true},  {"0", true},      {"-0", true},     {"-0.0", true},
      {"1.5", true},    {"1e300", true}, {"-1", false},    {"-1e-300", false}, {"\"1\"", false},
      {"true", false},  {"[]", false},   {"{}", false},    {"18446744073709551615", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal ? c.literal : "(absent)");
    // An absent key has no text to parse, so nullptr goes straight to the function. The parsed
    // "null" row takes the other branch and expects the opposite answer.
    if (c.literal == nullptr) {
      EXPECT_EQ(is_null_or_nonnegative_number(nullptr), c.passes);
    } else {
      Json value = Json::parse(c.literal);
      EXPECT_EQ(is_null_or_nonnegative_number(&value), c.passes);
    }
  }
}

// Accepted values run from 1 to 9007199254740991, which is 2^53 - 1; one more gives nullopt. The
// written form counts too: 7.0 is refused although it equals 7. A missing key and an unusable
// value give the same nullopt, so a caller can't tell them apart.
TEST(SidecarValidatorParts, SafePositiveInteger) {
  struct Case {
    const char* object;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {R"({"v":1})", 1},
      {R"({"v":9007199254740991})", 9007199254740991ULL},
      {R"({"v":9007199254740992})", std::nullopt},
      {R"({"v":0})", std::nullopt},
      {R"({"v":-0})", std::nullopt},
      {R"({"v":7.0})", std::nullopt},
      {R"({"v":-7})", std::nullopt},
      {R"({"v":"7"})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"w":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(read_safe_positive_integer(Json::parse(c.object), "v"), c.value);
  }
}

TEST(SidecarValidatorParts, UploadState) {
  const Json base = Json::parse(R"({"status":"pending","attempts":0,"nextAttemptAt":null,)"
                                R"("operationId":null,"uploadedAt":null,"lastErrorCode":null})");
  // The unchanged base has to pass first, otherwise the rows expecting false could succeed for a
  // reason unrelated to their change.
  ASSERT_TRUE(validate_upload_state(base));

  struct Change {
    const char* key;
    const char* literal;  // nullptr: remove the key
    bool passes;
  };
  // Keys that may hold null, such as operationId and uploadedAt, must still be present.
  // manualRequested and pauseReason work the other way: the base passes without them, but null is
  // refused once they are there.
  const std::vector<Change> changes = {
      {"status", "\"awaiting_confirmation\"", true},
      {"status", "\"Pending\"", false},
      {"status", nullptr, false},
      {"attempts", "9007199254740991", true},
      {"attempts", "9007199254740992", false},
      {"attempts", "1.0", false},
      {"manualRequested", "false", true},
      {"manualRequested", "null", false},
      {"manualRequested", "0", false},
      {"pauseReason", "\"logout\"", true},
      {"pauseReason", "\"\"", false},
      {"pauseReason", "null", false},
      {"lastErrorCode", nullptr, false},
      {"lastErrorCode", "1", false},
      {"operationId", nullptr, false},
      {"operationId", "\"r:1\"", true},
      {"uploadedAt", nullptr, false},
      {"uploadedAt", "-1", false},
      {"nextAttemptAt", "1714557600000", true},
      {"nextAttemptAt", "\"soon\"", false},
      {"requestContext", "42", true},  // not looked at
      {"somethingElse", "[]", true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(std::string(change.key) + " = " + (change.literal ? change.literal : "(absent)"));
    // A fresh copy for each row keeps changes from piling up, so a wrong answer points at the one
    // key named in the trace.
    Json state = base;
    if (change.literal == nullptr) {
      state.erase(change.key);
    } else {
      // Assignment through the key replaces a member or adds it, so the same row form also covers
      // keys the base lacks, such as pauseReason.
      state[change.key] = Json::parse(change.literal);
    }
    EXPECT_EQ(validate_upload_state(state), change.passes);
  }
  EXPECT_FALSE(validate_upload_state(Json::array()));
}

TEST(SidecarValidator, SizeCheckComesBeforeParsing) {
  // An oversized text fails with the size message even when its start would be a fine document.
  std::string text(testing::kMinimalWorkSidecar);
  // Pads the text to one byte over the limit. Trailing newlines are plain JSON white space, so
  // size is the only thing wrong with it. The subtraction relies on the sample being shorter than
  // the limit.
  text.append(kMaxSidecarBytes + 1 - text.size(), '\n');
  auto result = validate_receipt_sidecar(text);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "METADATA_CORRUPT");
  EXPECT_EQ(result.error().message, "收據資料超過 1 MiB 支援上限，原始資料已保留");
}

TEST(SidecarValidator, RetiredUploadsAreCheckedEvenWithoutWork) {
  const std::string element =
      R"({"receiptId":"r","contentRevision":1,"snapshotPath":null,"upload":{"status":"failed","attempts":1,)"
      R"("nextAttemptAt":null,"operationId":null,"uploadedAt":null,"lastErrorCode":null}})";
  // 0 is a success value here: a document without work is still valid.
  EXPECT_EQ(validate_receipt_sidecar(R"({"retiredUploads":[)" + element + "]}"), 0u);
  // The added 1 is an element that is no object, and it fails the whole document although the
  // element before it is fine.
  EXPECT_FALSE(validate_receipt_sidecar(R"({"retiredUploads":[)" + element + ",1]}").has_value());
  EXPECT_FALSE(validate_receipt_sidecar(R"({"retiredUploads":{}})").has_value());
  // Puts a context member in front of upload; its odd content doesn't affect the result.
  auto with_context = testing::replaced(element, "\"upload\"", R"("context":{"anything":[1]},"upload")");
  EXPECT_EQ(validate_receipt_sidecar(R"({"retiredUploads":[)" + with_context + "]}"), 0u);
}

}  // namespace
}  // namespace kestrova::receipts
