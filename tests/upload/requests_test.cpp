// What reaches the service: method, path, query, headers and the upload's multipart body, each
// request once, and the reply size limit at its edge.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "upload/api_key_header.h"
#include "upload/fake_batch_service.h"
#include "upload/invoice_upload.h"
#include "upload/remote_batches.h"
#include "upload/service_urls.h"

namespace kestrova::upload {
namespace {

using namespace testing;

// Keeps the received order and any repeated name, so a test can compare positions, which a lookup
// of one value cannot show.
std::vector<std::string> header_names(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

// Builds the upload directly, with no check of the file name or the URL, so a test can hand any
// name to send_invoice_upload. The header and the permit are dereferenced unchecked: kTestKey must
// be a usable key and the gate must have a free permit.
PreparedUpload prepared(UploadClient& client, std::string url, std::string file_name, std::string bytes,
                        std::optional<std::string> realtime) {
  auto header = upload_api_key_header(SecretBuffer(kTestKey));
  // The permit moves into the PreparedUpload and goes back to the gate with it. Calls in a row on
  // one client work because each upload is a temporary that is gone before the next one is
  // prepared.
  auto permit = client.upload_gate().try_acquire();
  return PreparedUpload{std::move(url), std::move(file_name), std::move(bytes), std::move(*header), std::nullopt,
                        std::move(*permit), std::move(realtime)};
}

TEST(ServiceRequests, QueriesCarryTheKeyAndAskForJson) {
  FakeBatchService service;
  // One body answers all five queries, whether or not it suits their readers. The calls drop their
  // results, since only the recorded requests matter here.
  service.answer(HttpResponse{200, "[]", "application/json"});
  auto client = test_client();
  const std::string base = service.base_url("/tenant/");
  (void)fetch_me(*client, base, SecretBuffer(kTestKey));
  (void)list_remote_batches(*client, base, std::nullopt, SecretBuffer(kTestKey));
  (void)list_remote_batches(*client, base, "2024-01-31", SecretBuffer(kTestKey));
  (void)list_remote_batch_documents(*client, base, " 批次/1 ", SecretBuffer(kTestKey));
  (void)get_recognition_options(*client, *recognition_options_url(base), SecretBuffer(kTestKey));

  // The count is asserted before the loop, which uses the same index for the requests and the five
  // targets.
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Listed in the order of the calls above. The batch number " 批次/1 " stays one path segment: its
  // spaces become %20, its slash %2F, and each Chinese character three encoded UTF-8 bytes, such
  // as %E6%89%B9 for the first.
  const std::vector<std::string> targets = {
      "/tenant/api/v1/external/me",
      "/tenant/api/v1/external/batches",
      "/tenant/api/v1/external/batches?created_after=2024-01-31",
      "/tenant/api/v1/external/batches/%20%E6%89%B9%E6%AC%A1%2F1%20/document-numbers",
      "/tenant/api/v1/external/recognition-options",
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].header("accept"), "application/json") << targets[i];
    EXPECT_EQ(requests[i].header("X-API-Key"), kTestKey) << targets[i];
    // A service that sees Accept-Encoding may compress its reply, and the JSON readers would then
    // get compressed bytes.
    EXPECT_EQ(requests[i].header("Accept-Encoding"), std::nullopt) << "replies are not decompressed";
    EXPECT_EQ(requests[i].header("User-Agent"), std::nullopt);
    auto names = header_names(requests[i]);
    // std::find compares the exact spelling. Without an "accept" it returns the end, which is not
    // before the key, so the comparison fails. A missing key would also give the end and pass
    // here, which is why the key's value is checked first.
    auto accept = std::find(names.begin(), names.end(), "accept");
    auto key = std::find(names.begin(), names.end(), "X-API-Key");
    EXPECT_LT(accept, key) << "accept comes before the key";
  }
}

TEST(ServiceRequests, TheAddressTestSendsHeadWithoutTheKey) {
  FakeBatchService service;
  service.answer(HttpResponse{200, "body that is never read"});
  auto client = test_client();
  // The spaces in front and the line feed behind must be trimmed before the address is used. The
  // target then stays "/tenant", with no slash and no API path added.
  auto result = test_upload_base_url(*client, "  " + service.base_url("/tenant") + "\n");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Json{{"reachable", true}, {"httpStatus", 200}}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/tenant");
  EXPECT_EQ(requests[0].header("X-API-Key"), std::nullopt);
  EXPECT_EQ(requests[0].header("cache-control"), "no-store");
  // This is the value libcurl sends by default; the queries replace it with application/json.
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

// One file name and what the request must make of it. The name also becomes the test's name, so it
// must be unique and made of letters and digits.
struct UploadShape {
  std::string name;
  std::string file_name;
  // The accepted price version. When set, two more form parts follow the file; when none, the file
  // is the only part.
  std::optional<std::string> realtime;
  // The file name up to its last dot: "IMG.2024.01.jpg" gives "IMG.2024.01", ".png" gives an empty
  // key, and "receipt" is kept whole.
  std::string idempotency_key;
  // Includes the surrounding quotes, with a backslash before each quote or backslash inside the
  // name.
  std::string quoted_name;
  std::string content_type;
};

// GoogleTest finds this by argument type and prints the name instead of the parameter's raw bytes.
void PrintTo(const UploadShape& s, std::ostream* out) { *out << s.name; }

class UploadRequest : public ::testing::TestWithParam<UploadShape> {};

TEST_P(UploadRequest, IsOnePostWithTheFormAsWritten) {
  const UploadShape& s = GetParam();
  FakeBatchService service;
  // A bare null is valid JSON, so the upload succeeds and returns it as parsed; no particular
  // shape is demanded of the reply.
  service.answer(HttpResponse{200, "null", "application/json"});
  auto client = test_client();
  // Content that careless handling would damage: line breaks, a line that looks like a boundary,
  // and 70000 zero bytes at which a C string would end. The closing "end" shows that the bytes
  // after the zeros arrive too.
  std::string photo = "\x89PNG\r\n--not-a-boundary\r\n" + std::string(70000, '\0') + "end";
  auto url = batch_files_url(service.base_url("/"), "批次 1");
  ASSERT_TRUE(url);
  auto reply = send_invoice_upload(prepared(*client, *url, s.file_name, photo, s.realtime), *client->http(),
                                   client->limits());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, Json(nullptr));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/external/batches/%E6%89%B9%E6%AC%A1%201/files");
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_EQ(r.header("X-API-Key"), kTestKey);
  EXPECT_EQ(r.header("Idempotency-Key"), s.idempotency_key);
  // libcurl can add "Expect: 100-continue" to larger posts and then hold the body back until the
  // service replies or a wait runs out.
  EXPECT_EQ(r.header("Expect"), std::nullopt);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  // Host, Content-Length and other headers may stand anywhere, so just these four are collected.
  // Comparing the whole list also catches a repeated one: a second X-API-Key would make five
  // entries.
  std::vector<std::string> order;
  for (const auto& name : header_names(r)) {
    if (name == "accept" || name == "X-API-Key" || name == "Idempotency-Key" || name == "Content-Type") {
      order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"accept", "X-API-Key", "Idempotency-Key", "Content-Type"}));

  // The boundary is read from the header, not assumed. A missing header becomes an empty string,
  // which fails the prefix check with a readable message.
  auto content_type = r.header("Content-Type").value_or("");
  EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary=")) << content_type;
  auto parts = split_form(content_type, r.body);
  // Must stop the test on a mismatch, since parts[1] and parts[2] are indexed below. The message
  // is cut to 300 bytes to keep the photo out of the log.
  ASSERT_EQ(parts.size(), s.realtime ? 3u : 1u) << r.body.substr(0, 300);
  // The part's whole header block is compared, so an extra header or another order fails as well.
  EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"files\"; filename=" + s.quoted_name +
                                  "\r\nContent-Type: " + s.content_type);
  EXPECT_EQ(parts[0].content, photo);
  // The version goes out exactly as given: " v3 " keeps its spaces.
  if (s.realtime) {
    EXPECT_EQ(parts[1].headers, "Content-Disposition: form-data; name=\"auto_recognition\"");
    EXPECT_EQ(parts[1].content, "realtime");
    EXPECT_EQ(parts[2].headers, "Content-Disposition: form-data; name=\"accepted_price_version\"");
    EXPECT_EQ(parts[2].content, *s.realtime);
  }
}

// For a"b\c.jpg the idempotency key carries the raw a"b\c, while the quoted form name escapes both
// characters. Extensions match in any letter case, so SCAN.PNG is image/png; a missing extension
// and .heic both give image/jpeg.
INSTANTIATE_TEST_SUITE_P(
    Names, UploadRequest,
    ::testing::Values(
        UploadShape{"Jpeg", "IMG.2024.01.jpg", std::nullopt, "IMG.2024.01", "\"IMG.2024.01.jpg\"", "image/jpeg"},
        UploadShape{"CapitalPng", "SCAN.PNG", std::nullopt, "SCAN", "\"SCAN.PNG\"", "image/png"},
        UploadShape{"NoExtension", "receipt", std::nullopt, "receipt", "\"receipt\"", "image/jpeg"},
        UploadShape{"OnlyExtension", ".png", std::nullopt, "", "\".png\"", "image/png"},
        UploadShape{"Heic", "a.heic", std::nullopt, "a", "\"a.heic\"", "image/jpeg"},
        UploadShape{"Realtime", "snapshot-r1-2-0123456789abcdef0123456789abcdef.png", " v3 ",
                    "snapshot-r1-2-0123456789abcdef0123456789abcdef",
                    "\"snapshot-r1-2-0123456789abcdef0123456789abcdef.png\"", "image/png"},
        UploadShape{"QuotesAndBackslashes", "a\"b\\c.jpg", std::nullopt, "a\"b\\c", "\"a\\\"b\\\\c.jpg\"",
                    "image/jpeg"},
        UploadShape{"ChineseName", "發票.jpg", std::nullopt, "發票", "\"發票.jpg\"", "image/jpeg"}),
    [](const auto& info) { return info.param.name; });

// The file name without its extension is sent as the Idempotency-Key header, where a line break
// would end the header early. The code is UPLOAD_REJECTED, not UPLOAD_OUTCOME_UNKNOWN, because no
// request has left.
TEST(UploadRequest, ANameThatCannotBeAHeaderIsRejectedBeforeSending) {
  FakeBatchService service;
  auto client = test_client();
  // Every control character but the tab, bell and delete as much as line feed and carriage return.
  std::vector<std::string> names;
  // Gives 30 names, the values 1 to 31 without the tab; for 10 the name is "a", a line feed, then
  // "b.jpg".
  for (int c = 1; c < 32; ++c) {
    if (c != '\t') names.push_back("a" + std::string(1, static_cast<char>(c)) + "b.jpg");
  }
  // The dot ends the hex escape here. A "b" right after \x7f, as in the names above, would be read
  // as one more hex digit.
  names.push_back("a\x7f.jpg");
  for (const std::string& name : names) {
    auto reply = send_invoice_upload(prepared(*client, *batch_files_url(service.base_url("/"), "B"), name, "x",
                                              std::nullopt),
                                     *client->http(), client->limits());
    ASSERT_FALSE(reply);
    // The character under test stands at index 1 in all these names. It is printed as a number,
    // 127 for delete, because it would not show in the log.
    EXPECT_EQ(reply.error(), CommandError("UPLOAD_REJECTED", "無法建立上傳內容"))
        << "character " << static_cast<int>(static_cast<unsigned char>(name[1])) << ": nothing was sent";
  }
  // Counted before the tab upload, so that the single request found at the end can only be that
  // upload.
  EXPECT_EQ(service.requests().size(), 0u);
  // A tab may stand in a header value.
  auto reply = send_invoice_upload(prepared(*client, *batch_files_url(service.base_url("/"), "B"), "a\tb.jpg", "x",
                                            std::nullopt),
                                   *client->http(), client->limits());
  EXPECT_TRUE(reply);
  EXPECT_EQ(service.requests().size(), 1u);
}

// Keeps every connection open and reads the second request without answering it.
void drop_the_second_request(FakeBatchService& service) {
  // std::function needs a callable that can be copied, and an atomic cannot be, so the copies
  // share one counter through the pointer. The third request and later ones are answered again: a
  // resend would succeed and be noticed.
  service.answer_with([seen = std::make_shared<std::atomic<int>>(0)](const HttpRequest&) {
    HttpResponse r{200, "[]", "application/json"};
    r.keep_alive = true;
    if (++*seen == 2) r.no_reply = true;
    return r;
  });
}

// The service reads a request on a kept-open connection and closes it without answering:
// libcurl would send the request again on a new connection. Nothing may be sent twice.
TEST(AtMostOnce, ARequestOnAReusedConnectionThatDiesIsNotSentAgain) {
  FakeBatchService service;
  drop_the_second_request(service);
  auto client = test_client();
  const std::string base = service.base_url("/");
  // Must succeed first, since this exchange leaves the open connection that the next query picks
  // up.
  ASSERT_TRUE(list_remote_batches(*client, base, std::nullopt, SecretBuffer(kTestKey)));
  auto second = list_remote_batch_documents(*client, base, "B-1", SecretBuffer(kTestKey));
  ASSERT_FALSE(second);
  // The text differs from the "無法連線" of a failed connect, because here the connection stood and
  // the request had gone out.
  EXPECT_EQ(second.error(), CommandError("REMOTE_BATCH_UNAVAILABLE", "網路錯誤"));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u) << "the dead request was sent again";
  // Without this the test could pass on two separate connections and would not show what happens
  // on a reused one.
  EXPECT_EQ(requests[0].connection, requests[1].connection) << "the second query reused the connection";
  EXPECT_TRUE(requests[1].target.ends_with("/document-numbers"));
}

TEST(AtMostOnce, AnUploadUsesANewConnectionAndIsSentOnce) {
  FakeBatchService service;
  drop_the_second_request(service);
  auto client = test_client();
  const std::string base = service.base_url("/");
  // Leaves an open connection behind, which the upload must not use.
  ASSERT_TRUE(list_remote_batches(*client, base, std::nullopt, SecretBuffer(kTestKey)));
  auto reply = send_invoice_upload(prepared(*client, *batch_files_url(base, "B"), "a.jpg", "photo", std::nullopt),
                                   *client->http(), client->limits());
  ASSERT_FALSE(reply);
  // The photo went out but no answer came, so the service may have it. A retryable error would
  // invite sending the invoice twice.
  EXPECT_EQ(reply.error(), CommandError("UPLOAD_OUTCOME_UNKNOWN", "未能確認伺服器是否已接收上傳"));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

// The counterpart of the upload's new connection: for queries reuse is wanted, and the first and
// third of three requests must share one connection.
TEST(AtMostOnce, QueriesReuseTheKeptOpenConnection) {
  FakeBatchService service;
  HttpResponse kept{200, "[]", "application/json"};
  kept.keep_alive = true;
  service.answer(kept);
  auto client = test_client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list_remote_batches(*client, service.base_url("/"), std::nullopt, SecretBuffer(kTestKey)));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, requests[2].connection);
}

// A JSON body of exactly `size` bytes: a string padded with spaces after it.
std::string json_of_size(std::size_t size) { return "\"x\"" + std::string(size - 3, ' '); }

// The limit itself is allowed. Both ways of sending are tried because an announced length can be
// judged from the header, while without one the bytes have to be counted as they arrive.
TEST(ReplyLimit, OneMiBIsReadAndOneByteMoreIsRefused) {
  FakeBatchService service;
  auto client = test_client();
  const std::string base = service.base_url("/");
  // 1048576 bytes: json_of_size fills them with the three characters of "x" in quotes and 1048573
  // spaces.
  const std::size_t limit = 1024 * 1024;
  for (bool announced : {true, false}) {
    HttpResponse exact{200, json_of_size(limit), "application/json"};
    exact.send_length = announced;
    service.answer(exact);
    auto options = get_recognition_options(*client, *recognition_options_url(base), SecretBuffer(kTestKey));
    ASSERT_TRUE(options) << options.error().message;
    // The padding is plain JSON whitespace, so the value read is just the string.
    EXPECT_EQ(*options, Json("x"));
    auto uploaded = send_invoice_upload(prepared(*client, *batch_files_url(base, "B"), "a.jpg", "p", std::nullopt),
                                        *client->http(), client->limits());
    ASSERT_TRUE(uploaded) << uploaded.error().message;

    // Still valid JSON at 1048577 bytes, so nothing but the size can be the reason for refusing
    // it.
    HttpResponse over{200, json_of_size(limit + 1), "application/json"};
    over.send_length = announced;
    service.answer(over);
    options = get_recognition_options(*client, *recognition_options_url(base), SecretBuffer(kTestKey));
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), CommandError("REMOTE_BATCH_UNAVAILABLE", "批次 API 回應過大"));
    uploaded = send_invoice_upload(prepared(*client, *batch_files_url(base, "B"), "a.jpg", "p", std::nullopt),
                                   *client->http(), client->limits());
    ASSERT_FALSE(uploaded);
    // By the time the reply proves too long the service has already taken the photo, so the
    // outcome is unknown and not rejected.
    EXPECT_EQ(uploaded.error(), CommandError("UPLOAD_OUTCOME_UNKNOWN", "上傳回應超出限制"));
  }
}

TEST(Proxy, TheProxyVariablesAreHonoured) {
  // A proxy where nothing listens: the query fails in the connect phase instead of reaching
  // the service.
  FakeBatchService service;
  auto proxy = refused_base_url();
  // Takes what follows the last colon, the port and the closing slash, and the next line drops the
  // slash: "4567/" becomes "4567".
  auto port = proxy.substr(proxy.rfind(':') + 1);
  port.pop_back();
  // libcurl reads these variables in both spellings, so both are set. The NO_PROXY pair is
  // overwritten too, as a value from the environment could exempt the service's host.
  const std::vector<std::pair<const char*, std::string>> variables = {
      {"HTTPS_PROXY", "http://127.0.0.1:" + port}, {"https_proxy", "http://127.0.0.1:" + port},
      {"NO_PROXY", ""}, {"no_proxy", ""}};
  std::vector<std::optional<std::string>> saved;
  for (const auto& [name, value] : variables) {
    // Copied into a string before setenv runs, which may invalidate the pointer. None records a
    // variable that was not set, so that it can be removed again instead of being left empty.
    const char* before = std::getenv(name);
    saved.push_back(before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  // Created while the variables are in place, so the test holds whether they are read at creation
  // or at each transfer.
  auto client = test_client();
  auto result = fetch_me(*client, service.base_url("/"), SecretBuffer(kTestKey));
  // Restored before the first ASSERT, which would leave the test on failure and let the dead proxy
  // reach later tests in the same process.
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (saved[i]) ::setenv(variables[i].first, saved[i]->c_str(), 1);
    else ::unsetenv(variables[i].first);
  }
  ASSERT_FALSE(result);
  // The connect error and the empty request list belong together: had the proxy been ignored, the
  // query would have reached the service.
  EXPECT_EQ(result.error(), CommandError("ME_UNAVAILABLE", "無法連線"));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace kestrova::upload
