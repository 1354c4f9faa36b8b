// The rules that need no network: endpoint URLs, the key header, realtime options and the
// readers of the service's replies.

#include <gtest/gtest.h>

#include "upload/api_key_header.h"
#include "upload/release_watch.h"
#include "upload/invoice_upload.h"
#include "upload/remote_batches.h"
#include "upload/service_urls.h"

namespace kestrova::upload {
namespace {

using testing::released_zeroed;
using testing::watch_release;

// One error covers every refused base URL, so a caller cannot tell from it which part was wrong.
const CommandError kBadBase("INVALID_ARGUMENT", "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段");
const CommandError kBadBatch("INVALID_ARGUMENT", "批次名稱無效");
const CommandError kBadDate("INVALID_ARGUMENT", "created_after 須為 YYYY-MM-DD");

// Just one closing slash is removed: "/tenant//" keeps the other and gives "/tenant//api". In the
// last row the blanks around the URL go, the host turns to lower case, and the port and path stay.
TEST(EndpointUrls, AppendToTheBasePathRemovingOneSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://svc.example/", "https://svc.example/api/v1/external/me"},
      {"https://svc.example", "https://svc.example/api/v1/external/me"},
      {"https://svc.example/tenant", "https://svc.example/tenant/api/v1/external/me"},
      {"https://svc.example/tenant/", "https://svc.example/tenant/api/v1/external/me"},
      {"https://svc.example/tenant//", "https://svc.example/tenant//api/v1/external/me"},
      {" https://SVC.example:8443/t \n", "https://svc.example:8443/t/api/v1/external/me"},
  };
  for (auto [base, want] : cases) {
    auto url = me_url(base);
    ASSERT_TRUE(url) << base;
    EXPECT_EQ(*url, want) << base;
  }
  EXPECT_EQ(*recognition_options_url("https://svc.example:444/"), "https://svc.example:444/api/v1/external/recognition-options");
}

// Spaces are kept as %20, while tab and line feed vanish, so "a\tb\nc" becomes "abc". A percent
// sign is itself encoded: "50%" gives "50%25", which decodes back to the same name.
TEST(EndpointUrls, BatchNumbersAreOneEncodedSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {" B1 ", "https://s.example/api/v1/external/batches/%20B1%20/files"},
      {"a/b", "https://s.example/api/v1/external/batches/a%2Fb/files"},
      {"批次", "https://s.example/api/v1/external/batches/%E6%89%B9%E6%AC%A1/files"},
      {"50%\\?#", "https://s.example/api/v1/external/batches/50%25%5C%3F%23/files"},
      {"a\tb\nc", "https://s.example/api/v1/external/batches/abc/files"},
      {"...", "https://s.example/api/v1/external/batches/.../files"},
  };
  for (auto [batch, want] : cases) {
    auto url = batch_files_url("https://s.example/", batch);
    ASSERT_TRUE(url) << batch;
    EXPECT_EQ(*url, want) << batch;
  }
  EXPECT_EQ(*batch_documents_url("https://s.example", "B"), "https://s.example/api/v1/external/batches/B/document-numbers");
  // Names that are empty or blank are refused; the three escaped bytes are the UTF-8 form of the
  // wide space U+3000. "." and ".." are refused because URL handling treats them as path steps:
  // "batches/../files" would lose the batches segment. Three dots have no such meaning and pass
  // above.
  for (const char* batch : {"", "   ", "\xE3\x80\x80", ".", ".."}) {
    EXPECT_EQ(batch_files_url("https://s.example/", batch).error(), kBadBatch) << batch;
    EXPECT_EQ(batch_documents_url("https://s.example/", batch).error(), kBadBatch) << batch;
  }
  EXPECT_EQ(batch_files_url("http://s.example/", "..").error(), kBadBase) << "the base URL is checked first";
}

TEST(EndpointUrls, TheBatchListDate) {
  EXPECT_EQ(*remote_batches_url("https://s.example", std::nullopt), "https://s.example/api/v1/external/batches");
  // The shape is checked, not the calendar: month 13 and day 45 go through and are left to the
  // service.
  for (const char* date : {"2024-01-31", "2024-13-45"}) {
    EXPECT_EQ(*remote_batches_url("https://s.example", date),
              std::string("https://s.example/api/v1/external/batches?created_after=") + date);
  }
  // Nothing is trimmed or converted: a leading space, a one-digit month and full-width digits all
  // fail. An empty string is a bad date, unlike none, which leaves the filter out.
  for (const char* date : {"2024-1-31", "2024/01/31", " 2024-01-31", "", "2024-01-3x", "２０２４-01-31"}) {
    EXPECT_EQ(remote_batches_url("https://s.example", std::string(date)).error(), kBadDate) << date;
  }
  // Both arguments are bad, and the base URL's error wins.
  EXPECT_EQ(remote_batches_url("https://s.example?", std::string("bad")).error(), kBadBase);
}

// A bare "?" or "#" is refused even with nothing after it. Both entry points must agree, so that a
// base URL accepted by the validation also works when an endpoint is built.
TEST(EndpointUrls, RefusedBaseUrls) {
  for (const char* base : {"", "http://s.example/", "https://u@s.example/", "https://u:p@s.example/",
                           "https://s.example/?a=1", "https://s.example/?", "https://s.example/#", "https:///",
                           "not a url"}) {
    EXPECT_EQ(me_url(base).error(), kBadBase) << base;
    EXPECT_EQ(validate_upload_base_url(base).error(), kBadBase) << base;
  }
}

TEST(KeyHeader, RefusesControlBytesAndTheKeyIsWipedEitherWay) {
  struct Case {
    std::string key;
    bool usable;
  };
  // The key with the zero byte gets its length, 3 + 1 + 3 = 7, because construction from a plain
  // literal would stop at that byte and test just "sk-".
  for (const Case& c : {Case{"sk-Test0123456789abcdefXY", true}, Case{"sk-with\ttab", true},
                        Case{"sk-with\nline", false}, Case{std::string("sk-\x7f"), false},
                        Case{std::string("sk-\0nul", 7), false}}) {
    // Reserving 200 bytes also forces a heap buffer. A short key could otherwise live inside the
    // string object, and no block would be released for the watch to see.
    std::string key = c.key;
    key.reserve(200);  // room past the length, which must be zeroed too
    // Leaves old bytes past the length. For the 11 characters of "sk-with\ttab" the resize puts
    // the terminator at index 11, while "tail" stays at 12 to 15; wiping just the length would
    // miss it.
    key += "-tail";
    key.resize(c.key.size());
    // Taken before the move, since afterwards key no longer points to the buffer that SecretBuffer
    // has adopted.
    auto wiped = watch_release(key.data());
    {
      // The inner scope destroys the secret and the header, so the watched block has been released
      // when the outcome is read.
      SecretBuffer secret = SecretBuffer::adopt(std::move(key));
      auto header = upload_api_key_header(secret);
      EXPECT_EQ(header.has_value(), c.usable) << c.key;
      if (header) {
        EXPECT_EQ(header->name, "X-API-Key");
        EXPECT_EQ(header->value, c.key);
        EXPECT_TRUE(header->sensitive);
      } else {
        EXPECT_EQ(header.error(), CommandError("UPLOAD_REJECTED", "無法使用上傳憑證"));
      }
    }
    // Comparing with an optional keeps three outcomes apart: none means not released, false means
    // released with bytes left in it, and true means released as zeros.
    EXPECT_EQ(released_zeroed(wiped), std::optional<bool>(true)) << c.key;
  }
}

TEST(KeyHeader, ASensitiveHeaderIsZeroedWhenItGoes) {
  std::optional<HttpHeader> header;
  {
    // The SecretBuffer is gone at the end of this statement, so the header must own its value.
    // With 25 characters the key is too long for the usual in-place string storage and sits on the
    // heap.
    header = *upload_api_key_header(SecretBuffer("sk-Test0123456789abcdefXY"));
  }
  // Watched after the header has reached its final place, so the address is that of the buffer
  // reset() will release.
  auto wiped = watch_release(header->value.data());
  header.reset();
  EXPECT_EQ(released_zeroed(wiped), std::optional<bool>(true));
}

TEST(RealtimeOptions, EveryCombination) {
  using O = std::optional<std::string>;
  // One error for all refused pairs, whether the mode or the version is at fault.
  const CommandError bad("INVALID_ARGUMENT", "即時模式必須提供已確認的價格版本");
  EXPECT_EQ(*check_realtime_options(O(), O()), O());
  // The version comes back with its spaces. Blankness is only tested, as the rows with "   " and
  // "" show, and the value is not trimmed.
  EXPECT_EQ(*check_realtime_options(O("realtime"), O(" v1 ")), O(" v1 "));
  // Mode and version must come together, and the mode must be exactly "realtime": another letter
  // case or a leading space is refused, as is a version without a mode.
  for (auto [mode, version] : {std::pair<O, O>{O(), O("v1")}, {O("realtime"), O()}, {O("realtime"), O("   ")},
                               {O("realtime"), O("")}, {O("Realtime"), O("v1")}, {O(" realtime"), O("v1")},
                               {O("batch"), O("v1")}, {O("batch"), O()}}) {
    auto checked = check_realtime_options(mode, version);
    ASSERT_FALSE(checked) << mode.value_or("-") << "/" << version.value_or("-");
    EXPECT_EQ(checked.error(), bad);
  }
}

struct ReplyCase {
  std::string body;
  std::optional<Json> result;  // none: the reader's format error
};

TEST(ReplyReaders, Profiles) {
  const CommandError invalid("ME_UNAVAILABLE", "登入資訊格式無效");
  // A profile may be an object with either spelling of the name or an array of one string. Giving
  // the name twice is refused, in one spelling or both, while a repeated unknown member is
  // ignored. " 王 " keeps its spaces, but a blank name is refused.
  for (const ReplyCase& c : std::vector<ReplyCase>{
           {R"({"displayName":"王小明"})", Json{{"displayName", "王小明"}}},
           {R"( {"display_name":" 王 ","plan":{"x":[1]}} )", Json{{"displayName", " 王 "}}},
           {R"(["小明"])", Json{{"displayName", "小明"}}},
           {R"({"displayName":"a","other":1,"other":2})", Json{{"displayName", "a"}}},
           {R"({"displayName":"   "})", std::nullopt},
           {R"({"displayName":"a","display_name":"b"})", std::nullopt},
           {R"({"displayName":"a","displayName":"b"})", std::nullopt},
           {R"({"displayName":null})", std::nullopt},
           {R"({"displayName":1})", std::nullopt},
           {R"({})", std::nullopt},
           {R"(["a","b"])", std::nullopt},
           {R"({"displayName":"a"} x)", std::nullopt},
           {"", std::nullopt},
       }) {
    auto read = read_me_profile(c.body);
    if (c.result) {
      ASSERT_TRUE(read) << c.body;
      EXPECT_EQ(*read, *c.result) << c.body;
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), invalid) << c.body;
    }
  }
}

TEST(ReplyReaders, BatchLists) {
  const CommandError invalid("REMOTE_BATCH_UNAVAILABLE", "批次清單格式無效");
  // Builds the expected batch under the output names, whichever spelling or form the reply used.
  auto batch = [](const char* no, const char* title, const char* at) {
    return Json{{"batchNo", no}, {"title", title}, {"createdAt", at}};
  };
  // An array entry is read by position: number, title, time. The title may be empty but the number
  // may not be blank, and a time of "t" passes because its format is not checked. One bad entry
  // refuses the whole list.
  for (const ReplyCase& c : std::vector<ReplyCase>{
           {"[]", Json::array()},
           {R"([{"batch_no":"B1","title":"","created_at":"t","extra":{}}])", Json::array({batch("B1", "", "t")})},
           {R"([{"createdAt":"t","title":"x","batchNo":"B2"},["B3","y","u"]])",
            Json::array({batch("B2", "x", "t"), batch("B3", "y", "u")})},
           {R"([{"batchNo":"  ","title":"","createdAt":"t"}])", std::nullopt},
           {R"([{"batchNo":"B","title":""}])", std::nullopt},
           {R"([{"batchNo":"B","batch_no":"B","title":"","createdAt":"t"}])", std::nullopt},
           {R"([{"batchNo":"B","batchNo":"B","title":"","createdAt":"t"}])", std::nullopt},
           {R"([{"batchNo":"B","title":null,"createdAt":"t"}])", std::nullopt},
           {R"(["B","t"])", std::nullopt},
           {R"({"batchNo":"B","title":"","createdAt":"t"})", std::nullopt},
       }) {
    auto read = read_remote_batches(c.body);
    if (c.result) {
      ASSERT_TRUE(read) << c.body;
      EXPECT_EQ(*read, *c.result) << c.body;
      // One row sends createdAt first, yet the result must still begin with batchNo. An empty list
      // has no first batch to look at.
      if (!read->empty()) {
        EXPECT_EQ((*read)[0].begin().key(), "batchNo") << "members in the table's order";
      }
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), invalid) << c.body;
    }
  }
}

TEST(ReplyReaders, DocumentNumbersAndOptions) {
  const CommandError invalid("REMOTE_BATCH_UNAVAILABLE", "票據號清單格式無效");
  EXPECT_EQ(*read_batch_documents("[]"), Json::array());
  EXPECT_EQ(*read_batch_documents(R"([" AB1 ","CD2"])"), Json::array({" AB1 ", "CD2"}));
  // A single blank or non-string element refuses the whole list, and so does anything after the
  // closing bracket. Accepted numbers keep their spaces, as " AB1 " shows.
  for (const char* body : {R"(["  "])", R"([1])", R"({"a":"b"})", R"([null])", "", "[\"a\"] ["}) {
    EXPECT_EQ(read_batch_documents(body).error(), invalid) << body;
  }
  EXPECT_EQ(*read_recognition_options(" {} "), Json::object());
  // Any single JSON value is accepted, even an array of mixed types; this reader checks the syntax
  // and not the shape. "{} {}" fails below because a second value follows the first.
  EXPECT_EQ(*read_recognition_options("[1,\"x\",null]"), Json::array({1, "x", nullptr}));
  for (const char* body : {"", "{", "{} {}", "nope"}) {
    EXPECT_EQ(read_recognition_options(body).error(), CommandError("UPLOAD_REJECTED", "即時模式價格資料無效")) << body;
  }
}

TEST(ReplyReaders, ProfileErrorsMapByCode) {
  // For this code the text is replaced, so the "x" is lost. Other codes turn into ME_UNAVAILABLE
  // and keep their own message.
  EXPECT_EQ(map_me_error(CommandError("REMOTE_BATCH_UNAUTHORIZED", "x")),
            CommandError("ME_UNAUTHORIZED", "API Key 無效或已停用"));
  EXPECT_EQ(map_me_error(CommandError("UPLOAD_REJECTED", "無法使用上傳憑證")),
            CommandError("ME_UNAVAILABLE", "無法使用上傳憑證"));
  EXPECT_EQ(map_me_error(CommandError("REMOTE_BATCH_UNAVAILABLE", "逾時")), CommandError("ME_UNAVAILABLE", "逾時"));
}

}  // namespace
}  // namespace kestrova::upload
