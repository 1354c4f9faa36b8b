/*
 * Pins the text that a stored JSON log line becomes: which lines are refused, which are hidden,
 * and how level, head and details are written with and without colour. Most tests pass JSON
 * through read_display_record and then render_display_record by way of the fixture's render
 * helper, which folds refused and hidden lines into two marker words, so that one string
 * comparison covers each outcome. The fixture sets the time zone before each test because the
 * expected lines carry local time. The viewer's own warning has no record behind it and is printed
 * by a separate call.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "log/display_record.h"
#include "log/record_render.h"
#include "log_window_fixture.h"

namespace kestrova::log {
namespace {

using testing::kSampleLocalTime;

class RecordRender : public ::testing::Test {
 protected:
  // tzset makes the C library take up the new TZ value at once. The zone is eight hours ahead of
  // UTC at the epoch: timestampMs -1 is 23:59:59.999 on the last day of 1969 in UTC, and its case
  // expects 1970-01-01 07:59:59.999.
  void SetUp() override {
    ::setenv("TZ", testing::kWindowTz, 1);
    ::tzset();
  }

  // The rendered line of one stored line, or "<hidden>" / "<malformed>".
  static std::string render(const std::string& json, RenderOptions options = {}) {
    auto record = read_display_record(json);
    // A refused line ends here, before any rendering, so "<malformed>" speaks of the reader and
    // "<hidden>" of the renderer.
    if (!record) return "<malformed>";
    StringOutput out;
    // The result must test false for a hidden record too, which just leaves the output empty.
    // EXPECT is needed instead of ASSERT, because GoogleTest's ASSERT macros return without a
    // value and do not compile in a function that returns a string.
    EXPECT_FALSE(render_display_record(*record, options, out));
    return out.text.empty() ? "<hidden>" : out.text;
  }
};

// The local form of 1797148000123 ms, which is 2026-12-13T07:46:40.123Z. The cases that give this
// instant as text, with Z or as 09:46:40.123+02:00, expect the same start of line.
const std::string T = kSampleLocalTime;
// The sample instant and source in front of the record's own members.
std::string rec(const std::string& members) {
  // The members follow a comma, so they must not be empty. They must not name timestampMs or
  // source again either, since a repeated key makes the line malformed; cases that need another
  // time or source write out the whole object.
  return R"({"timestampMs":1797148000123,"source":"native",)" + members + "}";
}

// Because an empty detailed text stands for the concise one, a line expected to be hidden has to
// say "<hidden>" and cannot be left empty.
struct LineCase {
  const char* name;
  std::string json;
  std::string concise;   // without --verbose
  std::string detailed;  // with --verbose; empty means the same as concise
};

// The level follows the phase: failure is ERROR; slow, timeout, stalled and dropped are WARN;
// success and recovered are SUCCESS; start, info and unrecognised words are INFO. Records kept for
// the detailed view turn DEBUG there, but a failure stays a visible ERROR even with the detail
// flag set. A source, event or phase that is no identifier is replaced by unknown, while such a
// stage or operation id is dropped. An OCR, classification or upload part with a bad value is left
// out whole, and the rest of the line is still shown.
TEST_F(RecordRender, LinesWithoutColour) {
  // Worked numbers from the metrics rows: a stableCount of 2.5 shows as 3 and a cooldown of 1234.5
  // as 1235, so halves round up; rounding to even would give 2 and 1234. A textScore of 0.123456
  // becomes 0.1235, while similarity 3 gets no decimals. Confidence is a share of 1, so 0.9 is
  // 90.00% and 1.5 is left out. Zero is still a value, as queueWait=0.00ms shows, but a duration
  // of -1 is dropped. A target without its count, such as targetStableCount 5 alone, prints
  // nothing.
  const std::vector<LineCase> cases = {
      {"failure with every common detail",
       rec(R"("event":"ipc","phase":"failure","stage":"commit_receipt_metadata","operationId":"ui-42","errorCode":"STORAGE_UNAVAILABLE","durationMs":12.5,"reason":"scoped_write")"),
       T + " [ERROR] native IPC commit_receipt_metadata failed (op=ui-42, duration=12.50ms, "
           "error=STORAGE_UNAVAILABLE, reason=scoped_write)\n",
       ""},
      {"ipc success is hidden unless detailed, then DEBUG",
       rec(R"("event":"ipc","phase":"success","stage":"commit_receipt_metadata")"), "<hidden>",
       T + " [DEBUG] native IPC commit_receipt_metadata done\n"},
      {"detail flag hides an info record", rec(R"("detail":true,"event":"settings","phase":"info","stage":"load")"),
       "<hidden>", T + " [DEBUG] native SETTINGS: load\n"},
      {"detail flag does not hide a failure", rec(R"("detail":true,"event":"settings","phase":"failure")"),
       T + " [ERROR] native SETTINGS failed\n", ""},
      {"capture saved shows the head alone", rec(R"("event":"capture","phase":"success","stage":"saved")"),
       T + " [SUCCESS] native CAPTURE saved\n", ""},
      {"framing locked shows the head alone", rec(R"("event":"framing","phase":"success","stage":"locked")"),
       T + " [SUCCESS] native FRAMING locked\n", ""},
      {"auto_capture ready is hidden, the head alone when detailed",
       rec(R"("event":"auto_capture","phase":"success","stage":"ready")"), "<hidden>",
       T + " [DEBUG] native AUTO_CAPTURE ready\n"},
      {"start without stage", rec(R"("event":"application","phase":"start")"),
       T + " [INFO] native APPLICATION start\n", ""},
      {"start with stage", rec(R"("event":"application","phase":"start","stage":"native_bootstrap")"),
       T + " [INFO] native APPLICATION start: native_bootstrap\n", ""},
      {"info without stage", rec(R"("event":"settings","phase":"info")"), T + " [INFO] native SETTINGS\n", ""},
      {"recovered", rec(R"("event":"application","phase":"recovered","stage":"log_storage")"),
       T + " [SUCCESS] native APPLICATION log_storage recovered\n", ""},
      {"warn phases",
       rec(R"("event":"heartbeat","phase":"slow","durationMs":5000)"),
       T + " [WARN] native HEARTBEAT slow (lag=5000.00ms)\n", ""},
      {"timeout", rec(R"("event":"shutdown","phase":"timeout","stage":"native_drain")"),
       T + " [WARN] native SHUTDOWN native_drain timed out\n", ""},
      {"stalled", rec(R"("event":"ipc","phase":"stalled","stage":"save_photo","metrics":{"elapsedMs":31000.25})"),
       T + " [WARN] native IPC save_photo stalled (elapsed=31000.25ms)\n", ""},
      {"dropped with queue count", rec(R"("event":"log_queue","phase":"dropped","queueDepth":7)"),
       T + " [WARN] native LOG_QUEUE dropped (queue=7)\n", ""},
      {"unknown phase word is shown", rec(R"("event":"settings","phase":"weird")"),
       T + " [INFO] native SETTINGS weird\n", ""},
      {"phase that is no identifier", rec(R"("event":"settings","phase":"we ird")"),
       T + " [INFO] native SETTINGS unknown\n", ""},
      {"event with a space and source with the key prefix", R"({"timestampMs":1797148000123,"source":"sk-abc","event":"bad event","phase":"info"})",
       T + " [INFO] unknown UNKNOWN\n", ""},
      {"event holding the key prefix", rec(R"("event":"xsk-1","phase":"info")"), T + " [INFO] native UNKNOWN\n", ""},
      {"stage that is no identifier is left out", rec(R"("event":"settings","phase":"failure","stage":"a/b")"),
       T + " [ERROR] native SETTINGS failed\n", ""},
      {"only an RFC 3339 time",
       R"({"timestamp":"2026-12-13T07:46:40.123Z","source":"renderer","event":"application","phase":"start"})",
       T + " [INFO] renderer APPLICATION start\n", ""},
      {"RFC 3339 time with an offset",
       R"({"timestamp":"2026-12-13T09:46:40.123+02:00","event":"application","phase":"start"})",
       T + " [INFO] unknown APPLICATION start\n", ""},
      {"milliseconds win over the text",
       R"({"timestamp":"2000-01-01T00:00:00Z","timestampMs":1797148000123,"event":"application","phase":"start"})",
       T + " [INFO] unknown APPLICATION start\n", ""},
      {"milliseconds out of the calendar fall back to the text",
       R"({"timestamp":"2026-12-13T07:46:40.123Z","timestampMs":9223372036854775807,"event":"application","phase":"start"})",
       T + " [INFO] unknown APPLICATION start\n", ""},
      {"no time", R"({"event":"application","phase":"start"})",
       "---- -- -- --:--:--.--- [INFO] unknown APPLICATION start\n", ""},
      {"unreadable time text", R"({"timestamp":"yesterday","event":"application","phase":"start"})",
       "---- -- -- --:--:--.--- [INFO] unknown APPLICATION start\n", ""},
      {"time before 1970", R"({"timestampMs":-1,"event":"application","phase":"start"})",
       "1970-01-01 07:59:59.999 [INFO] unknown APPLICATION start\n", ""},
      {"triggers: only the three words",
       rec(R"("event":"ocr","phase":"start","trigger":"repair")"),
       T + " [INFO] native OCR start (trigger=repair)\n", ""},
      {"a trigger outside the three words is left out", rec(R"("event":"ocr","phase":"start","trigger":"Manual")"),
       T + " [INFO] native OCR start\n", ""},
      {"negative duration left out, negative zero shown as zero",
       rec(R"("event":"ocr","phase":"failure","durationMs":-1,"operationId":"a b")"),
       T + " [ERROR] native OCR failed\n", ""},
      {"negative zero duration", rec(R"("event":"ocr","phase":"failure","durationMs":-0.0)"),
       T + " [ERROR] native OCR failed (duration=0.00ms)\n", ""},
      {"metrics in their order with their forms",
       rec(R"("event":"auto_capture","phase":"info","metrics":{"retryDelayMs":1500,"confidence":0.9,"targetStableCount":5,"stableCount":2.5,"receiptConsecutiveFrames":4,"textScore":0.123456,"similarity":3,"cooldownRemainingMs":1234.5,"lagMs":12.5,"queueWaitMs":0,"bogus":1,"value":-2})"),
       T + " [INFO] native AUTO_CAPTURE (stable=3/5, frames=4, confidence=90.00%, textScore=0.1235, similarity=3, "
           "cooldown=1235ms, lag=12.50ms, queueWait=0.00ms, retryDelayMs=1500)\n",
       ""},
      {"a confidence above 1 and a lone target are not shown",
       rec(R"("event":"auto_capture","phase":"info","metrics":{"confidence":1.5,"targetStableCount":5,"receiptTargetFrames":3})"),
       T + " [INFO] native AUTO_CAPTURE\n", ""},
      {"ocr part",
       rec(R"("event":"ocr","phase":"success","ocr":{"text":"AB12345678","engine":"windows-media-ocr","confidence":0.875,"characterCount":10,"minChars":8.0,"category":"valid","part":1,"parts":2})"),
       T + " [SUCCESS] native OCR done (engine=windows-media-ocr, confidence=87.50%, chars=10/8, category=有效發票, "
           "part=1/2, text=\"AB12345678\")\n",
       ""},
      {"ocr text with controls and a bidi override is escaped",
       rec(R"("event":"ocr","phase":"success","ocr":{"text":"a\u202eb\nc\u001b[2J\u0085","engine":"e","confidence":0.5,"characterCount":3,"minChars":8.5,"category":"garbage"})"),
       T + " [SUCCESS] native OCR done (engine=e, confidence=50.00%, chars=3/8.5, category=垃圾圖片, "
           "text=\"a\\u202eb\\nc\\u001b[2J\\u0085\")\n",
       ""},
      {"ocr part with three highlights is left out",
       rec(R"("event":"ocr","phase":"success","ocr":{"text":"abcdef","highlights":[{"start":0,"end":1},{"start":2,"end":3},{"start":4,"end":5}],"engine":"e","confidence":0.5,"characterCount":6,"minChars":1,"category":"valid"})"),
       T + " [SUCCESS] native OCR done\n", ""},
      {"ocr text of 1201 units is left out",
       rec(R"("event":"ocr","phase":"success","ocr":{"text":")" + std::string(1201, 'x') +
           R"(","engine":"e","confidence":0.5,"characterCount":6,"minChars":1,"category":"valid"})"),
       T + " [SUCCESS] native OCR done\n", ""},
      {"classification part",
       rec(R"("event":"classification","phase":"info","classification":{"rule":"invoice_and_chars","conditions":["invoice_present","chars_insufficient","confidence_low"],"category":"suspect","characterCount":3,"minChars":8,"confidence":0.5,"confidenceThreshold":0.625})"),
       T + " [INFO] native CLASSIFICATION (rule=invoice_and_chars, category=存疑圖片, "
           "conditions=有票據號; 字數不足(3<8); 置信度過低(50.00%<62.50%))\n",
       ""},
      {"classification numbers absent count as zero",
       rec(R"("event":"classification","phase":"info","classification":{"rule":"period_found","conditions":["period_present","chars_sufficient","period_missing","invoice_missing"],"category":"duplicate"})"),
       T + " [INFO] native CLASSIFICATION (rule=period_found, category=重複票據, "
           "conditions=有期別; 字數達標(0>=0); 無期別; 無票據號)\n",
       ""},
      {"invalid classification is left out",
       rec(R"("event":"classification","phase":"info","classification":{"rule":"guess","conditions":["period_present"],"category":"valid"})"),
       T + " [INFO] native CLASSIFICATION\n", ""},
      {"upload part",
       rec(R"("event":"upload","phase":"success","upload":{"fileName":"收據 \"1\".jpg","invoiceNumber":"AB-12345678"})"),
       T + " [SUCCESS] native UPLOAD done (fileName=\"收據 \\\"1\\\".jpg\", invoiceNumber=\"AB-12345678\")\n", ""},
      {"upload with a folder in its name is left out",
       rec(R"("event":"upload","phase":"success","upload":{"fileName":"a/b.jpg"})"),
       T + " [SUCCESS] native UPLOAD done\n", ""},
      {"array form, unknown keys and nulls",
       R"([false,null,1797148000123,"native","ipc","failure","save_photo",null,null,null,null,null,null,null,null,null,null])",
       T + " [ERROR] native IPC save_photo failed\n", ""},
      {"members the window does not know are ignored",
       rec(R"("sessionId":"x","pid":9,"future":{"a":[1]},"event":"startup","phase":"success","stage":"native_setup","ocr":null)"),
       T + " [SUCCESS] native STARTUP native_setup done\n", ""},
  };
  // Each stored line is rendered twice, since the detailed option may both reveal a line and
  // change its level: the ipc success row goes from "<hidden>" to a DEBUG line. The row's name in
  // the message tells which case failed, as the loop runs on after a mismatch.
  for (const LineCase& c : cases) {
    EXPECT_EQ(render(c.json), c.concise) << c.name;
    RenderOptions detailed;
    detailed.detailed = true;
    EXPECT_EQ(render(c.json, detailed), c.detailed.empty() ? c.concise : c.detailed) << c.name << " (detailed)";
  }
}

// The time, the bracketed level, the head and the details each open their own colour and close it
// with a reset, so no colour runs into the next part. The space before the level and the one
// before the head stand outside the codes, but the one before the bracketed details is inside the
// grey.
TEST_F(RecordRender, ColourWrapsEachPartOfTheLine) {
  RenderOptions colour;
  colour.colour = true;
  EXPECT_EQ(render(rec(R"("event":"ipc","phase":"failure","stage":"save_photo","operationId":"ui-1")"), colour),
            "\x1b[90m" + T + "\x1b[0m \x1b[1;31m[ERROR]\x1b[0m \x1b[31mnative IPC save_photo failed\x1b[0m"
                             "\x1b[90m (op=ui-1)\x1b[0m\n");
  // With no details to show, the grey code and its reset are still written, one right after the
  // other.
  EXPECT_EQ(render(rec(R"("event":"settings","phase":"start")"), colour),
            "\x1b[90m" + T + "\x1b[0m \x1b[1;36m[INFO]\x1b[0m \x1b[36mnative SETTINGS start\x1b[0m\x1b[90m\x1b[0m\n");
  // The ipc start line is DEBUG in the detailed view. Its colour, 90, is the same grey as that of
  // the time and the details, so only the bold level stands out.
  colour.detailed = true;
  EXPECT_EQ(render(rec(R"("event":"ipc","phase":"start")"), colour),
            "\x1b[90m" + T + "\x1b[0m \x1b[1;90m[DEBUG]\x1b[0m \x1b[90mnative IPC start\x1b[0m\x1b[90m\x1b[0m\n");
}

// Highlight ends are exclusive, and offsets count the text before escaping. Units 0 and 1 are
// "發票", 2 to 11 the number, 12 the line break, 13 and 14 the emoji, 15 and 16 "期別"; so 2 to 12
// covers the number and 15 to 17 covers "期別". Counting UTF-8 bytes or escaped characters instead
// would move both marks.
TEST_F(RecordRender, HighlightedOcrTextInColour) {
  // Highlights count UTF-16 units: "發票" is 2 units, the emoji 2 more.
  const std::string json = rec(
      R"("event":"ocr","phase":"success","ocr":{"text":"發票AB12345678\n😀期別115","highlights":[{"start":2,"end":12},{"start":15,"end":17}],"engine":"e","confidence":1,"characterCount":9,"minChars":1,"category":"valid"})");
  RenderOptions colour;
  colour.colour = true;
  const std::string line = render(json, colour);
  // A highlight switches to the default foreground with 39 and then back to 90, the grey of the
  // details around it. A full reset at its end would leave the rest of the details uncoloured.
  EXPECT_NE(line.find("text=\"發票\x1b[39mAB12345678\x1b[90m\\n😀\x1b[39m期別\x1b[90m115\")"), std::string::npos)
      << line;
  // Without colour the same text is plainly quoted.
  EXPECT_NE(render(json).find("text=\"發票AB12345678\\n😀期別115\")"), std::string::npos);
}

// Being refused is different from losing a detail. An unknown key is ignored at the top level and
// among the metrics, but inside the upload part it spoils the whole line. Null stands for an
// absent member such as ocr, yet is refused for detail. A timestampMs of 9223372036854775807 can
// still be read, and the renderer then falls back to the text time; one more leaves the signed
// 64-bit range and the line is malformed.
TEST_F(RecordRender, LinesThatAreNoRecord) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no phase", R"({"event":"ipc"})"},
      {"repeated key", R"({"event":"ipc","phase":"start","phase":"info"})"},
      {"repeated key inside a part",
       R"({"event":"upload","phase":"info","upload":{"fileName":"a","fileName":"b"}})"},
      {"unknown key inside a part", R"({"event":"upload","phase":"info","upload":{"fileName":"a","size":1}})"},
      {"fractional milliseconds", R"({"timestampMs":1.5,"event":"ipc","phase":"start"})"},
      {"milliseconds above the signed range", R"({"timestampMs":9223372036854775808,"event":"ipc","phase":"start"})"},
      {"negative queue depth", R"({"queueDepth":-1,"event":"ipc","phase":"start"})"},
      {"metric that is no number", R"({"metrics":{"lagMs":"1"},"event":"ipc","phase":"start"})"},
      {"text after the object", R"({"event":"ipc","phase":"start"} x)"},
      {"array of 16 values", R"([false,null,null,null,"ipc","start",null,null,null,null,null,null,null,null,null,null])"},
      {"null detail", R"({"detail":null,"event":"ipc","phase":"start"})"},
      {"not JSON", "garbage"},
  };
  for (const auto& [name, json] : cases) EXPECT_EQ(render(json), "<malformed>") << name;
  // White space around the object is allowed.
  EXPECT_NE(render(" \t{\"event\":\"settings\",\"phase\":\"start\"}  "), "<malformed>");
}

// The array form has no keys, so position alone decides the member, and the 17 values must all be
// there. Distinct values in each place would show a swap. The printed order is its own: errorCode
// comes before durationMs in the array but after it on the line, and reason comes before trigger
// but is printed after it.
TEST_F(RecordRender, ArrayFormReadsEachValueIntoItsMember) {
  // detail, timestamp, timestampMs, source, event, phase, stage, operationId, errorCode, durationMs,
  // queueDepth, reason, trigger, metrics, ocr, classification, upload
  const std::vector<LineCase> cases = {
      {"every plain member in its place",
       R"([false,null,1797148000123,"native","ipc","failure","commit_receipt_metadata","ui-42",)"
       R"("STORAGE_UNAVAILABLE",12.5,3,"scoped_write","manual",{"lagMs":2},null,null,{"fileName":"a.jpg"}])",
       T + " [ERROR] native IPC commit_receipt_metadata failed (op=ui-42, duration=12.50ms, error=STORAGE_UNAVAILABLE, "
           "queue=3, trigger=manual, reason=scoped_write, lag=2.00ms, fileName=\"a.jpg\")\n",
       ""},
      {"detail comes first",
       R"([true,"2026-12-13T07:46:40.123Z",null,"renderer","settings","info","load",null,null,null,null,null,null,)"
       R"(null,null,null,null])",
       "<hidden>", T + " [DEBUG] renderer SETTINGS: load\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.json), c.concise) << c.name;
    // The second row puts true in the first place, so it is hidden at first and appears here as
    // DEBUG, which shows that the first value is read as detail.
    EXPECT_EQ(render(c.json, {.detailed = true}), c.detailed.empty() ? c.concise : c.detailed) << c.name;
  }

  // A member of the event is named in the error as the line's own member.
  std::string why;
  EXPECT_FALSE(read_display_record(R"({"event":"ipc","phase":7})", &why));
  // Only the beginning of the message is pinned, as the text after "invalid type" may say more.
  EXPECT_NE(why.find("struct DisplayRecord: member \"phase\": invalid type"), std::string::npos) << why;
  EXPECT_FALSE(read_display_record(R"({"timestampMs":1797148000123,"source":"native","event":"ipc"})", &why));
  // The whole text is compared, so the second call must replace what the first one left in the
  // string and not add to it.
  EXPECT_EQ(why, "struct DisplayRecord: missing member \"phase\"");
}

// The call is given no time, so the test can pin only the shape of the time and not its value.
TEST_F(RecordRender, ViewerWarning) {
  StringOutput plain;
  ASSERT_FALSE(print_viewer_warning("malformed record skipped", false, plain));
  // A time such as 2026-12-13 15:46:40.123 has 23 characters: 10 for the date, a space, 8 for the
  // clock and 4 for the point and milliseconds. That puts the first dash at index 4 and the point
  // at 19. The size is asserted first so that these positions exist.
  ASSERT_EQ(plain.text.size(), 23u + std::string(" [WARN] viewer LOG malformed record skipped\n").size());
  EXPECT_EQ(plain.text.substr(23), " [WARN] viewer LOG malformed record skipped\n");
  EXPECT_EQ(plain.text[4], '-');
  EXPECT_EQ(plain.text[19], '.');

  StringOutput colour;
  ASSERT_FALSE(print_viewer_warning("oversized record skipped", true, colour));
  // Just the two ends are compared, because the time between them is not known beforehand.
  EXPECT_TRUE(colour.text.starts_with("\x1b[90m"));
  EXPECT_TRUE(colour.text.ends_with("\x1b[0m \x1b[1;33m[WARN]\x1b[0m \x1b[33mviewer LOG oversized record skipped\x1b[0m\n"))
      << colour.text;
}

}  // namespace
}  // namespace kestrova::log
