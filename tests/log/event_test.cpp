/*
 * Checks how a log record is built and which records count as valid. Most tests are tables: each
 * row changes one fresh, valid record and states whether it should still pass, so a failure points
 * at a single rule. The tables cover the event and phase words, the parts tied to an event word,
 * identifiers, error codes, durations and metrics. The last tests call the validation helpers and
 * the metrics map directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "log/event.h"
#include "sample_records.h"

namespace kestrova::log {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a check that merely asked whether a value is below zero
// would let it through. The NaN rows guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of a validity table. A std::function is used so that plain lambdas and those capturing a
// local of the test fit the same list; captured locals stay alive because the table is run before
// the test returns.
struct EventCase {
  std::string name;
  std::function<void(Event&)> change;
  bool valid;
};

// Each case starts from Event("ipc", "start"), which is valid on its own.
void expect_cases(const std::vector<EventCase>& cases) {
  for (const auto& c : cases) {
    // Built anew for each row, so no change leaks into the next. A row that needs another event
    // word must set it itself.
    Event event("ipc", "start");
    c.change(event);
    EXPECT_EQ(event.is_valid(), c.valid) << c.name;
  }
}

// The constructor takes the two words and leaves every optional unset, with detail false.
TEST(EventBuilder, NewHoldsWordsAndNothingElse) {
  Event event("ipc", "start");
  EXPECT_EQ(event.event, "ipc");
  EXPECT_EQ(event.phase, "start");
  EXPECT_FALSE(event.detail);
  EXPECT_EQ(event, Event("ipc", "start"));
  // Each optional converts to whether it holds a value, not to the value itself, so even an empty
  // string or a zero duration would count as set here.
  EXPECT_FALSE(event.stage || event.operationId || event.errorCode || event.durationMs || event.queueDepth ||
               event.reason || event.trigger || event.metrics || event.ocr || event.classification || event.upload);
}

// The builder calls can be chained, and a later call overwrites the earlier value instead of
// joining to it or being ignored.
TEST(EventBuilder, StageAndErrorCodeReplaceEarlierValues) {
  Event event = Event("ipc", "failure")
                    .with_stage("first")
                    .with_stage("save_photo")
                    .with_error_code("A")
                    .with_error_code("STORAGE_UNAVAILABLE");
  EXPECT_EQ(event.stage, "save_photo");
  EXPECT_EQ(event.errorCode, "STORAGE_UNAVAILABLE");
}

// Words are matched whole and by exact case. The row with a trailing byte passes a length of 4
// because a std::string made from a plain literal would stop at the zero byte and equal "ipc",
// which is valid.
TEST(EventValidity, EventAndPhaseWords) {
  expect_cases({
      {"plain record", [](Event&) {}, true},
      {"every event word is known", [](Event& e) { e.event = "crop_worker"; }, true},
      {"first event word", [](Event& e) { e.event = "framing"; }, true},
      {"event word in upper case", [](Event& e) { e.event = "IPC"; }, false},
      {"unknown event word", [](Event& e) { e.event = "network"; }, false},
      {"empty event word", [](Event& e) { e.event = ""; }, false},
      {"event word with trailing byte", [](Event& e) { e.event = std::string("ipc\0", 4); }, false},
      {"last phase word", [](Event& e) { e.phase = "slow"; }, true},
      {"unknown phase word", [](Event& e) { e.phase = "begin"; }, false},
      {"phase word in upper case", [](Event& e) { e.phase = "Start"; }, false},
  });
}

// Pins the accepted vocabulary, 27 event words and 9 phase words. Each list is tried against one
// fixed partner, info or ipc, since the two words are checked independently here. Removing or
// renaming a word in the code fails this test; a new word has to be added here to be covered.
TEST(EventValidity, AllTableWordsAccepted) {
  for (const char* word :
       {"framing",  "auto_capture", "settings",        "application", "bootstrap",         "startup",       "ipc",
        "camera",   "capture",      "metadata_commit", "ocr",         "classification",    "upload",        "recovery",
        "preview",  "stale_result", "ui_interaction",  "ui_error",    "promise_rejection", "csp_violation", "heartbeat",
        "shutdown", "log_queue",    "paddle",          "http",        "test_video",        "crop_worker"}) {
    // No part is attached, so this also shows that ocr, classification and upload records are
    // valid without one.
    EXPECT_TRUE(Event(word, "info").is_valid()) << word;
  }
  for (const char* word :
       {"start", "success", "failure", "timeout", "info", "stalled", "recovered", "dropped", "slow"}) {
    EXPECT_TRUE(Event("ipc", word).is_valid()) << word;
  }
}

// A part is optional, but when present it must sit under the event word of the same name. Having
// the right part does not excuse a second one: an ocr record with ocr and upload parts is refused.
// A part that is invalid in itself makes the whole record invalid.
TEST(EventValidity, PartsOnlyUnderTheirOwnWord) {
  expect_cases({
      {"ocr record without part", [](Event& e) { e.event = "ocr"; }, true},
      {"ocr part on ocr record",
       [](Event& e) {
         e.event = "ocr";
         e.ocr = test::sample_ocr();
       },
       true},
      {"ocr part on classification record",
       [](Event& e) {
         e.event = "classification";
         e.ocr = test::sample_ocr();
       },
       false},
      {"ocr record with ocr and classification parts",
       [](Event& e) {
         e.event = "ocr";
         e.ocr = test::sample_ocr();
         e.classification = test::sample_classification();
       },
       false},
      {"invalid ocr part",
       [](Event& e) {
         e.event = "ocr";
         e.ocr = test::sample_ocr();
         // The sample is valid as it stands, so changing this one field isolates the category
         // check.
         e.ocr->category = "other";
       },
       false},
      {"classification part on classification record",
       [](Event& e) {
         e.event = "classification";
         e.classification = test::sample_classification();
       },
       true},
      {"classification part on ipc record", [](Event& e) { e.classification = test::sample_classification(); }, false},
      {"invalid classification part",
       [](Event& e) {
         e.event = "classification";
         e.classification = test::sample_classification();
         // A classification needs at least one condition; an empty list is refused.
         e.classification->conditions.clear();
       },
       false},
      {"upload part on upload record",
       [](Event& e) {
         e.event = "upload";
         e.upload = test::sample_upload();
       },
       true},
      {"upload part on ocr record",
       [](Event& e) {
         e.event = "ocr";
         e.upload = test::sample_upload();
       },
       false},
      {"ocr record with ocr and upload parts",
       [](Event& e) {
         e.event = "ocr";
         e.ocr = test::sample_ocr();
         e.upload = test::sample_upload();
       },
       false},
      {"invalid upload part",
       [](Event& e) {
         e.event = "upload";
         e.upload = test::sample_upload();
         // The file name must be a bare name, so one with a directory in front is refused.
         e.upload->fileName = "dir/x.jpg";
       },
       false},
  });
}

// The stage, operation id and reason share these rules: 1 to 96 bytes, made of ASCII letters,
// digits and the marks _ . : and -. The key prefix is refused wherever it stands, not just at the
// start, which keeps key-like text out of the log. The match is exact, so upper case or an
// underscore in place of the hyphen passes.
TEST(EventValidity, Identifiers) {
  // Copied into a std::string so the rows can join it to literals with +. Using the constant keeps
  // the refused rows right if the prefix changes.
  const std::string key_prefix(kUploadKeyPrefix);
  expect_cases({
      {"stage of 96 bytes", [](Event& e) { e.stage = std::string(96, 'a'); }, true},
      {"stage of 97 bytes", [](Event& e) { e.stage = std::string(97, 'a'); }, false},
      {"empty stage", [](Event& e) { e.stage = ""; }, false},
      {"stage with every allowed kind of byte", [](Event& e) { e.stage = "save_photo.v2:retry-1"; }, true},
      {"stage with slash", [](Event& e) { e.stage = "a/b"; }, false},
      {"stage with space", [](Event& e) { e.stage = "a b"; }, false},
      {"stage with non-ASCII", [](Event& e) { e.stage = "caf\xc3\xa9"; }, false},
      {"stage starting with key prefix", [&](Event& e) { e.stage = key_prefix + "abc"; }, false},
      {"stage with key prefix inside", [&](Event& e) { e.stage = "x" + key_prefix + "y"; }, false},
      {"stage ending with key prefix", [&](Event& e) { e.stage = "value_" + key_prefix; }, false},
      {"key prefix in upper case", [](Event& e) { e.stage = "SK-abc"; }, true},
      {"key prefix letters then underscore", [](Event& e) { e.stage = "sk_abc"; }, true},
      {"operation id with key prefix", [&](Event& e) { e.operationId = key_prefix + "1"; }, false},
      {"operation id of 97 bytes", [](Event& e) { e.operationId = std::string(97, '1'); }, false},
      {"plain operation id", [](Event& e) { e.operationId = "op-1700000000000-ab12"; }, true},
      {"reason with key prefix", [&](Event& e) { e.reason = key_prefix + "1"; }, false},
      {"empty reason", [](Event& e) { e.reason = ""; }, false},
      {"plain reason", [](Event& e) { e.reason = "queue_wait"; }, true},
  });
}

// Error codes are stricter than identifiers: upper-case letters and underscores, no digits, at
// most 64 bytes. The trigger must be one of three exact words. A duration must be finite and not
// below zero; -0.0 passes because it compares equal to 0.0. Queue depth and detail have no rule of
// their own.
TEST(EventValidity, ErrorCodeTriggerAndDuration) {
  // The smallest positive double, below the smallest normal one that min() would give. Its
  // negative must fail, which shows that the check against zero has no tolerance.
  const double smallest_subnormal = std::numeric_limits<double>::denorm_min();
  expect_cases({
      {"error code STORAGE_UNAVAILABLE", [](Event& e) { e.errorCode = "STORAGE_UNAVAILABLE"; }, true},
      {"error code UNKNOWN", [](Event& e) { e.errorCode = "UNKNOWN"; }, true},
      {"error code with digit", [](Event& e) { e.errorCode = "ERROR_1"; }, false},
      {"error code with lower case", [](Event& e) { e.errorCode = "Error"; }, false},
      {"error code with hyphen", [](Event& e) { e.errorCode = "A-B"; }, false},
      {"empty error code", [](Event& e) { e.errorCode = ""; }, false},
      {"error code of 64 letters", [](Event& e) { e.errorCode = std::string(64, 'A'); }, true},
      {"error code of 65 letters", [](Event& e) { e.errorCode = std::string(65, 'A'); }, false},
      {"trigger manual", [](Event& e) { e.trigger = "manual"; }, true},
      {"trigger repair", [](Event& e) { e.trigger = "repair"; }, true},
      {"trigger automatic", [](Event& e) { e.trigger = "automatic"; }, true},
      {"trigger Manual", [](Event& e) { e.trigger = "Manual"; }, false},
      {"empty trigger", [](Event& e) { e.trigger = ""; }, false},
      {"duration 0", [](Event& e) { e.durationMs = 0.0; }, true},
      {"duration -0", [](Event& e) { e.durationMs = -0.0; }, true},
      {"duration smallest subnormal", [&](Event& e) { e.durationMs = smallest_subnormal; }, true},
      {"duration 12.5", [](Event& e) { e.durationMs = 12.5; }, true},
      {"duration -1", [](Event& e) { e.durationMs = -1.0; }, false},
      {"duration negative subnormal", [&](Event& e) { e.durationMs = -smallest_subnormal; }, false},
      {"duration infinity", [](Event& e) { e.durationMs = kInf; }, false},
      {"duration NaN", [](Event& e) { e.durationMs = kNaN; }, false},
      {"queue depth not checked", [](Event& e) { e.queueDepth = std::numeric_limits<std::uint64_t>::max(); }, true},
      {"detail not checked", [](Event& e) { e.detail = true; }, true},
  });
}

// Names must come from a fixed list and match in case, and values must be finite and not negative.
// An empty map is valid, just like an absent one.
TEST(EventValidity, Metrics) {
  expect_cases({
      {"empty metrics", [](Event& e) { e.metrics = Metrics{}; }, true},
      {"queueWaitMs 0",
       [](Event& e) {
         e.metrics = Metrics{{"queueWaitMs", 0.0}};
       },
       true},
      {"queueWaitMs -0",
       [](Event& e) {
         e.metrics = Metrics{{"queueWaitMs", -0.0}};
       },
       true},
      {"unknown name",
       [](Event& e) {
         e.metrics = Metrics{{"queueWait", 1.0}};
       },
       false},
      {"name in other case",
       [](Event& e) {
         e.metrics = Metrics{{"QueueWaitMs", 1.0}};
       },
       false},
      {"negative value",
       [](Event& e) {
         e.metrics = Metrics{{"elapsedMs", -1.0}};
       },
       false},
      {"infinite value",
       [](Event& e) {
         e.metrics = Metrics{{"elapsedMs", kInf}};
       },
       false},
      {"NaN value",
       [](Event& e) {
         e.metrics = Metrics{{"lagMs", kNaN}};
       },
       false},
      {"confidence 1.0",
       [](Event& e) {
         e.metrics = Metrics{{"confidence", 1.0}};
       },
       true},
      {"confidence 1.5",
       [](Event& e) {
         // Confidence has an upper bound that 1.0 still meets and 1.5 exceeds.
         e.metrics = Metrics{{"confidence", 1.5}};
       },
       false},
      {"similarity 7.0",
       [](Event& e) {
         // The bound on confidence does not carry over to similarity, for which 7.0 is accepted.
         e.metrics = Metrics{{"similarity", 7.0}};
       },
       true},
      {"one bad entry among good ones",
       [](Event& e) {
         // Both neighbours are good, so this fails if the check stops at the first or looks just
         // at the last entry.
         e.metrics = Metrics{{"attempt", 1.0}, {"bogus", 1.0}, {"value", 2.0}};
       },
       false},
  });
}

// The full list of accepted metric names. The static local is built on the first call and lives
// until the program ends, so returning a reference is sound.
const std::vector<std::string>& metric_names() {
  static const std::vector<std::string> names = {"stableCount",
                                                 "targetStableCount",
                                                 "receiptConsecutiveFrames",
                                                 "receiptTargetFrames",
                                                 "confidence",
                                                 "textScore",
                                                 "meanPixelDifference",
                                                 "pixelDifferenceThreshold",
                                                 "similarity",
                                                 "similarityThreshold",
                                                 "cooldownRemainingMs",
                                                 "blankSimilarity",
                                                 "blankThreshold",
                                                 "motionDistance",
                                                 "changedPixelRatio",
                                                 "value",
                                                 "lagMs",
                                                 "queueWaitMs",
                                                 "elapsedMs",
                                                 "attempt",
                                                 "retryDelayMs"};
  return names;
}

TEST(EventValidity, AllTwentyOneMetricNamesTogether) {
  Metrics metrics;
  // 0.5 suits every name at once, including confidence with its upper bound.
  for (const auto& name : metric_names()) metrics.set(name, 0.5);
  // Setting a name twice replaces its value, so a duplicate in the list would show up here as a
  // count below 21.
  ASSERT_EQ(metrics.size(), 21u);
  EXPECT_TRUE(metrics_are_valid(metrics));

  // A name outside the list turns the set invalid although the other 21 entries are still good.
  metrics.set("extra", 0.5);  // 22 entries
  EXPECT_FALSE(metrics_are_valid(metrics));
}

// Absent means nothing to check. That differs from a value that is present but empty, which the
// tables above refuse for stage, reason and trigger.
TEST(ValidationHelpers, AbsentValuesAreValid) {
  EXPECT_TRUE(is_valid_log_identifier(std::nullopt));
  EXPECT_TRUE(is_valid_trigger(std::nullopt));
  EXPECT_TRUE(metrics_are_valid(std::nullopt));
}

// Checks the shape of the prefix and not its exact letters. The identifier rows for upper case and
// underscore rest on this shape. The size is asserted first because the lines after it index up to
// position 2.
TEST(UploadKeyPrefix, IsTwoLowerCaseLettersAndHyphen) {
  ASSERT_EQ(kUploadKeyPrefix.size(), 3u);
  EXPECT_TRUE(kUploadKeyPrefix[0] >= 'a' && kUploadKeyPrefix[0] <= 'z');
  EXPECT_TRUE(kUploadKeyPrefix[1] >= 'a' && kUploadKeyPrefix[1] <= 'z');
  EXPECT_EQ(kUploadKeyPrefix[2], '-');
}

// Keys sort by unsigned byte value: 'Z' (0x5A) comes before 'a' (0x61), and 0xC3 comes last.
// Compared as signed chars, 0xC3 would be negative and sort first. Of the two lagMs entries the
// later value, 9.0, is kept.
TEST(MetricsMap, KeysUniqueInAscendingByteOrder) {
  Metrics metrics{{"lagMs", 3.0}, {"attempt", 1.0}, {"Zeta", 4.0}, {"\xc3\xa9", 5.0}, {"lagMs", 9.0}};
  std::vector<std::pair<std::string, double>> expected = {
      {"Zeta", 4.0}, {"attempt", 1.0}, {"lagMs", 9.0}, {"\xc3\xa9", 5.0}};
  EXPECT_EQ(metrics.entries(), expected);

  // An existing key has its value replaced in place, while a new one is inserted where it sorts:
  // "b" lands between attempt and lagMs, not at the end.
  metrics.set("attempt", 2.0);
  metrics.set("b", 0.0);
  expected = {{"Zeta", 4.0}, {"attempt", 2.0}, {"b", 0.0}, {"lagMs", 9.0}, {"\xc3\xa9", 5.0}};
  EXPECT_EQ(metrics.entries(), expected);
}

}  // namespace
}  // namespace kestrova::log
