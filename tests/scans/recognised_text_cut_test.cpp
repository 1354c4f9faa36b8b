// The sidecar text a scan hands on without the recognised text: exactly the whole text read
// with "ocr" and "ocrText" dropped, or the whole text itself wherever that could differ.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "receipts/recognised_text_cut.h"

namespace kestrova::receipts {
namespace {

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
  };
  for (const auto& [name, text] : cases) {
    std::optional<std::string> lean = without_recognised_text(text);
    ASSERT_TRUE(lean.has_value()) << name;
    EXPECT_EQ(lean->find("ocrText"), std::string::npos) << name;
    EXPECT_EQ(Json::parse(*lean), read_without_recognised_text(text)) << name;
    // ordered: the members that stay keep their order
    EXPECT_EQ(Json::parse(*lean).dump(), read_without_recognised_text(text).dump()) << name;
  }
}

TEST(RecognisedTextCut, TextThatCouldReadOtherwiseTravelsWhole) {
  const CutCase cases[] = {
      {"neither member", R"({"a":1,"work":{"ocr":{"status":"failed"}}})"},
      {"empty object", "{}"},
      {"not an object", R"(["ocrText","x"])"},
      {"byte-order mark", "\xEF\xBB\xBF{\"ocrText\":\"x\"}"},
      {"dropped value not JSON", R"({"ocrText":tru,"a":1})"},
      {"dropped string with a raw control character", "{\"ocrText\":\"a\x01\",\"a\":1}"},
      {"dropped string with a bad escape", R"({"ocrText":"\x","a":1})"},
      {"dropped object not JSON", R"({"ocr":{"text" "x"},"a":1})"},
      {"dropped value with a lone surrogate escape", R"({"ocrText":"\ud800","a":1})"},
      {"brackets that do not match", R"({"ocr":{"a":[1}],"a":1})"},
      {"unclosed object", R"({"ocrText":"x","a":1)"},
      {"trailing bytes", R"({"ocrText":"x"} {})"},
      {"missing comma", R"({"ocrText":"x" "a":1})"},
      {"trailing comma", R"({"ocrText":"x",})"},
      {"key written with an escape", R"({"\u006fcrText":"x","a":1})"},
      {"a word of other characters", R"({"a":t"r","ocrText":"x"})"},
      {"nesting past the bound", "{\"ocr\":" + std::string(65, '[') + std::string(65, ']') + "}"},
      {"empty text", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(without_recognised_text(text), std::nullopt) << name;
}

}  // namespace
}  // namespace kestrova::receipts
