/*
 * Checks that a log record turns into the same JSON by two routes, through a Json tree and by
 * direct appending to a string, and that readers turn such text back into records. The writer
 * tests compare both routes with exact strings, so member order, spacing and number format are all
 * pinned. The reader tests are mostly tables run through one helper, which looks for a fragment of
 * the error message. A round-trip test ties the halves together. Reading checks shape and types,
 * while validity is a separate call that a few tests make afterwards.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_strict.h"
#include "log/event.h"
#include "sample_records.h"

namespace kestrova::log {
namespace {

// Takes the tree route: the writer adds members to an existing object, and dump() then turns the
// whole tree into text. Its result must match text_form byte for byte, which is why most writer
// tests check both.
std::string value_form(const Event& event) {
  Json out = Json::object();
  write_runtime_log_event(event, out);
  return out.dump();
}

// The append call writes members without the surrounding braces, so the caller supplies them.
// Starting from "{" also shows that no comma is put before the first member.
std::string text_form(const Event& event) {
  std::string out = "{";
  append_runtime_log_event(event, out);
  out += "}";
  return out;
}

// Fills each optional member except classification and upload. An ocr record may carry just its
// own part, so this is as full as such a record gets.
Event full_event() {
  Event event("ocr", "success");
  event.detail = true;
  event.stage = "recognise";
  event.operationId = "op-1";
  event.errorCode = "NONE";
  event.durationMs = 12.5;
  event.queueDepth = 3;
  event.reason = "queue_wait";
  event.trigger = "manual";
  // Listed with queueWaitMs first on purpose: Metrics keeps its keys sorted, so the expected text
  // has confidence first.
  event.metrics = Metrics{{"queueWaitMs", 250.0}, {"confidence", 0.875}};
  event.ocr = test::sample_ocr();
  // The part has to be assigned before its fields are reached through ->. The two ranges meet at 2
  // and together cover the ten characters of "AB12345678", with the end taken as exclusive.
  event.ocr->highlights = {{0, 2}, {2, 10}};
  event.ocr->part = 1;
  event.ocr->parts = 2;
  return event;
}

// Adjacent raw literals join into one string without any separator, so each comma between members
// must stand inside a piece. Doubles keep a fraction even when whole (minChars 8.0, queueWaitMs
// 250.0), while integer members such as characterCount do not. This text is the wire order: moving
// a member in either writer breaks the test.
constexpr std::string_view kFullEventText =
    R"({"detail":true,"event":"ocr","phase":"success","stage":"recognise","operationId":"op-1",)"
    R"("errorCode":"NONE","durationMs":12.5,"queueDepth":3,"reason":"queue_wait","trigger":"manual",)"
    R"("metrics":{"confidence":0.875,"queueWaitMs":250.0},)"
    R"("ocr":{"text":"AB12345678","highlights":[{"start":0,"end":2},{"start":2,"end":10}],)"
    R"("engine":"windows-media-ocr","confidence":0.875,"characterCount":10,"minChars":8.0,)"
    R"("category":"valid","part":1,"parts":2}})";

// A false detail is left out altogether instead of being written as false. When true it comes
// first, ahead of event and phase.
TEST(EventWriter, MinimalRecordWritesThreeMembersWithoutDetail) {
  Event event = Event("ipc", "start").with_stage("save_photo");
  const std::string expected = R"({"event":"ipc","phase":"start","stage":"save_photo"})";
  EXPECT_EQ(value_form(event), expected);
  EXPECT_EQ(text_form(event), expected);

  event.detail = true;
  const std::string with_detail = R"({"detail":true,"event":"ipc","phase":"start","stage":"save_photo"})";
  EXPECT_EQ(value_form(event), with_detail);
  EXPECT_EQ(text_form(event), with_detail);
}

TEST(EventWriter, EveryMemberInFixedOrder) {
  EXPECT_EQ(text_form(full_event()), kFullEventText);
  EXPECT_EQ(value_form(full_event()), kFullEventText);
}

// Covers the two parts that full_event() leaves out. Each sits under a member named like the
// record's event word.
TEST(EventWriter, ClassificationAndUploadParts) {
  Event classification("classification", "info");
  classification.classification = test::sample_classification();
  // 0.5 and 0.75 have exact binary values, so their shortest text is predictable and the
  // comparison cannot fail through rounding.
  classification.classification->confidence = 0.5;
  classification.classification->confidenceThreshold = 0.75;
  const std::string classification_text =
      R"({"event":"classification","phase":"info","classification":{"rule":"invoice_and_chars",)"
      R"("conditions":["invoice_present","chars_sufficient"],"category":"valid","characterCount":42,)"
      R"("minChars":8.0,"confidence":0.5,"confidenceThreshold":0.75}})";
  EXPECT_EQ(text_form(classification), classification_text);
  EXPECT_EQ(value_form(classification), classification_text);

  Event upload("upload", "success");
  upload.upload = test::sample_upload();
  const std::string upload_text =
      R"({"event":"upload","phase":"success","upload":{"fileName":"receipt-0001.jpg","invoiceNumber":"AB12345678"}})";
  EXPECT_EQ(text_form(upload), upload_text);
  EXPECT_EQ(value_form(upload), upload_text);

  // An absent invoice number drops the member; it is not written as null. The reader accepts both
  // forms.
  upload.upload->invoiceNumber.reset();
  EXPECT_EQ(text_form(upload), R"({"event":"upload","phase":"success","upload":{"fileName":"receipt-0001.jpg"}})");
}

// Empty and absent are told apart differently by member: an empty metrics map is still written as
// {}, whereas an empty highlights list disappears. The part and parts numbers are missing too,
// because the sample leaves them unset.
TEST(EventWriter, OptionalPiecesLeftOut) {
  Event event("ocr", "info");
  event.metrics = Metrics{};
  event.ocr = test::sample_ocr();
  event.ocr->highlights.clear();
  const std::string expected =
      R"({"event":"ocr","phase":"info","metrics":{},"ocr":{"text":"AB12345678","engine":"windows-media-ocr",)"
      R"("confidence":0.875,"characterCount":10,"minChars":8.0,"category":"valid"}})";
  EXPECT_EQ(text_form(event), expected);
  EXPECT_EQ(value_form(event), expected);
}

// JSON has no infinity or NaN, so both writers fall back to null. That loses information on the
// way back: a null durationMs reads as absent, and a null metric value is refused by the reader.
TEST(EventWriter, NonFiniteNumbersAsNull) {
  Event event("ipc", "info");
  event.durationMs = std::numeric_limits<double>::infinity();
  event.metrics = Metrics{{"lagMs", std::numeric_limits<double>::quiet_NaN()}};
  const std::string expected = R"({"event":"ipc","phase":"info","durationMs":null,"metrics":{"lagMs":null}})";
  EXPECT_EQ(text_form(event), expected);
  EXPECT_EQ(value_form(event), expected);
}

// Both writers add to what the caller has already begun, which lets a log line open with its own
// members. Neither may clear the target or move the earlier members.
TEST(EventWriter, CallerMembersStayInFront) {
  Event event("ipc", "start");
  Json out = Json::object();
  out["timestamp"] = "2026-12-13T07:05:09.042Z";
  out["pid"] = 42u;
  write_runtime_log_event(event, out);
  EXPECT_EQ(out.dump(), R"({"timestamp":"2026-12-13T07:05:09.042Z","pid":42,"event":"ipc","phase":"start"})");

  // The object is deliberately left open. The append call sees that a member precedes it and puts
  // the comma in itself, and the caller closes the brace afterwards.
  std::string text = R"({"timestamp":"2026-12-13T07:05:09.042Z","pid":42)";
  append_runtime_log_event(event, text);
  text += '}';
  EXPECT_EQ(text, R"({"timestamp":"2026-12-13T07:05:09.042Z","pid":42,"event":"ipc","phase":"start"})");
}

// Log text may be shown in a terminal, so the escape byte 0x1b and the right-to-left override
// U+202E must not reach the output raw. JSON itself would allow U+202E unescaped; the append route
// escapes it anyway.
TEST(EventWriter, TextFormEscapesTerminalControls) {
  Event event("ocr", "info");
  event.ocr = test::sample_ocr();
  event.ocr->highlights.clear();
  // The literal is split because a hex escape takes in as many hex digits as follow: "\xAEb" would
  // be read as one oversized escape, not as byte 0xAE and the letter b.
  event.ocr->text =
      "a\x1b[2J\xE2\x80\xAE"
      "b\n";
  std::string text = text_form(event);
  EXPECT_NE(text.find(R"("text":"a\u001b[2J\u202eb\n")"), std::string::npos) << text;
  auto back = read_event_text(text);
  ASSERT_TRUE(back.has_value());
  // Escaping changes the text and not the value: reading restores the original bytes.
  EXPECT_EQ(back->ocr->text, event.ocr->text);
}

// Four records times two forms gives eight round trips. The values include a negative zero and
// 1e-7, so number text must survive parsing without loss.
TEST(EventWriter, BothFormsReadBackAsTheSameRecord) {
  Event classification("classification", "info");
  classification.classification = test::sample_classification();
  Event upload("upload", "failure");
  upload.upload = test::sample_upload();
  upload.durationMs = -0.0;
  upload.metrics = Metrics{{"attempt", 2.0}, {"retryDelayMs", 1e-7}};
  for (const Event& event : {full_event(), classification, upload, Event("ipc", "start")}) {
    for (const std::string& text : {text_form(event), value_form(event)}) {
      std::string error;
      auto back = read_event_text(text, &error);
      // ASSERT leaves the test here on a failed read, so *back below is never taken from an empty
      // optional.
      ASSERT_TRUE(back.has_value()) << error;
      EXPECT_EQ(*back, event) << text;
    }
  }
}

// ---- readers ----

struct ReadCase {
  std::string name;
  std::string text;
  // Otherwise a fragment that may stand anywhere in the message, so a case can pin the telling
  // part without repeating the full path.
  std::string error_part;  // empty: reading must succeed
};

// Uses EXPECT throughout, so one failing row does not hide the rows after it. A failed read must
// both return nothing and fill in the error.
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    std::string error;
    auto event = read_event_text(c.text, &error);
    if (c.error_part.empty()) {
      EXPECT_TRUE(event.has_value()) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(event.has_value()) << c.name;
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    }
  }
}

// Null counts as absent for the optional members, but not for event or detail. The detail member
// may be missing, yet when present it must be a real boolean. Unknown and repeated members are
// errors, so a misspelt name cannot be dropped silently.
TEST(EventReader, ObjectFormMembers) {
  expect_reads({
      {"two words", R"({"event":"ipc","phase":"start"})", ""},
      {"unknown member", R"({"event":"ipc","phase":"start","extra":1})", R"(struct Event: unknown member "extra")"},
      {"phase missing", R"({"event":"ipc"})", R"(struct Event: missing member "phase")"},
      {"event missing", R"({"phase":"start"})", R"(missing member "event")"},
      {"null event", R"({"event":null,"phase":"start"})", R"(member "event": invalid type: null)"},
      {"repeated key", R"({"event":"ipc","phase":"start","phase":"info"})", "repeated key"},
      {"null stage", R"({"event":"ipc","phase":"start","stage":null})", ""},
      {"detail false", R"({"detail":false,"event":"ipc","phase":"start"})", ""},
      {"detail null", R"({"detail":null,"event":"ipc","phase":"start"})", R"(member "detail")"},
      {"detail as text", R"({"detail":"true","event":"ipc","phase":"start"})", "expected a boolean"},
      {"stage as number", R"({"event":"ipc","phase":"start","stage":5})", "expected a string"},
      {"every optional member null",
       R"({"event":"ipc","phase":"start","stage":null,"operationId":null,"errorCode":null,"durationMs":null,)"
       R"("queueDepth":null,"reason":null,"trigger":null,"metrics":null,"ocr":null,"classification":null,)"
       R"("upload":null})",
       ""},
      {"not an object", R"("ipc")", "struct Event: invalid type: string"},
      {"number", R"(7)", "struct Event: invalid type"},
  });
}

// An unsigned member goes by how the number is written, not by its value: 2.0 and 2e0 equal 2 but
// are refused, and so is -0. The largest accepted value is 18446744073709551615, which is 2^64 -
// 1. Members held as doubles take integers and fractions alike. Null is fine for metrics as a
// whole but not for a value inside it.
TEST(EventReader, NumberKinds) {
  expect_reads({
      {"queueDepth 0", R"({"event":"ipc","phase":"info","queueDepth":0})", ""},
      {"queueDepth max", R"({"event":"ipc","phase":"info","queueDepth":18446744073709551615})", ""},
      {"queueDepth negative", R"({"event":"ipc","phase":"info","queueDepth":-1})",
       "invalid type: negative integer, expected an unsigned integer"},
      {"queueDepth -0", R"({"event":"ipc","phase":"info","queueDepth":-0})", "expected an unsigned integer"},
      {"queueDepth fractional", R"({"event":"ipc","phase":"info","queueDepth":2.5})", "floating-point number"},
      {"queueDepth 2.0", R"({"event":"ipc","phase":"info","queueDepth":2.0})", "expected an unsigned integer"},
      {"queueDepth 2e0", R"({"event":"ipc","phase":"info","queueDepth":2e0})", "expected an unsigned integer"},
      {"queueDepth as text", R"({"event":"ipc","phase":"info","queueDepth":"2"})", "expected an unsigned integer"},
      {"durationMs integer", R"({"event":"ipc","phase":"info","durationMs":5})", ""},
      {"durationMs negative integer", R"({"event":"ipc","phase":"info","durationMs":-5})", ""},
      {"durationMs fraction", R"({"event":"ipc","phase":"info","durationMs":5.25})", ""},
      {"durationMs as text", R"({"event":"ipc","phase":"info","durationMs":"5"})", "expected a number"},
      {"metric value null", R"({"event":"ipc","phase":"info","metrics":{"lagMs":null}})",
       R"(member "metrics": member "lagMs": invalid type: null, expected a number)"},
      {"metrics as array", R"({"event":"ipc","phase":"info","metrics":[1]})", "expected an object"},
  });
}

TEST(EventReader, ReadsValuesIntoFields) {
  auto event = read_event_text(
      R"({"event":"ipc","phase":"info","durationMs":5,"queueDepth":7,"metrics":{"value":1,"attempt":-2.5},)"
      R"("upload":{"fileName":"a.jpg","invoiceNumber":null}})");
  ASSERT_TRUE(event.has_value());
  // The text has no detail member, and a missing one reads as false.
  EXPECT_FALSE(event->detail);
  EXPECT_EQ(event->durationMs, 5.0);
  EXPECT_EQ(event->queueDepth, 7u);
  // Keys come back in ascending order whatever order the text had.
  EXPECT_EQ(event->metrics, (Metrics{{"attempt", -2.5}, {"value", 1.0}}));
  ASSERT_TRUE(event->upload.has_value());
  EXPECT_EQ(event->upload->fileName, "a.jpg");
  EXPECT_FALSE(event->upload->invoiceNumber.has_value());
  // Reading does not validate: -2.5 is no valid measurement and "a.jpg" belongs on an upload record.
  EXPECT_FALSE(event->is_valid());
}

// The array form gives values by position, in the order the object form writes its members:
// detail, event, phase, and so on up to upload, 14 in all. Absent optionals need an explicit null,
// since a shorter or longer array is refused by its length. Errors name both the index and the
// member.
TEST(EventReader, ArrayForm) {
  expect_reads({
      {"fourteen values", R"([false,"ipc","start",null,null,null,null,null,null,null,null,null,null,null])", ""},
      {"thirteen values", R"([false,"ipc","start",null,null,null,null,null,null,null,null,null,null])",
       "struct Event with 14 elements: invalid length 13"},
      {"fifteen values", R"([false,"ipc","start",null,null,null,null,null,null,null,null,null,null,null,null])",
       "struct Event with 14 elements: invalid length 15"},
      {"detail null", R"([null,"ipc","start",null,null,null,null,null,null,null,null,null,null,null])",
       R"(struct Event with 14 elements: element 0 ("detail"): invalid type: null, expected a boolean)"},
      {"phase null", R"([true,"ipc",null,null,null,null,null,null,null,null,null,null,null,null])",
       R"(element 2 ("phase"))"},
      {"empty array", R"([])", "invalid length 0"},
  });

  // The forms can be mixed: metrics is still an object here, while the upload part is itself an
  // array of two.
  auto event = read_event_text(R"([true,"upload","success","s","op","CODE",1.5,4,"why","repair",{"lagMs":2},null,null,)"
                               R"(["x.jpg","AB-12345678"]])");
  ASSERT_TRUE(event.has_value());
  Event expected("upload", "success");
  expected.detail = true;
  expected.stage = "s";
  expected.operationId = "op";
  expected.errorCode = "CODE";
  expected.durationMs = 1.5;
  expected.queueDepth = 4;
  expected.reason = "why";
  expected.trigger = "repair";
  expected.metrics = Metrics{{"lagMs", 2.0}};
  expected.upload = Upload{"x.jpg", "AB-12345678"};
  EXPECT_EQ(*event, expected);
  EXPECT_TRUE(event->is_valid());
}

// Each part has its own fixed array length: 9 for ocr, 7 for classification, 2 for upload and 2
// for a highlight. Messages are nested from the outside in, so a fault deep inside names its path.
// Highlights may be left out of an ocr object, but null is refused there because the member is a
// list, not an optional.
TEST(EventReader, PartsInBothForms) {
  // Ends inside the open outer object, so each case that uses it supplies the ocr value and one
  // more closing brace.
  const std::string head = R"({"event":"ocr","phase":"info","ocr":)";
  expect_reads({
      {"ocr object",
       head + R"({"text":"ab","engine":"e","confidence":1,"characterCount":2,"minChars":1,"category":"valid"}})", ""},
      {"ocr array", head + R"(["ab",[[0,1],{"start":1,"end":2}],"e",0.5,2,1,"valid",null,null]})", ""},
      {"ocr array of 8", head + R"(["ab",[],"e",0.5,2,1,"valid",null]})",
       "struct OcrResult with 9 elements: invalid length 8"},
      {"ocr without text",
       head + R"({"engine":"e","confidence":1,"characterCount":2,"minChars":1,"category":"valid"}})",
       R"(member "ocr": struct OcrResult: missing member "text")"},
      {"ocr highlights null",
       head +
           R"({"text":"ab","highlights":null,"engine":"e","confidence":1,"characterCount":2,"minChars":1,"category":"valid"}})",
       R"(member "highlights": invalid type: null, expected an array)"},
      {"highlight missing end",
       head +
           R"({"text":"ab","highlights":[{"start":0}],"engine":"e","confidence":1,"characterCount":2,"minChars":1,"category":"valid"}})",
       R"(element 0: struct TextHighlight: missing member "end")"},
      {"highlight array of 3",
       head +
           R"({"text":"ab","highlights":[[0,1,2]],"engine":"e","confidence":1,"characterCount":2,"minChars":1,"category":"valid"}})",
       "struct TextHighlight with 2 elements: invalid length 3"},
      {"characterCount fractional",
       head + R"({"text":"ab","engine":"e","confidence":1,"characterCount":2.5,"minChars":1,"category":"valid"}})",
       R"(member "characterCount")"},
      {"classification object",
       R"({"event":"classification","phase":"info","classification":{"rule":"r","conditions":["a"],"category":"c","minChars":null}})",
       ""},
      {"classification array",
       R"({"event":"classification","phase":"info","classification":["r",["a","b"],"c",3,2.5,null,null]})", ""},
      {"classification array of 6",
       R"({"event":"classification","phase":"info","classification":["r",["a"],"c",3,2.5,null]})",
       "struct Classification with 7 elements"},
      {"condition not a string",
       R"({"event":"classification","phase":"info","classification":{"rule":"r","conditions":[1],"category":"c"}})",
       R"(member "conditions": element 0: invalid type)"},
      {"classification unknown member",
       R"({"event":"classification","phase":"info","classification":{"rule":"r","conditions":[],"category":"c","x":1}})",
       R"(struct Classification: unknown member "x")"},
      {"upload array", R"({"event":"upload","phase":"info","upload":["a.jpg",null]})", ""},
      {"upload array of 1", R"({"event":"upload","phase":"info","upload":["a.jpg"]})",
       "struct Upload with 2 elements: invalid length 1"},
      {"upload without file name", R"({"event":"upload","phase":"info","upload":{}})",
       R"(struct Upload: missing member "fileName")"},
      {"upload as text", R"({"event":"upload","phase":"info","upload":"a.jpg"})",
       "struct Upload: invalid type: string, expected an object or struct Upload with 2 elements"},
  });
}

// The parts can also be read on their own, either from a parsed Json value or straight from text.
// Both routes accept the array form as well as the object form.
TEST(PartReaders, FromValueAndText) {
  std::string error;
  auto highlight = read_text_highlight(Json::parse("[3,5]"), &error);
  ASSERT_TRUE(highlight.has_value()) << error;
  EXPECT_EQ(*highlight, (TextHighlight{3, 5}));

  auto ocr = read_ocr_result_text(
      R"({"text":"ab","engine":"e","confidence":1,"characterCount":2,"minChars":1,"category":"valid","part":null})",
      &error);
  ASSERT_TRUE(ocr.has_value()) << error;
  // Highlights left out give an empty list, while a null part number gives an absent optional.
  EXPECT_TRUE(ocr->highlights.empty());
  EXPECT_FALSE(ocr->part.has_value());
  EXPECT_EQ(ocr->confidence, 1.0);

  EXPECT_FALSE(read_text_highlight_text(R"({"start":1,"start":2,"end":3})", &error));
  EXPECT_NE(error.find("repeated key"), std::string::npos) << error;
  // Text after the closing brace makes the read fail, even though the object before it is
  // complete.
  EXPECT_FALSE(read_upload_text(R"({"fileName":"a.jpg"} x)", &error));
  // At the top level null is not taken as an absent part: the reader wants an object or an array.
  EXPECT_FALSE(read_classification_text("null", &error));
  EXPECT_NE(error.find("struct Classification: invalid type: null"), std::string::npos) << error;

  auto classification =
      read_classification(Json::parse(R"(["invoice_short",["invoice_present"],"suspect",null,null,0.2,0.5])"), &error);
  ASSERT_TRUE(classification.has_value()) << error;
  // The two nulls stand for characterCount and minChars, which a valid classification may lack. A
  // confidence of 0.2 below its threshold of 0.5 is valid too.
  EXPECT_TRUE(classification->is_valid());
  EXPECT_EQ(classification->confidenceThreshold, 0.5);
}

}  // namespace
}  // namespace kestrova::log
