/*
 * Checks the limits on the business parts of a log record: OCR results, classifications and
 * uploads, along with the UTF-16 helpers that measure their text. Text is held as UTF-8 bytes but
 * its lengths and highlight positions are counted in UTF-16 units, so many cases use characters
 * for which the two differ. The validity tests are tables: each row changes a fresh copy of a
 * valid sample and states whether the result must still be valid. A rejected row should break a
 * single rule, or it would not show which rule caught it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "log/business.h"
#include "sample_records.h"

namespace kestrova::log {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN makes every ordered comparison false, so a range check that only looks for values below 0 or
// above 1 would let it through. The confidence cases guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// U+1F600, outside the Basic Multilingual Plane: 4 bytes, 2 UTF-16 units.
const std::string kAstral = "\xF0\x9F\x98\x80";
// U+6AA2: 3 bytes, 1 unit.
const std::string kHan = "\xE6\xAA\xA2";

// The count is in copies of the string, not in bytes or units: 600 copies of kAstral are 2400
// bytes and 1200 units.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One row of a validity table for a given part type.
template <class Part>
struct PartCase {
  std::string name;
  // Edits the copy in place. Fields it leaves alone keep the sample's valid values.
  std::function<void(Part&)> change;
  bool valid;
};

// Runs a table against one sample. It returns void because ASSERT_TRUE leaves the function with a
// plain return; that ends this helper, not the calling test.
template <class Part>
void expect_cases(const Part& base, const std::vector<PartCase<Part>>& cases) {
  // If the sample were invalid to begin with, the rows expecting a rejection would pass without
  // testing their own change.
  ASSERT_TRUE(base.is_valid());
  for (const auto& c : cases) {
    // A new copy for each row keeps one row's change from reaching the next.
    Part part = base;
    c.change(part);
    EXPECT_EQ(part.is_valid(), c.valid) << c.name;
  }
}

// The last literal is written in two pieces because a hex escape takes in every hex digit that
// follows, and b is one.
TEST(Utf16, LengthCountsUnits) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length(kHan + "a"), 2u);
  EXPECT_EQ(utf16_length(kAstral + "a"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);
  // An ill-formed byte counts as one replacement character.
  EXPECT_EQ(utf16_length("a\xFF"
                         "b"),
            3u);
}

// An index maps to an offset only where a character starts or at the end of the text. Index 3
// gives byte 5, after one byte for the letter and four for the astral character; index 2 falls
// inside that character and gives nothing.
TEST(Utf16, ByteOffsetOfIndex) {
  const std::string text = "a" + kAstral + kHan + "b";  // units: a=0, astral=1..2, han=3, b=4, end=5
  struct Case {
    std::uint64_t index;
    std::optional<std::size_t> offset;
  };
  const std::vector<Case> cases = {
      {0, 0}, {1, 1}, {2, std::nullopt}, {3, 5}, {4, 8}, {5, 9}, {6, std::nullopt}, {1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_byte_offset(text, c.index), c.offset) << c.index;
  // In an empty text index 0 is also the end, so it has an offset while index 1 does not.
  EXPECT_EQ(utf16_to_byte_offset("", 0), 0u);
  EXPECT_EQ(utf16_to_byte_offset("", 1), std::nullopt);
  // Nothing past an ill-formed sequence can be located.
  EXPECT_EQ(utf16_to_byte_offset("a\xC3", 0), 0u);
  EXPECT_EQ(utf16_to_byte_offset("a\xC3", 2), std::nullopt);
}

TEST(Category, FourWordsOnly) {
  for (const char* word : {"valid", "duplicate", "suspect", "garbage"}) EXPECT_TRUE(is_valid_category(word)) << word;
  // The match is exact: case counts and a trailing space is not trimmed.
  for (const char* word : {"", "Valid", "invalid", "garbage "}) EXPECT_FALSE(is_valid_category(word)) << word;
}

TEST(OcrResultValidity, TextAndHighlights) {
  const std::vector<PartCase<OcrResult>> cases = {
      {"text of 1200 characters",
       [](OcrResult& o) {
         // The length cases also clear the highlights, so that the sample's ranges cannot affect
         // the result for the new text.
         o.text = std::string(1200, 'x');
         o.highlights.clear();
       },
       true},
      {"text of 1201 characters",
       [](OcrResult& o) {
         o.text = std::string(1201, 'x');
         o.highlights.clear();
       },
       false},
      {"600 astral characters are 1200 units",
       [](OcrResult& o) {
         o.text = repeat(kAstral, 600);
         o.highlights.clear();
       },
       true},
      {"600 astral characters and one more unit",
       [](OcrResult& o) {
         o.text = repeat(kAstral, 600) + "a";
         o.highlights.clear();
       },
       false},
      {"1200 three-byte characters are 1200 units",
       [](OcrResult& o) {
         // This is 3600 bytes, so a limit counted in bytes would wrongly reject it.
         o.text = repeat(kHan, 1200);
         o.highlights.clear();
       },
       true},
      {"ill-formed UTF-8 text",
       [](OcrResult& o) {
         // The byte C3 opens a two-byte sequence, but the bracket after it is not a continuation
         // byte.
         o.text = "AB\xC3(";
         o.highlights.clear();
       },
       false},
      {"no highlights", [](OcrResult& o) { o.highlights.clear(); }, true},
      {"adjacent highlights [0,3) [3,5)",
       [](OcrResult& o) {
         // Ranges are half-open, so a range may start at the unit where the one before it ends.
         o.highlights = {{0, 3}, {3, 5}};
       },
       true},
      {"overlapping highlights [2,5) [4,6)",
       [](OcrResult& o) {
         o.highlights = {{2, 5}, {4, 6}};
       },
       false},
      {"highlights out of order",
       [](OcrResult& o) {
         // These ranges do not overlap; their order alone makes them invalid.
         o.highlights = {{5, 6}, {0, 2}};
       },
       false},
      {"three highlights",
       [](OcrResult& o) {
         // The ranges are in order and merely touch, so their number is what fails. Two are
         // accepted above.
         o.highlights = {{0, 1}, {1, 2}, {2, 3}};
       },
       false},
      {"start equal to end",
       [](OcrResult& o) {
         o.highlights = {{2, 2}};
       },
       false},
      {"start after end",
       [](OcrResult& o) {
         o.highlights = {{3, 2}};
       },
       false},
      {"end at the text's length",
       [](OcrResult& o) {
         // The sample's text is 10 units long, and an exclusive end may equal that length; 11 in
         // the next case is one too far.
         o.highlights = {{0, 10}};
       },
       true},
      {"end past the text",
       [](OcrResult& o) {
         o.highlights = {{0, 11}};
       },
       false},
      {"end between the units of an astral character",
       [](OcrResult& o) {
         // The letter is unit 0, the astral character units 1 and 2, and b unit 3. An end at 2
         // would cut the character in half.
         o.text = "a" + kAstral + "b";
         o.highlights = {{0, 2}};
       },
       false},
      {"range around an astral character",
       [](OcrResult& o) {
         o.text = "a" + kAstral + "b";
         o.highlights = {{1, 3}};
       },
       true},
      {"start between the units of an astral character",
       [](OcrResult& o) {
         // The end at 4 is the text's length and valid, which leaves the start at 2 as the sole
         // fault.
         o.text = "a" + kAstral + "b";
         o.highlights = {{2, 4}};
       },
       false},
  };
  expect_cases(test::sample_ocr(), cases);
}

TEST(OcrResultValidity, EngineNumbersCategoryAndParts) {
  // Limits are tested on both sides: 96 and 97 bytes for the engine, 1 and just above it for
  // confidence. Negative zero compares equal to zero, so minChars accepts it.
  const std::vector<PartCase<OcrResult>> cases = {
      {"engine of 96 bytes", [](OcrResult& o) { o.engine = std::string(96, 'e'); }, true},
      {"engine of 97 bytes", [](OcrResult& o) { o.engine = std::string(97, 'e'); }, false},
      {"empty engine", [](OcrResult& o) { o.engine = ""; }, false},
      {"engine with space", [](OcrResult& o) { o.engine = "paddle ocr"; }, false},
      {"engine holding the key prefix is not checked for it", [](OcrResult& o) { o.engine = "sk-engine"; }, true},
      {"confidence 0", [](OcrResult& o) { o.confidence = 0.0; }, true},
      {"confidence 1", [](OcrResult& o) { o.confidence = 1.0; }, true},
      {"confidence above 1", [](OcrResult& o) { o.confidence = 1.0000001; }, false},
      {"confidence negative", [](OcrResult& o) { o.confidence = -0.1; }, false},
      {"confidence NaN", [](OcrResult& o) { o.confidence = kNaN; }, false},
      {"minChars -0", [](OcrResult& o) { o.minChars = -0.0; }, true},
      {"minChars large", [](OcrResult& o) { o.minChars = 1e9; }, true},
      {"minChars negative", [](OcrResult& o) { o.minChars = -1.0; }, false},
      {"minChars infinite", [](OcrResult& o) { o.minChars = kInf; }, false},
      {"unknown category", [](OcrResult& o) { o.category = "unknown"; }, false},
      {"part 1 of 1",
       [](OcrResult& o) {
         // The sample has neither part nor parts. They must be set together, with part counted
         // from 1 up to and including parts.
         o.part = 1;
         o.parts = 1;
       },
       true},
      {"part 2 of 3",
       [](OcrResult& o) {
         o.part = 2;
         o.parts = 3;
       },
       true},
      {"part 0",
       [](OcrResult& o) {
         o.part = 0;
         o.parts = 2;
       },
       false},
      {"part 3 of 2",
       [](OcrResult& o) {
         o.part = 3;
         o.parts = 2;
       },
       false},
      {"part without parts", [](OcrResult& o) { o.part = 1; }, false},
      {"parts without part", [](OcrResult& o) { o.parts = 1; }, false},
  };
  expect_cases(test::sample_ocr(), cases);
}

// The sample carries characterCount and minChars but no confidence or threshold. Each pair must be
// wholly present or wholly absent, so resetting one field of the first pair, or setting one of the
// second, is enough to fail.
TEST(ClassificationValidity, Rules) {
  const std::vector<PartCase<Classification>> cases = {
      {"every rule word", [](Classification& c) { c.rule = "chars_and_confidence"; }, true},
      {"a doubted number", [](Classification& c) { c.rule = "invoice_doubtful", c.conditions = {"invoice_doubtful"}; },
       true},
      {"rule outside the six", [](Classification& c) { c.rule = "manual"; }, false},
      {"unknown category", [](Classification& c) { c.category = "ok"; }, false},
      {"no condition", [](Classification& c) { c.conditions.clear(); }, false},
      {"eight conditions",
       [](Classification& c) {
         // Eight different conditions fill the list to its limit. The nine in the next case are
         // one valid word repeated.
         c.conditions = {"invoice_present",  "invoice_missing",    "period_present",        "period_missing",
                         "chars_sufficient", "chars_insufficient", "confidence_sufficient", "confidence_low"};
       },
       true},
      {"nine conditions", [](Classification& c) { c.conditions.assign(9, "period_present"); }, false},
      {"same condition twice",
       [](Classification& c) {
         // Repeats are allowed, which shows that the nine-condition case fails by its count.
         c.conditions = {"invoice_present", "invoice_present"};
       },
       true},
      {"unknown condition", [](Classification& c) { c.conditions.push_back("chars_low"); }, false},
      {"minChars without characterCount", [](Classification& c) { c.characterCount.reset(); }, false},
      {"characterCount without minChars", [](Classification& c) { c.minChars.reset(); }, false},
      {"neither characterCount nor minChars",
       [](Classification& c) {
         c.characterCount.reset();
         c.minChars.reset();
       },
       true},
      {"negative minChars", [](Classification& c) { c.minChars = -2.0; }, false},
      {"confidence without threshold", [](Classification& c) { c.confidence = 0.5; }, false},
      {"threshold without confidence", [](Classification& c) { c.confidenceThreshold = 0.5; }, false},
      {"confidence and threshold",
       [](Classification& c) {
         c.confidence = 0.4;
         c.confidenceThreshold = 0.6;
       },
       true},
      {"threshold above 1",
       [](Classification& c) {
         // Confidence is set to a valid value too; otherwise the missing half of the pair would
         // cause the rejection.
         c.confidence = 0.4;
         c.confidenceThreshold = 1.5;
       },
       false},
      {"confidence NaN",
       [](Classification& c) {
         c.confidence = kNaN;
         c.confidenceThreshold = 0.5;
       },
       false},
  };
  expect_cases(test::sample_classification(), cases);
}

TEST(UploadValidity, FileNameAndInvoiceNumber) {
  // A file name is measured in units, so 512 astral characters make exactly 1024. An invoice
  // number is two letters in either case, an optional hyphen and eight digits. It may be absent,
  // but an empty string is not taken as absent.
  const std::vector<PartCase<Upload>> cases = {
      {"no invoice number", [](Upload& u) { u.invoiceNumber.reset(); }, true},
      {"non-ASCII file name", [](Upload& u) { u.fileName = kHan + ".jpg"; }, true},
      {"empty file name", [](Upload& u) { u.fileName = ""; }, false},
      {"file name with slash", [](Upload& u) { u.fileName = "a/b.jpg"; }, false},
      {"file name with backslash", [](Upload& u) { u.fileName = "a\\b.jpg"; }, false},
      {"file name of 1024 units", [](Upload& u) { u.fileName = repeat(kAstral, 512); }, true},
      {"file name of 1025 units", [](Upload& u) { u.fileName = repeat(kAstral, 512) + "a"; }, false},
      {"ill-formed UTF-8 file name", [](Upload& u) { u.fileName = "a\xFF.jpg"; }, false},
      {"lower-case letters and eight digits", [](Upload& u) { u.invoiceNumber = "ab12345678"; }, true},
      {"letters, hyphen, eight digits", [](Upload& u) { u.invoiceNumber = "AB-12345678"; }, true},
      {"underscore for hyphen", [](Upload& u) { u.invoiceNumber = "AB_12345678"; }, false},
      {"seven digits", [](Upload& u) { u.invoiceNumber = "AB1234567"; }, false},
      {"hyphen after the first letter", [](Upload& u) { u.invoiceNumber = "A-B12345678"; }, false},
      {"digit in the letter place", [](Upload& u) { u.invoiceNumber = "A112345678"; }, false},
      {"letter among the digits", [](Upload& u) { u.invoiceNumber = "AB1234567X"; }, false},
      {"nine digits", [](Upload& u) { u.invoiceNumber = "AB123456789"; }, false},
      {"empty invoice number", [](Upload& u) { u.invoiceNumber = ""; }, false},
  };
  expect_cases(test::sample_upload(), cases);
}

}  // namespace
}  // namespace kestrova::log
