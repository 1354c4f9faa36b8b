// Every command of the upload service against one table of service answers, through a real
// HTTPS exchange with the fake service.

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "upload/api_key_header.h"
#include "upload/fake_batch_service.h"
#include "upload/invoice_upload.h"
#include "upload/remote_batches.h"

namespace kestrova::upload {
namespace {

using namespace testing;

// A command's expected outcome: a result value or an error record.
using Expect = std::variant<Json, CommandError>;

Expect ok(Json value) { return value; }
Expect err(const char* code, std::string message) { return CommandError(code, message); }
// The message carries the status: for 404 it ends in "HTTP 404".
Expect status_err(const char* code, int status) { return CommandError(code, "伺服器回應 HTTP " + std::to_string(status)); }

// Where the commands go: the fake service, a port where nothing listens, the fake under a
// CA the client does not trust, the fake with a certificate for another name, and the fake
// ending each connection once its handshake is out, before any request.
enum class Where { Fake, Refused, UntrustedCa, OtherName, ClosedAfterHandshake };

// One row of the table. Rows are filled by position, and the six outcomes share one type, so a
// changed field order would still compile while comparing commands with the wrong outcomes.
struct AnswerCase {
  std::string name;
  std::function<HttpResponse(const HttpRequest&)> answer;
  // In the order in which the test runs the commands; probe is the address test.
  Expect me, batches, documents, options, probe, upload;
  Where where = Where::Fake;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// This and the next constants serve both as the body the fake sends and as the result expected
// back, so they are written in the form the readers return.
const Json kProfile = {{"displayName", "王小明"}};
const Json kBatches = Json::array({{{"batchNo", "B-1"}, {"title", "一月"}, {"createdAt", "2024-01-31T00:00:00Z"}}});
const Json kDocuments = Json::array({"AB12345678"});
const Json kOptions = {{"points_billing_enabled", true}, {"realtime", {{"enabled", true}, {"price_version", "v3"}}}};
const Json kUploaded = {{"id", 17}, {"status", "queued"}};

// The valid answer of each endpoint, chosen by the request's path.
HttpResponse valid_answer(const HttpRequest& request) {
  // The order of the checks matters. "/batches/B-1/files" and "/batches/B-1/document-numbers" also
  // contain "/batches", so their endings are tested before the general search, which would answer
  // them with the batch list.
  const std::string& t = request.target;
  auto json = [](const Json& v) { return HttpResponse{200, v.dump(), "application/json"}; };
  if (t.ends_with("/me")) return json(kProfile);
  if (t.ends_with("/document-numbers")) return json(kDocuments);
  // Answers 201, so the valid row also shows that an upload accepts a success status other than
  // 200.
  if (t.ends_with("/files")) return HttpResponse{201, kUploaded.dump(), "application/json"};
  if (t.ends_with("/recognition-options")) return json(kOptions);
  // Searched for anywhere in the target, because a date filter may follow the path as a query.
  if (t.find("/batches") != std::string::npos) return json(kBatches);
  // Reached by the address test, which asks for the base path and needs no body.
  return HttpResponse{200, ""};
}

// The lambda keeps its own copy of the response, so it stays valid after the argument is gone and
// can answer any number of requests.
std::function<HttpResponse(const HttpRequest&)> always(HttpResponse response) {
  return [response](const HttpRequest&) { return response; };
}

HttpResponse with_status(int status) {
  HttpResponse r{status, "{\"error\":true}", "application/json"};
  // A redirect needs a target to be a real temptation: a client that followed it would send a
  // further request and break the test's count of six.
  if (status >= 300 && status < 400) r.headers.push_back({"Location", "/elsewhere"});
  return r;
}

// The same answer for every query command (fetch_me maps codes through its own rule).
AnswerCase status_case(int status, Expect upload, Expect probe) {
  // The row wants probe before upload while the parameters come the other way round; both have the
  // same type, so a mix-up would compile. Status 401 has a row of its own because its queries
  // report an UNAUTHORIZED code.
  auto e = status_err("REMOTE_BATCH_UNAVAILABLE", status);
  return {"Status" + std::to_string(status), always(with_status(status)), status_err("ME_UNAVAILABLE", status), e, e,
          e, probe, upload};
}

// For the address test nearly any HTTP answer proves the address works, 401 and 500 included. In
// the table 502 is the one status that counts as unreachable.
Expect reachable(int status) { return Json{{"reachable", true}, {"httpStatus", status}}; }
Expect unreachable(const char* reason) { return Json{{"reachable", false}, {"reason", reason}}; }

std::vector<AnswerCase> answer_cases() {
  // The first text goes with UPLOAD_OUTCOME_UNKNOWN, as the photo may have arrived. The other two
  // go with UPLOAD_RETRYABLE, as the connection failed before any request was sent.
  const std::string unconfirmed = "未能確認伺服器是否已接收上傳";
  const std::string not_sent = "無法連線至上傳伺服器，照片尚未送出";
  const std::string certificate_refused = "無法驗證上傳伺服器的憑證，照片尚未送出";
  // The content is valid for /me, but the delay is what counts: each command has to give up before
  // it sees a body.
  HttpResponse stalled = valid_answer(HttpRequest{"GET", "/me"});
  stalled.delay = kStall;
  // The full body would be 4002 bytes and parse as an empty list, so the early end is what must
  // cause the error.
  HttpResponse cut{200, std::string(4000, ' ') + "[]", "application/json"};
  cut.cut_after = 100;
  // Two bytes over the limit, 1048578 in all, and valid JSON, so a refusal can come from the size
  // alone.
  HttpResponse huge{200, "[" + std::string(1024 * 1024, ' ') + "]", "application/json"};
  auto unavailable = [](const char* message) { return err("REMOTE_BATCH_UNAVAILABLE", message); };
  // The upload column separates what may be sent again. 429 is retryable; 302 and the other 4xx
  // codes here are rejected, except 408, which like the 5xx codes and an unreadable success reply
  // leaves the outcome unknown.
  return {
      {"Valid", valid_answer, ok(kProfile), ok(kBatches), ok(kDocuments), ok(kOptions), reachable(200),
       ok(kUploaded)},
      {"MalformedBody", always(HttpResponse{200, "{\"displayName\": ", "application/json"}),
       err("ME_UNAVAILABLE", "登入資訊格式無效"), unavailable("批次清單格式無效"), unavailable("票據號清單格式無效"),
       err("UPLOAD_REJECTED", "即時模式價格資料無效"), reachable(200),
       err("UPLOAD_OUTCOME_UNKNOWN", "無法確認上傳回應內容")},
      {"EmptyBody", always(HttpResponse{204, ""}), err("ME_UNAVAILABLE", "登入資訊格式無效"),
       unavailable("批次清單格式無效"), unavailable("票據號清單格式無效"),
       err("UPLOAD_REJECTED", "即時模式價格資料無效"), reachable(204),
       err("UPLOAD_OUTCOME_UNKNOWN", "無法確認上傳回應內容")},
      status_case(302, status_err("UPLOAD_REJECTED", 302), reachable(302)),
      {"Status401", always(with_status(401)), err("ME_UNAUTHORIZED", "API Key 無效或已停用"),
       err("REMOTE_BATCH_UNAUTHORIZED", "API Key 無效或已停用"), err("REMOTE_BATCH_UNAUTHORIZED", "API Key 無效或已停用"),
       err("REMOTE_BATCH_UNAUTHORIZED", "API Key 無效或已停用"), reachable(401), status_err("UPLOAD_REJECTED", 401)},
      status_case(403, status_err("UPLOAD_REJECTED", 403), reachable(403)),
      status_case(404, status_err("UPLOAD_REJECTED", 404), reachable(404)),
      status_case(408, status_err("UPLOAD_OUTCOME_UNKNOWN", 408), reachable(408)),
      status_case(409, status_err("UPLOAD_REJECTED", 409), reachable(409)),
      status_case(413, status_err("UPLOAD_REJECTED", 413), reachable(413)),
      status_case(429, status_err("UPLOAD_RETRYABLE", 429), reachable(429)),
      status_case(500, status_err("UPLOAD_OUTCOME_UNKNOWN", 500), reachable(500)),
      status_case(502, status_err("UPLOAD_OUTCOME_UNKNOWN", 502), unreachable("http-502")),
      status_case(503, status_err("UPLOAD_OUTCOME_UNKNOWN", 503), reachable(503)),
      {"BodyOverOneMiB", always(huge), err("ME_UNAVAILABLE", "批次 API 回應過大"), unavailable("批次 API 回應過大"),
       unavailable("批次 API 回應過大"), unavailable("批次 API 回應過大"), reachable(200),
       err("UPLOAD_OUTCOME_UNKNOWN", "上傳回應超出限制")},
      {"BodyCutShort", always(cut), err("ME_UNAVAILABLE", "無法讀取批次 API 回應"), unavailable("無法讀取批次 API 回應"),
       unavailable("無法讀取批次 API 回應"), unavailable("無法讀取批次 API 回應"), reachable(200),
       err("UPLOAD_OUTCOME_UNKNOWN", "上傳回應未完整接收")},
      {"StallsPastTheLimit", always(stalled), err("ME_UNAVAILABLE", "逾時"), unavailable("逾時"), unavailable("逾時"),
       unavailable("逾時"), unreachable("timeout"), err("UPLOAD_OUTCOME_UNKNOWN", unconfirmed)},
      {"ConnectionRefused", valid_answer, err("ME_UNAVAILABLE", "無法連線"), unavailable("無法連線"),
       unavailable("無法連線"), unavailable("無法連線"), unreachable("network"), err("UPLOAD_RETRYABLE", not_sent),
       Where::Refused},
      {"UnknownAuthority", valid_answer, err("ME_UNAVAILABLE", "無法連線"), unavailable("無法連線"),
       unavailable("無法連線"), unavailable("無法連線"), unreachable("network"),
       err("UPLOAD_RETRYABLE", certificate_refused), Where::UntrustedCa},
      {"CertificateForAnotherName", valid_answer, err("ME_UNAVAILABLE", "無法連線"), unavailable("無法連線"),
       unavailable("無法連線"), unavailable("無法連線"), unreachable("network"),
       err("UPLOAD_RETRYABLE", certificate_refused), Where::OtherName},
      {"ClosedAfterHandshake", valid_answer, err("ME_UNAVAILABLE", "無法連線"), unavailable("無法連線"),
       unavailable("無法連線"), unavailable("無法連線"), unreachable("network"), err("UPLOAD_RETRYABLE", not_sent),
       Where::ClosedAfterHandshake},
  };
}

// A failed ASSERT leaves this helper but not the calling test, so the remaining commands of the
// row still run and report.
void expect_outcome(const char* command, const Result<Json>& got, const Expect& want) {
  if (const auto* value = std::get_if<Json>(&want)) {
    // Has to come before the dereference, which is undefined when the result holds an error.
    ASSERT_TRUE(got.has_value()) << command << ": " << got.error().code << " " << got.error().message;
    EXPECT_EQ(*got, *value) << command;
  } else {
    // Cannot throw: the variant has two alternatives, and Json was ruled out above.
    const auto& error = std::get<CommandError>(want);
    ASSERT_FALSE(got.has_value()) << command << ": " << got->dump();
    EXPECT_EQ(got.error(), error) << command << ": " << got.error().code << " " << got.error().message;
  }
}

// The path is appended as it stands, so base must end in a slash. As the header and the permit are
// dereferenced unchecked, the client's gate must have a permit free.
PreparedUpload prepared_upload(UploadClient& client, const std::string& base) {
  auto header = upload_api_key_header(SecretBuffer(kTestKey));
  auto permit = client.upload_gate().try_acquire();
  return PreparedUpload{base + "api/v1/external/batches/B-1/files", "IMG_0001.jpg", std::string(1000, 'x'),
                        std::move(*header), std::nullopt, std::move(*permit), std::nullopt};
}

class ServiceAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Runs all six commands in turn on one client, so a row also shows that a failed command does not
// spoil the ones after it.
TEST_P(ServiceAnswers, GiveEachCommandItsResultOrError) {
  const AnswerCase& c = GetParam();
  // The first flag presents a certificate for another name, the second closes after the handshake.
  // The service runs for the refused row too, so that its empty request list can be checked.
  FakeBatchService service(kestrova::testing::ServerConduct{c.where == Where::OtherName,
                                                           c.where == Where::ClosedAfterHandshake});
  service.answer_with(c.answer);
  // False makes a client that does not trust the fake's CA, so the TLS handshake fails before any
  // request.
  auto client = test_client(c.where != Where::UntrustedCa);
  // In the refused row the commands go to a port where nothing listens, past the running service.
  std::string base = c.where == Where::Refused ? refused_base_url() : service.base_url("/");

  expect_outcome("fetch_me", fetch_me(*client, base, SecretBuffer(kTestKey)), c.me);
  expect_outcome("list_remote_batches", list_remote_batches(*client, base, std::nullopt, SecretBuffer(kTestKey)), c.batches);
  expect_outcome("list_remote_batch_documents", list_remote_batch_documents(*client, base, "B-1", SecretBuffer(kTestKey)),
                 c.documents);
  expect_outcome("get_recognition_options",
                 get_recognition_options(*client, base + "api/v1/external/recognition-options", SecretBuffer(kTestKey)), c.options);
  expect_outcome("test_upload_base_url", test_upload_base_url(*client, base), c.probe);
  expect_outcome("upload", send_invoice_upload(prepared_upload(*client, base), *client->http(), client->limits()),
                 c.upload);
  // The PreparedUpload was a temporary and is gone by now, after success and failure alike. A
  // permit that stayed behind would leave none for the next upload.
  EXPECT_EQ(client->upload_gate().available(), 1u) << "the permit returns with the prepared upload";
  if (c.where != Where::Fake) {
    EXPECT_TRUE(service.requests().empty());
  } else {
    // Five from the queries and the address test, one from the upload. A retry or a followed
    // redirect would make it seven.
    EXPECT_EQ(service.requests().size(), 6u) << "each request is sent once";
  }
}

// GoogleTest takes the row's name as the suffix of the test's name, so the names must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ServiceAnswers, ::testing::ValuesIn(answer_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrova::upload
