/*
 * Checks the helpers that turn logged values into display text and those that convert between
 * timestamps and milliseconds. Most tests run a table of inputs through one or more functions and
 * compare whole strings, so a change in rounding, escaping or labels shows up as a differing row.
 * The local time test changes the TZ variable of the whole process and leaves it at the log
 * window's zone, so other tests should set the zone they need.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "log/log_text.h"
#include "log/log_time.h"
#include "log_window_fixture.h"

namespace kestrova::log {
namespace {

TEST(LogText, NumberForms) {
  struct Case {
    double value;
    std::string two_decimals, whole, shortest, four_trimmed;
  };
  // Halves round away from zero, 12.5 to 13 and 0.5 to 1, where printf's "%.0f" would normally
  // give 12 and 0. Negative zero loses its sign, and no form falls back to an exponent. 0.00004
  // rounds to 0.0000 at four decimals and is then trimmed to "0".
  const std::vector<Case> cases = {
      {12.5, "12.50", "13", "12.5", "12.5"},
      {8.0, "8.00", "8", "8", "8"},
      {0.123456, "0.12", "0", "0.123456", "0.1235"},
      {3, "3.00", "3", "3", "3"},
      {0.5, "0.50", "1", "0.5", "0.5"},
      {-0.0, "0.00", "0", "0", "0"},
      {1e20, "100000000000000000000.00", "100000000000000000000", "100000000000000000000",
       "100000000000000000000"},
      {0.00004, "0.00", "0", "0.00004", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_decimals(c.value, 2), c.two_decimals) << c.value;
    EXPECT_EQ(rounded_whole(c.value), c.whole) << c.value;
    EXPECT_EQ(shortest_decimal(c.value), c.shortest) << c.value;
    EXPECT_EQ(trimmed_four_decimals(c.value), c.four_trimmed) << c.value;
  }
  // The largest double has 309 digits before the point, then come the point and two decimals, so a
  // small fixed buffer would not do.
  EXPECT_EQ(fixed_decimals(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

TEST(LogText, SanitisingAndQuoting) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, sanitised, quoted
      {"plain 收據", "plain 收據", "\"plain 收據\""},
      {"a\x1b[31mb", "a\\u001b[31mb", "\"a\\u001b[31mb\""},
      {"tab\tnl\n", "tab\\u0009nl\\u000a", "\"tab\\tnl\\n\""},
      {"del\x7f c1\xc2\x9b", "del\\u007f c1\\u009b", "\"del\\u007f c1\\u009b\""},
      {"rlo\u202eiso\u2066end\u2069 ls\u2028", "rlo\\u202eiso\\u2066end\\u2069 ls\\u2028",
       "\"rlo\\u202eiso\\u2066end\\u2069 ls\\u2028\""},
      {"quote\" back\\", "quote\" back\\", "\"quote\\\" back\\\\\""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& [text, sanitised, quoted] : cases) {
    EXPECT_EQ(sanitize_log_text(text), sanitised) << text;
    EXPECT_EQ(quote_log_text(text), quoted) << text;
  }
}

// The length limit is 96 inclusive. "x-sk-1" is refused while "SK-1" passes, so the hyphen alone
// is not the reason.
TEST(LogText, DisplayableIdentifier) {
  EXPECT_EQ(displayable_identifier(std::string("commit_receipt_metadata")), "commit_receipt_metadata");
  EXPECT_EQ(displayable_identifier(std::string(96, 'a')), std::string(96, 'a'));
  for (const std::string& refused : {std::string(97, 'a'), std::string(), std::string("a b"), std::string("x-sk-1"),
                                     std::string("é")}) {
    EXPECT_FALSE(displayable_identifier(refused)) << refused;
  }
  EXPECT_TRUE(displayable_identifier(std::string("SK-1")));
  EXPECT_FALSE(displayable_identifier(std::nullopt));
}

TEST(LogText, CategoryLabels) {
  EXPECT_EQ(category_label("duplicate"), "重複票據");
  EXPECT_EQ(category_label("suspect"), "存疑圖片");
  EXPECT_EQ(category_label("garbage"), "垃圾圖片");
  EXPECT_EQ(category_label("valid"), "有效發票");
  // Matching is case-sensitive, and a category without a label gets the text for "unknown".
  EXPECT_EQ(category_label("Valid"), "未知");
}

TEST(LogText, ConditionLabelsUseTheClassificationNumbers) {
  Classification c;
  c.characterCount = 12;
  c.minChars = 8.5;
  c.confidence = 0.9;
  c.confidenceThreshold = 0.75;
  // An unknown condition yields an empty string instead of being skipped, so each label keeps the
  // position of its condition.
  EXPECT_EQ(condition_label_list({"chars_sufficient", "confidence_sufficient", "invoice_present", "other"}, c),
            (std::vector<std::string>{"字數達標(12>=8.5)", "置信度達標(90.00%>=75.00%)", "有票據號", ""}));
}

TEST(LogTime, Rfc3339) {
  // Digits past the millisecond are cut off, and ".1" means 100 ms, hence 123 - 23. A leap second
  // maps to the last millisecond before midnight. A missing zone, a bare point, hour 24 or a
  // trailing space makes the whole text invalid.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2026-12-13T07:46:40.123Z", testing::kSampleMs},
      {"2026-12-13t07:46:40.123z", testing::kSampleMs},
      {"2026-12-13 07:46:40.123Z", testing::kSampleMs},
      {"2026-12-13T15:46:40.123456+08:00", testing::kSampleMs},
      {"2026-12-13T07:46:40.1Z", testing::kSampleMs - 23},
      {"2026-12-13T07:46:40Z", testing::kSampleMs - 123},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-12-31T23:59:60Z", 1704067199999},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-13T07:46:40.Z", std::nullopt},
      {"2026-12-13T07:46:40", std::nullopt},
      {"2026-12-13T24:00:00Z", std::nullopt},
      {"2026-12-13T07:46:40Z ", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"26-12-13T07:46:40Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_rfc3339_ms(text), ms) << text;
}

TEST(LogTime, LocalTimeAndOffset) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(format_local_time(testing::kSampleMs), "2026-12-13 07:46:40.123");
  // Times before 1970 must round down to the second: -1 is second -1 plus 999 ms.
  EXPECT_EQ(format_local_time(-1), "1969-12-31 23:59:59.999");
  EXPECT_EQ(local_utc_offset_text(), "+00:00");
  // The extremes lie some 292 million years from 1970 and give no text.
  EXPECT_FALSE(format_local_time(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(format_local_time(std::numeric_limits<std::int64_t>::min()));

  ::setenv("TZ", "NST+3:30", 1);
  ::tzset();
  // POSIX counts TZ offsets westward, so "+3:30" means UTC-03:30 and 07:46 becomes 04:16.
  EXPECT_EQ(format_local_time(testing::kSampleMs), "2026-12-13 04:16:40.123");
  EXPECT_EQ(local_utc_offset_text(), "-03:30");

  ::setenv("TZ", testing::kWindowTz, 1);
  ::tzset();
  EXPECT_EQ(format_local_time(testing::kSampleMs), testing::kSampleLocalTime);
  EXPECT_EQ(local_utc_offset_text(), "+08:00");
}

}  // namespace
}  // namespace kestrova::log
