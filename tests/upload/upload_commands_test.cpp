// The upload service's commands through the page's command path: the order of the upload's
// checks, the gate, the snapshot lease, the photo size limit, the queries' lane, and the key
// kept out of every log line and file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "snapshots/snapshot_name.h"
#include "log/event.h"
#include "support/log_capture.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/test_ca.h"
#include "upload/fake_batch_service.h"

namespace kestrova::upload {
namespace {

using namespace testing;
using kestrova::testing::TestApp;
using kestrova::testing::TestProfile;
namespace stdfs = std::filesystem;

// The tests compare an answer's whole value with this JSON, so a changed message text fails them
// just as a changed code does.
Json error_json(std::string_view code, std::string_view message) { return CommandError(code, message).to_json(); }

// GoogleTest builds a new fixture for each test, so every test starts with its own app, fake
// service and folder, and no permit, lease or recorded request carries over from the test before.
class UploadCommands : public ::testing::Test {
 protected:
  // The CA variable is set before TestApp is built, so the app finds it already there when it
  // starts. setenv copies the text.
  UploadCommands() {
    ::setenv("KESTROVA_TEST_UPLOAD_CA", kestrova::testing::test_ca().ca_cert.c_str(), 1);
    // The folder is made while the profile is being prepared, before the app is ready for the
    // first command.
    app_ = std::make_unique<TestApp>([](const TestProfile& profile) {
      stdfs::create_directories(profile.root().path() / "Pictures" / "TallMarsh");
    });
    // canonical resolves symbolic links in the profile root and throws if the root does not exist,
    // so it runs after the app has been built. The paths the tests send are therefore free of
    // links above the photo folder.
    pictures_ = stdfs::canonical(app_->profile().root().path()) / "Pictures" / "TallMarsh";
  }
  // The body runs before the members are destroyed, so the variable is gone while the app is still
  // shutting down.
  ~UploadCommands() override { ::unsetenv("KESTROVA_TEST_UPLOAD_CA"); }

  // Replaces the app's credentials, so a test can call it again to change state midway;
  // std::nullopt stands for no stored key. A failed ASSERT here leaves this helper and not the
  // calling test.
  void store_key(std::optional<std::string> key = std::string(kTestKey)) {
    app_->app().states().credentials = kestrova::testing::credentials_holding(key);
    ASSERT_NE(app_->app().states().credentials, nullptr);
  }

  // The temporary stream closes at the end of its statement, so the bytes are on disk before the
  // path is returned. A name used twice is overwritten.
  std::string photo(const std::string& name, const std::string& bytes) {
    auto path = pictures_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // A processing image in the store's folder, named for receipt "r1" version 1.
  std::string snapshot(const std::string& bytes) {
    // Every part of the name is fixed, so a second call in one test would overwrite the same file.
    // The file is written straight into the store's root and no lease is taken here.
    const auto& store = *app_->app().states().photo_snapshots;
    auto name = snapshots::format_snapshot_name(receipts::WorkToken{"r1", 1}, std::string(32, 'a'), ".jpg");
    auto path = stdfs::path(store.root()) / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // The defaults form a request that passes the checks once a key is stored; tests spoil one field
  // at a time to reach a given error.
  Json upload_args(const std::string& path, const std::string& batch = "B-1") {
    return Json{{"baseUrl", service_.base_url("/")}, {"batchNo", batch}, {"filePath", path}};
  }

  // This is the app's own client, so a permit taken from its gate here blocks the upload command
  // as well.
  UploadClient& client() { return *app_->app().states().upload_client; }

  // Members are destroyed in reverse order, so the app goes before the service it talks to.
  FakeBatchService service_;
  std::unique_ptr<TestApp> app_;
  stdfs::path pictures_;
};

TEST_F(UploadCommands, UploadsAPhotoOfAnAllowedFolder) {
  store_key();
  service_.answer(HttpResponse{201, R"({"id":"f1"})", "application/json"});
  Answer answer = app_->call("upload_invoice_photo", upload_args(photo("IMG_1.jpg", "jpeg bytes")));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (Json{{"id", "f1"}}));
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/external/batches/B-1/files");
  EXPECT_NE(requests[0].body.find("jpeg bytes"), std::string::npos);
  // The idle gate has one permit; reading 1 after the answer shows that the upload gave it back.
  EXPECT_EQ(client().upload_gate().available(), 1u);
}

TEST_F(UploadCommands, AProcessingImageIsLeasedForTheUploadAndReleasedAfter) {
  store_key();
  // The start value 99 is neither of the expected counts, so the check below fails if the handler
  // never runs. It is atomic because the handler may run on another thread than the test.
  std::atomic<std::uint32_t> leases_while_sending = 99;
  service_.answer_with([&](const HttpRequest&) {
    leases_while_sending = app_->app().states().photo_snapshots->active_leases();
    return HttpResponse{200, "{}", "application/json"};
  });
  std::string path = snapshot("png bytes");
  Answer answer = app_->call("upload_invoice_photo", upload_args(path));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(leases_while_sending.load(), 1u);
  EXPECT_EQ(app_->app().states().photo_snapshots->active_leases(), 0u);
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The key is the file name without its last extension, so sending the same processing image
  // again carries the same key.
  EXPECT_EQ(requests[0].header("Idempotency-Key"), stdfs::path(path).stem().string());

  // Failures leave no lease and a free gate either.
  service_.answer(HttpResponse{500, "{}"});
  // The same path is sent again, which works because a finished upload leaves the image on disk.
  answer = app_->call("upload_invoice_photo", upload_args(path));
  // After a 500 the request has been sent but its effect is not known, so the expected code
  // differs from the retryable one used for a busy gate.
  EXPECT_EQ(answer.value, error_json("UPLOAD_OUTCOME_UNKNOWN", "伺服器回應 HTTP 500"));
  EXPECT_EQ(app_->app().states().photo_snapshots->active_leases(), 0u);
  EXPECT_EQ(client().upload_gate().available(), 1u);
}

// Steps that break several rules at once reveal the order, since the error returned belongs to the
// check that ran first. Together they give: recognition mode, gate, path, key, base URL, then
// batch name.
TEST_F(UploadCommands, TheChecksComeInTheirOrder) {
  const Json bad_realtime = error_json("INVALID_ARGUMENT", "即時模式必須提供已確認的價格版本");
  const Json busy = error_json("UPLOAD_RETRYABLE", "上傳操作忙碌中，請稍後重試");
  const Json not_allowed = error_json("FILE_NOT_ALLOWED", "該檔案不在應用程式允許的範圍內");
  const Json no_key = error_json("CREDENTIAL_NOT_CONFIGURED", "請先設定上傳憑證");
  std::string allowed = photo("a.jpg", "x");
  // This file lies inside the profile but outside the photo folder. It is created on disk, so the
  // refusal cannot come from a missing file.
  std::string outside = (app_->profile().root().path() / "elsewhere.jpg").string();
  kestrova::testing::write_file(outside, "x");

  struct Step {
    const char* name;
    Json args;
    bool key;
    bool hold_gate;
    Json error;
  };
  Json realtime_without_version = upload_args(allowed);
  realtime_without_version["autoRecognition"] = "realtime";
  // The mode and the price version are valid only as a pair, so a version without a mode gets the
  // same error as realtime without a version.
  Json version_without_mode = upload_args(allowed);
  version_without_mode["acceptedPriceVersion"] = "v1";
  Json http_base = upload_args(allowed);
  http_base["baseUrl"] = "http://127.0.0.1/";
  Json relative = upload_args("photos/a.jpg");
  // The path leads back to the permitted a.jpg, yet it is refused for containing the two dots,
  // whatever it resolves to.
  Json parent = upload_args(pictures_.string() + "/../TallMarsh/a.jpg");
  const std::vector<Step> steps = {
      {"realtime before the gate", realtime_without_version, true, true, bad_realtime},
      {"version alone", version_without_mode, true, false, bad_realtime},
      {"gate before the path", upload_args(outside), false, true, busy},
      {"path before the key", upload_args(outside), false, false, not_allowed},
      {"relative path", relative, false, false, error_json("INVALID_ARGUMENT", "路徑必須是絕對路徑")},
      {"parent reference", parent, false, false, error_json("INVALID_ARGUMENT", "路徑不得包含 ..")},
      {"key before the URL", http_base, false, false, no_key},
      {"bad batch", upload_args(allowed, ".."), true, false, error_json("INVALID_ARGUMENT", "批次名稱無效")},
      {"bad base URL first", [&] { Json a = http_base; a["batchNo"] = ""; return a; }(), true, false,
       error_json("INVALID_ARGUMENT", "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段")},
      {"missing photo", upload_args(pictures_.string() + "/missing.jpg"), true, false,
       error_json("FILE_NOT_FOUND", "收據檔案不存在")},
  };
  for (const Step& step : steps) {
    // Credentials are set anew in each round, so a step without a key does not inherit one from
    // the step before.
    store_key(step.key ? std::optional<std::string>(kTestKey) : std::nullopt);
    std::optional<SemaphorePermit> held;
    // Holding the only permit stands in for another upload in progress. For example, "gate before
    // the path" also has a forbidden path and no key, and still must answer busy.
    if (step.hold_gate) held = client().upload_gate().try_acquire();
    Answer answer = app_->call("upload_invoice_photo", step.args);
    EXPECT_EQ(answer.value, step.error) << step.name;
    // The test's own permit goes back first; otherwise the count below would be 0 for the held
    // steps and would say nothing about the command.
    held.reset();
    EXPECT_EQ(client().upload_gate().available(), 1u) << step.name;
  }
  // All the steps are refused before anything is sent, including the missing photo, which passes
  // the key, URL and batch checks.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UploadCommands, ASecondUploadWhileOneRunsIsBusyAndTheNextSucceeds) {
  store_key();
  HttpResponse slow{200, "{}", "application/json"};
  // The delay keeps the first upload open long enough for the second to be made and refused
  // meanwhile.
  slow.delay = std::chrono::milliseconds(800);
  service_.answer(slow);
  // The loop that follows waits until the service has seen this request, which proves that the
  // first upload is past the gate before the second one starts.
  auto first = app_->call_async("upload_invoice_photo", upload_args(photo("a.jpg", "x")));
  while (service_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Answer second = app_->call("upload_invoice_photo", upload_args(photo("b.jpg", "y")));
  EXPECT_EQ(second.value, error_json("UPLOAD_RETRYABLE", "上傳操作忙碌中，請稍後重試"));
  // get waits for the slow answer to finish, so the third upload finds the gate free. It receives
  // the same delayed answer.
  EXPECT_TRUE(first.get().ok);
  Answer third = app_->call("upload_invoice_photo", upload_args(photo("c.jpg", "z")));
  EXPECT_TRUE(third.ok) << third.value.dump();
  // Two requests for three calls: the busy one never reached the service.
  EXPECT_EQ(service_.requests().size(), 2u);
}

TEST_F(UploadCommands, PhotoSizeLimits) {
  store_key();
  service_.answer(HttpResponse{200, "{}", "application/json"});
  const Json size_error = error_json("UPLOAD_REJECTED", "上傳影像不可為空且不得超過 64 MiB；原始資料已保留");
  EXPECT_EQ(app_->call("upload_invoice_photo", upload_args(photo("empty.jpg", ""))).value, size_error);
  // The limit is 67,108,864 bytes and is inclusive: one byte more is refused, and after pop_back
  // the same buffer is accepted at exactly that size.
  const std::size_t limit = 64u * 1024 * 1024;
  std::string big(limit + 1, 'b');
  EXPECT_EQ(app_->call("upload_invoice_photo", upload_args(photo("over.jpg", big))).value, size_error);
  big.pop_back();
  Answer exact = app_->call("upload_invoice_photo", upload_args(photo("exact.jpg", big)));
  EXPECT_TRUE(exact.ok) << exact.value.dump();
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body carries more than the photo's bytes, so it is larger than the limit even though the
  // photo is not; the limit applies to the file alone.
  EXPECT_GT(requests[0].body.size(), limit);
}

TEST_F(UploadCommands, QueriesThroughTheCommandPath) {
  store_key(std::nullopt);
  // The date is malformed too, so the credential error shows that the key is checked before the
  // date.
  Answer no_key = app_->call("list_remote_batches",
                             Json{{"baseUrl", service_.base_url("/")}, {"createdAfter", "2024-1-31"}});
  EXPECT_EQ(no_key.value, error_json("CREDENTIAL_NOT_CONFIGURED", "請先設定上傳憑證"));
  // There is still no key here, yet the URL error wins. This is the reverse of the upload command,
  // which reports the missing key first.
  Answer options_url_first = app_->call("get_recognition_options", Json{{"baseUrl", "http://127.0.0.1/"}});
  EXPECT_EQ(options_url_first.value,
            error_json("INVALID_ARGUMENT", "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段"));

  store_key();
  // With a key stored, the same arguments now get as far as the date check, which wants two-digit
  // months: 2024-1-31 fails where 2024-01-31 has the right form.
  Answer bad_date = app_->call("list_remote_batches",
                               Json{{"baseUrl", service_.base_url("/")}, {"createdAfter", "2024-1-31"}});
  EXPECT_EQ(bad_date.value, error_json("INVALID_ARGUMENT", "created_after 須為 YYYY-MM-DD"));
  service_.answer(HttpResponse{200, "[]", "application/json"});
  // An explicit null is accepted and is not treated as a malformed date.
  Answer null_date = app_->call("list_remote_batches", Json{{"baseUrl", service_.base_url("/")}, {"createdAfter", nullptr}});
  EXPECT_TRUE(null_date.ok) << null_date.value.dump();

  service_.answer(HttpResponse{200, R"({"display_name":"小明"})", "application/json"});
  Answer me = app_->call("fetch_me", Json{{"baseUrl", service_.base_url("/")}, {"diagnosticOperationId", "op-1"}});
  ASSERT_TRUE(me.ok) << me.value.dump();
  // The service's display_name comes back to the page as displayName.
  EXPECT_EQ(me.value, (Json{{"displayName", "小明"}}));
  Answer probe = app_->call("test_upload_base_url", Json{{"baseUrl", service_.base_url("/") + "?x"}});
  EXPECT_EQ(probe.value, error_json("INVALID_ARGUMENT", "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段"));
  probe = app_->call("test_upload_base_url", Json{{"baseUrl", service_.base_url("/")}});
  // The probe reports the status of the answer set above for fetch_me, and none of its body.
  EXPECT_EQ(probe.value, (Json{{"reachable", true}, {"httpStatus", 200}}));
}

// get_recognition_options takes no operation id: its task in the "control" lane always runs
// under a made one, whatever id the caller sends.
TEST_F(UploadCommands, RecognitionOptionsRunUnderAMadeOperationId) {
  auto& log = kestrova::testing::LogCapture::instance();
  // The capture is shared by the whole process. Syncing before clearing keeps records still on
  // their way from an earlier test from turning up after the clear.
  log.sync();
  log.clear();
  store_key();
  service_.answer(HttpResponse{200, R"({"realtime":{"enabled":false}})", "application/json"});
  Answer options = app_->call("get_recognition_options",
                              Json{{"baseUrl", service_.base_url("/")}, {"diagnosticOperationId", "caller-op"}});
  ASSERT_TRUE(options.ok) << options.value.dump();
  log.sync();
  std::vector<std::string> task_ids;
  for (const auto& record : log.records_of("ipc", "get_recognition_options")) {
    // The invoke hook's arrival record carries the caller's text as it came; the task's own
    // records (queued, running, outcome) carry the task's id.
    const bool arrival = record.event.phase == "start" && !record.event.reason;
    if (!arrival) task_ids.push_back(record.event.operationId.value_or(""));
  }
  // One record each for queued, running and outcome. This is an ASSERT because the loop below
  // reads task_ids[0].
  ASSERT_EQ(task_ids.size(), 3u);
  for (const auto& id : task_ids) {
    // A record without an id was stored as an empty string, so it fails this check as well.
    EXPECT_TRUE(id.starts_with("native-io-")) << id;
    EXPECT_EQ(id, task_ids[0]);
  }
}

// Queries give the "control" lane's permits back before they wait on the service: each next
// query reaches the service while the earlier ones still wait there, more of them than the
// lane admits at once.
TEST_F(UploadCommands, QueriesDoNotHoldTheLaneWhileWaiting) {
  store_key();
  HttpResponse slow{200, "[]", "application/json"};
  // The delay must stay longer than the one-second wait below. A query stuck behind a full lane
  // could not start until the first answer at about 1500 ms, by which time its own deadline has
  // passed.
  slow.delay = std::chrono::milliseconds(1500);
  service_.answer(slow);
  std::vector<std::future<Answer>> calls;
  for (std::size_t i = 0; i < 6; ++i) {
    calls.push_back(app_->call_async("list_remote_batch_documents",
                                     Json{{"baseUrl", service_.base_url("/")}, {"batchNo", "B"}}));
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    // Waiting for each arrival before sending the next means the earlier queries are already at
    // the service when query i starts.
    while (service_.requests().size() < i + 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(service_.requests().size(), i + 1) << "query " << i << " waited for the lane";
  }
  for (auto& call : calls) {
    Answer answer = call.get();
    EXPECT_TRUE(answer.ok) << answer.value.dump();
  }
}

// A service's JSON is answered as the JSON it is, also where an object looks like the page's
// byte tag: only read_photo_bytes answers bytes.
TEST_F(UploadCommands, ServiceJsonShapedLikeTheByteTagStaysJson) {
  store_key();
  // The bodies cover a tag with base64 text, a tag whose text is not base64, and a tag nested in
  // an array.
  for (std::string body : {R"({"$bytes":"AAEC"})", R"({"$bytes":"!!"})", R"({"a":[{"$bytes":"AAEC"}]})"}) {
    SCOPED_TRACE(body);
    service_.answer(HttpResponse{200, body, "application/json"});
    // Both commands are checked because each passes the service's JSON to the page. Photo t.jpg is
    // rewritten in every round.
    for (Answer answer : {app_->call("get_recognition_options", Json{{"baseUrl", service_.base_url("/")}}),
                          app_->call("upload_invoice_photo", upload_args(photo("t.jpg", "x")))}) {
      ASSERT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value, Json::parse(body));
    }
  }
}

TEST_F(UploadCommands, TheKeyIsInNoLogLineErrorOrFile) {
  auto& log = kestrova::testing::LogCapture::instance();
  log.clear();
  store_key();
  std::vector<Answer> answers;
  // The calls below take different ways to fail: a refused key, a body that is not JSON, and
  // addresses where the fake service does not answer.
  service_.answer(HttpResponse{401, "{}"});
  answers.push_back(app_->call("fetch_me", Json{{"baseUrl", service_.base_url("/")}}));
  answers.push_back(app_->call("upload_invoice_photo", upload_args(photo("k.jpg", "x"))));
  service_.answer(HttpResponse{200, "not json"});
  answers.push_back(app_->call("get_recognition_options", Json{{"baseUrl", service_.base_url("/")}}));
  answers.push_back(app_->call("list_remote_batches", Json{{"baseUrl", refused_base_url()}}));
  Json stalled_args = upload_args(photo("s.jpg", "x"));
  stalled_args["baseUrl"] = "https://127.0.0.1:1/";
  answers.push_back(app_->call("upload_invoice_photo", stalled_args));
  // Records must have arrived before they are read, or the search could miss a late one.
  log.sync();

  for (const auto& answer : answers) EXPECT_EQ(answer.value.dump().find(kTestKey), std::string::npos);
  auto records = log.records();
  // Without this check and the next, an empty capture would let the search below pass having
  // looked at nothing.
  EXPECT_FALSE(records.empty());
  EXPECT_FALSE(log.records_of("http").empty()) << "the requests were logged";
  for (const auto& record : records) {
    std::string line;
    // Each event is rendered as a runtime log line before the search, so the check covers the text
    // as it would be written.
    log::append_runtime_log_event(record.event, line);
    EXPECT_EQ(line.find(kTestKey), std::string::npos) << line;
    EXPECT_EQ(line.find("sk-Test"), std::string::npos) << line;
  }
  std::size_t files = 0;
  // The walk covers the whole profile, whatever the app wrote there as well as the test's photos.
  for (const auto& entry : stdfs::recursive_directory_iterator(app_->profile().root().path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(kestrova::testing::read_file(entry.path()).find(kTestKey), std::string::npos) << entry.path();
  }
  // The two photos alone make this count positive, so zero would mean that the walk looked in the
  // wrong place.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace kestrova::upload
