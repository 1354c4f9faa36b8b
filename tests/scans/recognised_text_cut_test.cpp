// The sidecar text a scan hands on without the recognised text: exactly the whole text read
// with "ocr" and "ocrText" dropped, or the whole text itself wherever that could differ.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "receipts/recognised_text_cut.h"

namespace kestrova::receipts {
namespace {

// The reference answer: parse everything, then erase the two members at the top level only. A
// nested "ocr", as under "work", stays, and erasing a key that isn't there does nothing.
Json read_without_recognised_text(const std::string& text) {
  Json document = Json::parse(text);
  document.erase("ocr");
  document.erase("ocrText");
  return document;
}

struct CutCase {
  const char* name;
  std::string text;
};

TEST(RecognisedTextCut, LeanTextReadsAsTheWholeTextWithoutTheTwoMembers) {
  const CutCase cases[] = {
      {"compact, members among others", R"({"a":1,"ocr":{"text":"統一發票","confidence":0.9},"ocrText":"統一發票","b":[1,{"c":"}"}]})"},
      {"pretty-printed", "{\n  \"ocrText\": \"x\\n\\\"y\\\"\",\n  \"work\": {\"ocr\": {\"status\": \"succeeded\"}},\n  \"ocr\": {\n    \"text\": \"x\"\n  }\n}\n"},
      {"first and last", R"({"ocr":null,"k":"v","ocrText":"t"})"},
      {"only the recognised text", R"({"ocr":{"text":""},"ocrText":""})"},
      {"repeated keys, all dropped", R"({"ocrText":"a","n":1,"ocrText":"b"})"},
      {"brackets and escapes in strings", R"({"x":"[{\"\\","ocrText":"}]\"{[","y":"\u0041"})"},
      {"numbers and literals kept", R"({"n":-1.5e+3,"t":true,"f":false,"z":null,"ocr":[1,2,{"a":[]}]})"},
      {"surrounding white space", " \t\r\n{ \"ocrText\" : \"t\" , \"a\" : 1 } \n"},
      {"key written with an escape", R"({"\u006fcrText":"x","a":1})"},
      {"one key escaped, the other plain", R"({"oc\u0072":{"text":"x"},"ocrText":"t","a":1})"},
      {"both keys escaped, upper-case digits", R"({"\u006Fcr":1,"ocr\u0054ext":"t","b":2})"},
      {"escaped look-alikes kept", R"({"oc\u0072x":1,"\u006fcrTex":2,"ocrText":"t"})"},
  };
  for (const auto& [name, text] : cases) {
    std::optional<std::string> lean = without_recognised_text(text);
    ASSERT_TRUE(lean.has_value()) << name;
    // A search for the plain name works because no row keeps it anywhere. The same search for
    // "ocr" would be wrong, since the nested one under "work" has to stay.
    EXPECT_EQ(lean->find("ocrText"), std::string::npos) << name;
    EXPECT_EQ(Json::parse(*lean), read_without_recognised_text(text)) << name;
    // ordered: the members that stay keep their order
    EXPECT_EQ(Json::parse(*lean).dump(), read_without_recognised_text(text).dump()) << name;
  }
}

// Compares the lean text byte for byte, so the test doesn't depend on Json::parse accepting a lone
// surrogate in the whole text. The comma after the dropped member goes with it.
TEST(RecognisedTextCut, DroppedTextMayHoldAnyEscapeAReaderTakes) {
  // a lone surrogate escape reads (as U+FFFD or the unit itself) wherever JSON is read in the page
  EXPECT_EQ(without_recognised_text(R"({"ocrText":"\ud800 \u00e9 \/","a":1})"), std::optional<std::string>(R"({"a":1})"));
}

// Dropped values have to be checked as strictly as kept ones. Cutting the broken value from
// {"ocrText":tru,"a":1} would leave {"a":1}, turning an unreadable document into a readable one;
// nullopt tells the caller to use the whole text.
TEST(RecognisedTextCut, TextThatCouldReadOtherwiseTravelsWhole) {
  // The first row has an "ocr" only below "work", so there is nothing to cut. The nesting row is
  // valid JSON, with 65 balanced brackets, and is refused for its depth alone.
  const CutCase cases[] = {
      {"neither member", R"({"a":1,"work":{"ocr":{"status":"failed"}}})"},
      {"empty object", "{}"},
      {"not an object", R"(["ocrText","x"])"},
      {"byte-order mark", "\xEF\xBB\xBF{\"ocrText\":\"x\"}"},
      {"dropped value not JSON", R"({"ocrText":tru,"a":1})"},
      {"dropped string with a raw control character", "{\"ocrText\":\"a\x01\",\"a\":1}"},
      {"dropped string with a bad escape", R"({"ocrText":"\x","a":1})"},
      {"dropped object not JSON", R"({"ocr":{"text" "x"},"a":1})"},
      {"dropped string with bytes that are not UTF-8", "{\"ocrText\":\"a\xC3\x28\",\"a\":1}"},
      {"dropped string with a short escape", R"({"ocrText":"\u12","a":1})"},
      {"dropped number with a leading zero", R"({"ocr":{"confidence":01},"a":1})"},
      {"dropped number without digits after the point", R"({"ocr":{"confidence":1.},"a":1})"},
      {"dropped number without an exponent", R"({"ocr":{"confidence":1e},"a":1})"},
      {"dropped word that is no literal", R"({"ocr":{"errorCode":nul},"a":1})"},
      {"dropped object with a trailing comma", R"({"ocr":{"text":"x",},"a":1})"},
      {"dropped array with a missing element", R"({"ocr":[1,,2],"a":1})"},
      {"dropped key that is no string", R"({"ocr":{text:"x"},"a":1})"},
      {"brackets that do not match", R"({"ocr":{"a":[1}],"a":1})"},
      {"unclosed object", R"({"ocrText":"x","a":1)"},
      {"trailing bytes", R"({"ocrText":"x"} {})"},
      {"missing comma", R"({"ocrText":"x" "a":1})"},
      {"trailing comma", R"({"ocrText":"x",})"},
      {"a word of other characters", R"({"a":t"r","ocrText":"x"})"},
      {"nesting past the bound", "{\"ocr\":" + std::string(65, '[') + std::string(65, ']') + "}"},
      {"empty text", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(without_recognised_text(text), std::nullopt) << name;
}

// Texts one edit away from a recognised sidecar: the lean text reads exactly when the whole text
// reads, and then as the whole text without the two members.
TEST(RecognisedTextCut, EditedSidecarsCutOnlyWhereTheWholeTextReads) {
  // Mixes escapes, multi-byte characters, several number forms, literals and a nested "ocr" that
  // stays, so that random edits hit many kinds of syntax in both dropped and kept members.
  const std::string sample =
      "{\"timestamp\":\"2024-01-15T10:00:00.000Z\",\"ocrText\":\"統一發票\\nAB-12345678 \\\"總計\\\" 2,345\","
      "\"work\":{\"ocr\":{\"status\":\"succeeded\"},\"attempts\":[1,2.5e-3,-0]},\"ocr\":{\"text\":\"統一\","
      "\"confidence\":0.87,\"errorCode\":null,\"ok\":true},\"category\":\"valid\"}";
  ASSERT_TRUE(Json::accept(sample));
  // Holds JSON punctuation, characters from numbers and literals, a raw control byte, and 0xC3,
  // which opens a two-byte UTF-8 sequence and is invalid without its second byte.
  const std::string alphabet = "{}[]\",:\\ 0-.eEtnu\x01\xC3";
  std::uint32_t seed = 12345;
  // The fixed seed and the wrapping 32-bit arithmetic give the same edits on every run, so a
  // failure can be repeated.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int cut = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = sample;
    const std::size_t at = next() % text.size();
    // About one round in three deletes a byte; the others overwrite one. Edits go by byte, so they
    // can also split a multi-byte character.
    if (next() % 3 == 0) {
      text.erase(at, 1);
    } else {
      text[at] = alphabet[next() % alphabet.size()];
    }
    std::optional<std::string> lean = without_recognised_text(text);
    // Refusing to cut is an acceptable answer for any edit, because the whole text can still be
    // used. Such rounds are skipped and only real cuts are counted.
    if (!lean) continue;
    ++cut;
    // an edit in a member that stays leaves the lean text as unreadable as the whole
    EXPECT_EQ(Json::accept(*lean), Json::accept(text)) << text;
    // Json::parse throws on unreadable text, so the contents are compared only where the whole
    // text is accepted.
    if (Json::accept(text)) {
      EXPECT_EQ(Json::parse(*lean).dump(), read_without_recognised_text(text).dump()) << text;
    }
  }
  // Without this floor, a function that always returned nullopt would pass the loop; more than a
  // quarter of the 4000 rounds must really cut.
  EXPECT_GT(cut, 1000);
}

}  // namespace
}  // namespace kestrova::receipts
