#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_strict.h"

namespace kestrova {
namespace {

TEST(JsonWellFormed, TableOfTexts) {
  struct Case {
    std::string text;
    bool well_formed;
  };
  const std::vector<Case> cases = {
      {"{}", true},
      {" [1, 2.0, -0, \"x\"] \n", true},
      {R"({"a":1,"a":2})", true},  // repeated keys are a rule of the strict reader, not of JSON
      {std::string(5000, '[') + std::string(5000, ']'), true},
      {"", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {R"({"a":1)", false},
      {"1e400", false},
      {"\"\xC3\x28\"", false},
      {"{\"a\":1} // comment", false},
      {std::string(5000, '[') + std::string(4999, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_well_formed_json(c.text), c.well_formed);
  }
}

TEST(JsonStrict, NumberKindsInTheTree) {
  auto tree = parse_json_strict(R"([2, 2.0, 2e0, -0, -2, 18446744073709551615, 18446744073709551616])");
  ASSERT_TRUE(tree.has_value());
  const Json& v = *tree;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_integer() && !v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_integer() && !v[4].is_number_unsigned());
  EXPECT_TRUE(v[5].is_number_unsigned());
  EXPECT_TRUE(v[6].is_number_float());
}

TEST(JsonStrict, RepeatedKeysAndDepthFollowTheOptions) {
  const std::string repeated = R"({"a":{"b":1},"c":0,"a":{"b":2}})";
  auto refused = parse_json_strict(repeated);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JsonFailure::DuplicateKey);

  StrictJsonOptions later_wins;
  later_wins.refuse_duplicate_keys = false;
  auto kept = parse_json_strict(repeated, later_wins);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->dump(), R"({"a":{"b":2},"c":0})");

  StrictJsonOptions shallow;
  shallow.max_depth = 3;
  EXPECT_TRUE(parse_json_strict("[[[]]]", shallow).has_value());
  auto deep = parse_json_strict("[[[[]]]]", shallow);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, JsonFailure::TooDeep);
}

}  // namespace
}  // namespace kestrova
