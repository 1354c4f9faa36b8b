// Requests, results and the two worker protocols, each as a table of cases run through its
// reader.

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/base64.h"
#include "ocr/paddle_protocol.h"
#include "ocr/recognition.h"
#include "ocr/windows_ocr_client.h"
#include "ocr/windows_ocr_worker.h"

namespace kestrova::ocr {
namespace {

// The one error expected for malformed output, whether it comes from a Paddle line, a recognition
// result or a platform worker's reply.
const CommandError kInvalidReply("OCR_INVALID_RESULT", "文字辨識回應格式無效");

// The request id and the receipt id are both "r1", so a response has to repeat each in its own
// member, along with revision 3.
OcrRequest paddle_request() { return OcrRequest{"r1", "paddleocr", receipts::WorkToken{"r1", 3}}; }

TEST(OcrRequests, Validation) {
  struct Case {
    OcrRequest request;
    bool valid;
  };
  // Revisions run from 1 to 9007199254740991, which is 2^53 - 1; the next value and 0 are refused.
  // Ids may hold hyphens and underscores but not a dot, and may not be empty or 161 characters
  // long. Provider names are case-sensitive, and "none" is not an engine that can be asked.
  const std::vector<Case> cases = {
      {{"req-1", "windows-media-ocr", {"rcpt_1", 1}}, true},
      {{"req-1", "windows-media-ocr-english", {"r", 9007199254740991ull}}, true},
      {{"req-1", "paddleocr", {"r", 1}}, true},
      {{"req-1", "apple-vision", {"r", 1}}, true},
      {{"req-1", "none", {"r", 1}}, false},
      {{"req-1", "Windows-media-ocr", {"r", 1}}, false},
      {{std::string(161, 'a'), "paddleocr", {"r", 1}}, false},
      {{"", "paddleocr", {"r", 1}}, false},
      {{"req.1", "paddleocr", {"r", 1}}, false},
      {{"req", "paddleocr", {"", 1}}, false},
      {{"req", "paddleocr", {"r", 0}}, false},
      {{"req", "paddleocr", {"r", 9007199254740992ull}}, false},
  };
  for (const auto& c : cases) {
    auto valid = validate_ocr_request(c.request);
    EXPECT_EQ(valid.has_value(), c.valid) << c.request.requestId << " " << c.request.provider;
    // Whichever field is wrong, the error is the same, so it does not tell the caller which one
    // failed.
    if (!c.valid) {
      EXPECT_EQ(valid.error(), CommandError("INVALID_ARGUMENT", "文字辨識請求識別無效"));
    }
  }
}

TEST(OcrRequests, ResultChecks) {
  EXPECT_EQ(build_recognition_result("abc", 0.5)->dump(), R"({"confidence":0.5,"text":"abc"})");
  // Empty text is a valid result, and both ends of the confidence range, 0 and 1, are included.
  EXPECT_TRUE(build_recognition_result("", 0.0));
  EXPECT_TRUE(build_recognition_result("x", 1.0));
  // NaN needs its own case: every ordered comparison with it is false, so a check written as
  // "below 0 or above 1" would let it pass.
  for (double bad : {-0.01, 1.01, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(build_recognition_result("x", bad).error(), kInvalidReply) << bad;
  }
  // The limit applies to the whole reply. The members around the text take 28 bytes here, so a
  // text of 1048576 bytes makes 1048604, which is too long, while 1048536 makes 1048564 and fits.
  EXPECT_EQ(build_recognition_result(std::string(1048576, 'a'), 0.5).error(), kInvalidReply)
      << "the compact reply passes 1 MiB";
  EXPECT_TRUE(build_recognition_result(std::string(1048576 - 40, 'a'), 0.5));
  EXPECT_EQ(build_recognition_result(std::string(1048577, 'a'), 0.5).error(), kInvalidReply);
  // A lone 0xFF byte is never valid UTF-8, so this text is refused and not repaired.
  EXPECT_EQ(build_recognition_result("\xff", 0.5).error(), kInvalidReply);
}

// The value is divided by the largest unit that leaves at least 1, and trailing zeros are dropped:
// 12250000 ns is 12.25 ms, and 2 seconds has no decimal point. Zero falls through to nanoseconds.
TEST(OcrRequests, ElapsedTimeUsesTheLargestFittingUnit) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_elapsed(nanoseconds(1'500'000'000)), "1.5s");
  EXPECT_EQ(format_elapsed(nanoseconds(2'000'000'000)), "2s");
  EXPECT_EQ(format_elapsed(nanoseconds(12'250'000)), "12.25ms");
  EXPECT_EQ(format_elapsed(nanoseconds(3'000)), "3µs");
  EXPECT_EQ(format_elapsed(nanoseconds(40)), "40ns");
  EXPECT_EQ(format_elapsed(nanoseconds(0)), "0ns");
}

TEST(PaddleProtocol, RequestLineIsCompactInMemberOrder) {
  auto line = encode_paddle_request(paddle_request(), "img");
  ASSERT_TRUE(line);
  // Members are in alphabetical order at both levels, and the final newline marks the end of the
  // request in the line protocol.
  EXPECT_EQ(*line, R"({"image_base64":")" + base64_encode("img") +
                       R"(","provider":"paddleocr","requestId":"r1","token":{"contentRevision":3,"receiptId":"r1"},)"
                       R"("type":"recognize","version":1})" "\n");
  const CommandError refused("INVALID_ARGUMENT", "文字辨識影像或引擎無效");
  // This provider is valid for a request in general but not for this protocol, so it gets the same
  // refusal as an empty image.
  OcrRequest other = paddle_request();
  other.provider = "windows-media-ocr";
  EXPECT_EQ(encode_paddle_request(other, "img").error(), refused);
  EXPECT_EQ(encode_paddle_request(paddle_request(), "").error(), refused);
  // "none" already fails the general request check, hence the other message.
  other.provider = "none";
  EXPECT_EQ(encode_paddle_request(other, "img").error().message, "文字辨識請求識別無效");
}

TEST(PaddleProtocol, ReadyLines) {
  struct Case {
    const char* line;
    std::optional<CommandError> error;  // none: ready
  };
  const CommandError unavailable("OCR_UNAVAILABLE", "文字辨識引擎目前無法使用");
  // A ready line may be an object or an array with the fields by position. The object may leave
  // out "error", but the array needs all four places, with null for no error. Unknown or repeated
  // members are refused, and so is a version written as 1.0. An error line passes its code on only
  // for OCR_UNAVAILABLE; another code makes the line itself invalid.
  const std::vector<Case> cases = {
      {R"({"version":1,"type":"ready","provider":"paddleocr"})", std::nullopt},
      {R"({"version":1,"type":"ready","provider":"paddleocr","error":null})", std::nullopt},
      {R"([1,"ready","paddleocr",null])", std::nullopt},
      {R"({"version":1,"type":"error","provider":"paddleocr","error":"OCR_UNAVAILABLE"})", unavailable},
      {R"({"version":1,"type":"error","provider":"paddleocr","error":"OCR_TIMEOUT"})", kInvalidReply},
      {R"({"version":1,"type":"ready","provider":"paddleocr","x":1})", kInvalidReply},
      {R"({"version":2,"type":"ready","provider":"paddleocr"})", kInvalidReply},
      {R"({"version":256,"type":"ready","provider":"paddleocr"})", kInvalidReply},
      {R"({"version":1.0,"type":"ready","provider":"paddleocr"})", kInvalidReply},
      {R"({"version":1,"version":1,"type":"ready","provider":"paddleocr"})", kInvalidReply},
      {R"({"version":1,"type":"ready","provider":"other"})", kInvalidReply},
      {R"({"version":1,"type":"ready","provider":"paddleocr","error":"OCR_UNAVAILABLE"})", kInvalidReply},
      {R"({"version":1,"type":"ready"})", kInvalidReply},
      {R"([1,"ready","paddleocr"])", kInvalidReply},
      {"not json", kInvalidReply},
  };
  for (const auto& c : cases) {
    // The parser is given the line with its newline, just as the line reader returns it.
    auto ready = parse_ready_line(std::string(c.line) + "\n");
    if (!c.error) {
      EXPECT_TRUE(ready) << c.line;
    } else {
      ASSERT_FALSE(ready) << c.line;
      EXPECT_EQ(ready.error(), *c.error) << c.line;
    }
  }
}

TEST(PaddleProtocol, ResponseLines) {
  const std::string ok =
      R"({"version":1,"type":"result","requestId":"r1","provider":"paddleocr","token":{"receiptId":"r1","contentRevision":3},"text":"hi","confidence":0.75})";
  struct Case {
    std::string line;
    std::optional<CommandError> error;
  };
  // Replaces the first match in the good line. The text to replace must occur there, since replace
  // throws when find comes back empty-handed; it includes the member name because "r1" appears
  // twice.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string line = ok;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  const CommandError unavailable("OCR_UNAVAILABLE", "文字辨識引擎目前無法使用");
  // A reply must repeat the request id, the provider and both parts of the token. Its shape is
  // checked before its error counts: OCR_UNAVAILABLE with confidence 0.75 is reported as such, but
  // with confidence 2 the reply is invalid. The array form needs all eight places, the last being
  // null when there is no error.
  const std::vector<Case> cases = {
      {ok, std::nullopt},
      {R"([1,"result","r1","paddleocr",["r1",3],"hi",0.75,null])", std::nullopt},
      {with(R"("confidence":0.75)", R"("confidence":0.75,"error":"OCR_UNAVAILABLE")"), unavailable},
      {with(R"("confidence":0.75)", R"("confidence":0.75,"error":"OTHER")"), kInvalidReply},
      {with(R"("confidence":0.75)", R"("confidence":2,"error":"OCR_UNAVAILABLE")"), kInvalidReply},
      {with(R"("contentRevision":3)", R"("contentRevision":4)"), kInvalidReply},
      {with(R"("receiptId":"r1")", R"("receiptId":"r2")"), kInvalidReply},
      {with(R"("contentRevision":3})", R"("contentRevision":3,"x":1})"), kInvalidReply},
      {with(R"("requestId":"r1")", R"("requestId":"r2")"), kInvalidReply},
      {with(R"("type":"result")", R"("type":"ready")"), kInvalidReply},
      {with(R"("text":"hi")", R"("text":5)"), kInvalidReply},
      {with(R"("text":"hi",)", ""), kInvalidReply},
      {with(R"("confidence":0.75)", R"("confidence":0.75,"extra":true)"), kInvalidReply},
      {R"([1,"result","r1","paddleocr",["r1",3],"hi",0.75])", kInvalidReply},
  };
  for (const auto& c : cases) {
    auto result = parse_response_line(c.line + "\n", paddle_request());
    if (!c.error) {
      ASSERT_TRUE(result) << c.line << ": " << result.error().code;
      // Only the confidence and the text go on to the caller; the protocol members are dropped.
      EXPECT_EQ(result->dump(), R"({"confidence":0.75,"text":"hi"})");
    } else {
      ASSERT_FALSE(result) << c.line;
      EXPECT_EQ(result.error(), *c.error) << c.line;
    }
  }
}

// Feeds bytes through a pipe to the line reader.
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  // Writes on a second thread because a pipe holds a limited amount: a line of a megabyte would
  // block the writer until the test reads. The lambda keeps its own copy of the bytes, as feed
  // returns before they are written.
  void feed(const std::string& bytes, bool close_after) {
    writer = std::thread([this, bytes, close_after] {
      std::string_view rest(bytes);
      while (!rest.empty()) {
        ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Closing the end lets the reader see the end of the input; otherwise it would wait for its
      // deadline.
      if (close_after) write_end.reset();
    });
  }
  // A std::thread destroyed while still joinable ends the program. TearDown also runs after a
  // failed assertion, so the join belongs here.
  void TearDown() override {
    if (writer.joinable()) writer.join();
  }
  // Each call gets its own 10 second deadline, so a reader that misses its line fails the test and
  // does not hang it.
  Result<std::string> next(WorkerLineReader& reader) {
    return reader.read_line(OcrClock::now() + std::chrono::seconds(10), *cell);
  }

  fs::UniqueFd read_end, write_end;
  std::thread writer;
  // Declared before the sender, which is initialised from it.
  std::shared_ptr<CancelCell> cell = std::make_shared<CancelCell>();
  CancelSender sender{cell};
};

// One read may bring in several lines at once, so the reader has to keep what follows the first
// newline. The last three bytes never get a newline and end as an error, not as a short line.
TEST_F(LineReaderTest, KeepsBytesAfterALineForTheNext) {
  feed("one\ntwo\nthr", true);
  WorkerLineReader reader(read_end.get());
  EXPECT_EQ(*next(reader), "one\n");
  EXPECT_EQ(*next(reader), "two\n");
  EXPECT_EQ(next(reader).error(), CommandError("OCR_UNAVAILABLE", "無法使用文字辨識引擎")) << "a partial last line";
}

TEST_F(LineReaderTest, LineLengthLimitCountsTheFeed) {
  // With its newline this line is 1048576 bytes, exactly the limit. The second one is 1048577, one
  // byte too long.
  std::string exact(1048575, 'a');
  feed(exact + "\n" + std::string(1048576, 'b') + "\n", true);
  WorkerLineReader reader(read_end.get());
  auto first = next(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1048576u);
  EXPECT_EQ(next(reader).error(), kInvalidReply);
}

// Nothing is written and the write end stays open, so only the cancel or the deadline can end the
// wait. The 30 ms pause gives the reader time to begin waiting.
TEST_F(LineReaderTest, CancelEndsAWaitForALine) {
  WorkerLineReader reader(read_end.get());
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cell->cancel();
  });
  EXPECT_EQ(next(reader).error().code, "OCR_CANCELLED");
  canceller.join();
}

TEST(PlatformWorkerReply, ErrorReplies) {
  struct Case {
    Json reply;
    std::optional<CommandError> error;  // none: not an error reply
  };
  // Takes Json values and not strings, so that a case can put a number where the code belongs.
  auto err = [](Json code, Json message) { return Json{{"error", Json{{"code", code}, {"message", message}}}}; };
  // Three codes are passed on with the worker's own message; OCR_TIMEOUT is not among them and
  // makes the reply invalid. A message may have 512 bytes but not 513. A reply without an "error"
  // member, even an array, passes this check, which looks for nothing else.
  const std::vector<Case> cases = {
      {Json{{"text", "x"}, {"confidence", 0.5}}, std::nullopt},
      {Json::array(), std::nullopt},
      {err("OCR_UNAVAILABLE", "無法解碼圖片"), CommandError("OCR_UNAVAILABLE", "無法解碼圖片")},
      {err("INVALID_ARGUMENT", "m"), CommandError("INVALID_ARGUMENT", "m")},
      {err("OCR_INVALID_RESULT", "m"), CommandError("OCR_INVALID_RESULT", "m")},
      {err("OCR_TIMEOUT", "m"), kInvalidReply},
      {err("OCR_UNAVAILABLE", std::string(512, 'm')), CommandError("OCR_UNAVAILABLE", std::string(512, 'm'))},
      {err("OCR_UNAVAILABLE", std::string(513, 'm')), kInvalidReply},
      {err(1, "m"), kInvalidReply},
      {Json{{"error", "text"}}, kInvalidReply},
  };
  for (const auto& c : cases) {
    auto parsed = parse_worker_error_reply(c.reply);
    if (!c.error) {
      EXPECT_TRUE(parsed) << c.reply.dump();
    } else {
      ASSERT_FALSE(parsed) << c.reply.dump();
      EXPECT_EQ(parsed.error(), *c.error) << c.reply.dump();
    }
  }
}

// An engine that answers a fixed text, to test what the worker mode does with it.
class FixedEngine final : public PlatformOcrEngine {
 public:
  explicit FixedEngine(std::string text) : text_(std::move(text)) {}
  // Reports ready for either language, so the probe at the end of the next test succeeds.
  Status check_ready(bool) const override { return {}; }
  Result<std::string> recognise(std::string_view, bool) override { return text_; }

 private:
  std::string text_;
};

TEST(PlatformWorkerReply, TextRulesOfTheWorkerMode) {
  struct Case {
    const char* name;
    std::string engine_text;
    bool english;
    std::string reply;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
  // The text is trimmed, and in English mode cut down to printable ASCII. In the "Café" case the
  // accented letter and both Chinese characters go but the spaces around them stay, which leaves
  // two in a row. Confidence is a fixed 0.8 and falls to 0.0 when the filter leaves nothing.
  const std::vector<Case> cases = {
      {"trimmed, fixed confidence", " \n統一發票 AB12345678\t\u3000", false,
       R"({"confidence":0.8,"text":"統一發票 AB12345678"})"},
      {"English keeps printable ASCII", "Caf\u00e9 統一 Total 12\n", true, R"({"confidence":0.8,"text":"Caf  Total 12"})"},
      {"all Chinese in English mode", "統一發票", true, R"({"confidence":0.0,"text":""})"},
      {"ill-formed UTF-8 is replaced", "a\xff", false, R"({"confidence":0.8,"text":"a�"})"},
      {"over 1048576 UTF-16 units", std::string() + [&] {
         std::string s;
         // 524289 of these make 1048578 UTF-16 units, two over the limit, though the count of code
         // points is only about half of it.
         for (int i = 0; i < 524289; ++i) s += emoji;
         return s;
       }(),
       false, R"({"error":{"code":"OCR_INVALID_RESULT","message":"文字辨識回應格式無效"}})"},
  };
  for (const auto& c : cases) {
    FixedEngine engine(c.engine_text);
    EXPECT_EQ(windows_ocr_worker_reply("image", c.english, false, engine), c.reply) << c.name;
  }
  FixedEngine engine("x");
  // With the third argument set, the reply is only about readiness, so an empty image is accepted.
  EXPECT_EQ(windows_ocr_worker_reply("", false, true, engine), R"({"ready":true})");
}

TEST(PlatformWorkerReply, PrintableAsciiAndTrim) {
  // Tab, carriage return and newline are kept along with the printable range up to "~"; the other
  // control characters, DEL and non-ASCII letters are dropped.
  EXPECT_EQ(keep_printable_ascii(std::string("a\x01\x7f b\tc\r\n~!") + "\u00e9"), "a b\tc\r\n~!");
  // Only the ends are trimmed, and the space between the letters stays. Wide and no-break spaces
  // and the paragraph separator count as space.
  EXPECT_EQ(trim_unicode_space("\u00a0\u2003 x y \u3000\u2029"), "x y");
  EXPECT_EQ(trim_unicode_space("\u3000"), "");
  // A character of several bytes must come through whole, with none of its bytes taken for a
  // space.
  EXPECT_EQ(trim_unicode_space("統"), "統");
}

}  // namespace
}  // namespace kestrova::ocr
