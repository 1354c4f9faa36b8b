/*
 * Checks how two small records, a work token and a sidecar entry, are written as JSON and read
 * back. Writing is compared as exact text, and reading runs through tables of accepted and refused
 * forms. Tokens can be read from a parsed tree or straight from text, and both ways must agree on
 * each row of the shared table. Reading settles only shape and types; whether a token's id and
 * revision are acceptable is a separate question, answered by names_receipt_version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receipts/sidecar_entry.h"
#include "receipts/work_token.h"

namespace kestrova::receipts {
namespace {

// Comparing the dump as text fixes the key order and the lack of white space, which a comparison
// of parsed values could miss. The two inequality checks show that equality looks at both fields.
TEST(WorkToken, WritesCompactObjectInFieldOrder) {
  WorkToken token{"r-1", 42};
  EXPECT_EQ(token.to_json().dump(), R"({"receiptId":"r-1","contentRevision":42})");
  auto back = read_work_token(token.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, token);
  EXPECT_NE(token, (WorkToken{"r-1", 43}));
  EXPECT_NE(token, (WorkToken{"r-2", 42}));
}

// A token reads from an object with its keys in either order, or from an array of exactly two
// elements, id first. The revision must be written as a plain unsigned integer up to
// 18446744073709551615, so 1.0 and -0 are refused. Unknown keys are refused too.
TEST(WorkToken, ReadingForms) {
  struct Case {
    const char* text;
    std::optional<WorkToken> token;
  };
  const std::vector<Case> cases = {
      {R"({"receiptId":"r","contentRevision":1})", WorkToken{"r", 1}},
      {R"({"contentRevision":1,"receiptId":"r"})", WorkToken{"r", 1}},
      {R"(["r",18446744073709551615])", WorkToken{"r", 18446744073709551615ULL}},
      // Reading does not apply the range rules.
      {R"({"receiptId":"","contentRevision":0})", WorkToken{"", 0}},
      {R"({"receiptId":"r"})", std::nullopt},
      {R"({"receiptId":"r","contentRevision":1,"extra":0})", std::nullopt},
      {R"({"receiptId":"r","contentRevision":null})", std::nullopt},
      {R"({"receiptId":"r","contentRevision":1.0})", std::nullopt},
      {R"({"receiptId":"r","contentRevision":-0})", std::nullopt},
      {R"({"receiptId":"r","contentRevision":"1"})", std::nullopt},
      {R"({"receiptId":7,"contentRevision":1})", std::nullopt},
      {R"(["r",1,2])", std::nullopt},
      {R"(["r"])", std::nullopt},
      {R"([1,"r"])", std::nullopt},
      {R"("r:1")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_tree = read_work_token(Json::parse(c.text));
    auto from_text = parse_work_token(c.text);
    if (c.token) {
      ASSERT_TRUE(from_tree.has_value()) << from_tree.error().detail;
      EXPECT_EQ(*from_tree, *c.token);
      ASSERT_TRUE(from_text.has_value());
      EXPECT_EQ(*from_text, *c.token);
    } else {
      // The refused rows are all well-formed JSON, so both readers must report Data and not
      // Syntax.
      ASSERT_FALSE(from_tree.has_value());
      EXPECT_EQ(from_tree.error().kind, ReadFailure::Data);
      ASSERT_FALSE(from_text.has_value());
      EXPECT_EQ(from_text.error().kind, ReadFailure::Data);
    }
  }
}

// A parsed tree holds one value per key, so a repeat has to be caught while the text is being
// read. It counts as Data because the JSON itself is well formed.
TEST(WorkToken, TextReadingRefusesRepeatedKeysAndBrokenText) {
  auto repeated = parse_work_token(R"({"receiptId":"r","receiptId":"s","contentRevision":1})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().kind, ReadFailure::Data);
  // Only the closing brace is missing. Both fields have been seen by then, yet the text must still
  // fail, as Syntax.
  auto broken = parse_work_token(R"({"receiptId":"r","contentRevision":1)");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ReadFailure::Syntax);
}

// An id needs 1 to 160 characters, here letters, digits, '-' and '_', and the revision must lie
// between 1 and 9007199254740991. Both ends are tested: 160 characters pass and 161 fail.
TEST(WorkToken, NamesReceiptVersion) {
  struct Case {
    WorkToken token;
    bool valid;
  };
  const std::vector<Case> cases = {
      {{"r", 1}, true},
      {{"A-z_09", 9007199254740991ULL}, true},
      {{std::string(160, 'a'), 1}, true},
      {{std::string(161, 'a'), 1}, false},
      {{"", 1}, false},
      {{"r.1", 1}, false},
      {{"r:1", 1}, false},
      {{"r 1", 1}, false},
      {{"r", 0}, false},
      {{"r", 9007199254740992ULL}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.receiptId + " " + std::to_string(c.token.contentRevision));
    EXPECT_EQ(names_receipt_version(c.token), c.valid);
  }
}

// The content starts like JSON but is not valid JSON, so it survives the round trip only if it is
// carried as an opaque string.
TEST(ReceiptSidecarEntry, WritesContentAsEscapedText) {
  ReceiptSidecarEntry entry{"/photos/r.jpg.json", "{\"a\":\n\"引號\\\"\"} not parsed"};
  std::string written = entry.to_json().dump();
  // In this raw literal, \n is a backslash and an n, the escape written for the real newline in
  // the content. The non-ASCII characters stay as they are.
  EXPECT_EQ(written, R"({"path":"/photos/r.jpg.json","content":"{\"a\":\n\"引號\\\"\"} not parsed"})");
  auto back = read_receipt_sidecar_entry(Json::parse(written));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, entry);
}

// Content must be a string even where it looks like JSON: "{}" in quotes reads, a bare {} does
// not.
TEST(ReceiptSidecarEntry, ReadingForms) {
  struct Case {
    const char* text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {R"({"path":"p","content":"{}"})", true},
      {R"(["p","{}"])", true},
      {R"({"path":"p"})", false},
      {R"({"path":"p","content":"{}","size":2})", false},
      {R"({"path":"p","content":{}})", false},
      {R"({"path":"p","content":null})", false},
      {R"(["p"])", false},
      {R"(["p","{}","x"])", false},
      {R"(["p",2])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_receipt_sidecar_entry(Json::parse(c.text)).has_value(), c.reads);
  }
}

}  // namespace
}  // namespace kestrova::receipts
