// Cost of an invoice upload of a 4 MiB processing image to the loopback test service (gate,
// path checks, lease, key header, reading the photo, the multipart body, one fresh TLS
// connection, the reply) against a plain libcurl POST of the same bytes to the same service
// on a new connection, in the same run. Prints the ratio.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fs/fs_core.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_name.h"
#include "support/bench_reporter.h"
#include "support/https_server.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "upload/invoice_upload.h"

namespace {

using namespace kestrova;
using kestrova::testing::HttpRequest;
using kestrova::testing::HttpResponse;

constexpr std::size_t kPhotoBytes = 4 * 1024 * 1024;

// Members are destroyed in reverse order, so the client goes first, then the store, the temporary
// folder and last the server. Keep the server and the folder above whatever uses them.
struct UploadSetup {
  // The handler ignores the request and gives the same small reply to both benchmarks, so the
  // reply adds no difference between them.
  testing::HttpsServer server{testing::test_ca(),
                              [](const HttpRequest&) { return HttpResponse{200, R"({"id":1})", "application/json"}; }};
  testing::TempDir tmp;
  std::string photo = std::string(kPhotoBytes, '\x5a');
  std::shared_ptr<fs::FsCore> fs = fs::FsCore::create();
  std::shared_ptr<snapshots::PhotoSnapshots> store;
  std::unique_ptr<upload::CredentialManager> credentials =
      testing::credentials_holding("sk-Test0123456789abcdefXY");
  std::unique_ptr<upload::UploadClient> client;
  std::string snapshot_path;

  UploadSetup() {
    store = std::move(*snapshots::PhotoSnapshots::create((tmp.path() / "receipt-work").string()));
    snapshot_path = store->root() + "/" +
                    snapshots::format_snapshot_name({"r1", 1}, "0123456789abcdef0123456789abcdef", ".jpg");
    // The unnamed stream is flushed and closed at the end of this statement, so the whole photo is
    // on disk before an upload reads it.
    std::ofstream(snapshot_path, std::ios::binary) << photo;
    upload::UploadClientSettings settings;
    settings.extra_ca_file = testing::test_ca().ca_cert.string();
    client = std::move(*upload::build_upload_client(settings));
  }
};

// Built once, on the first call, and shared by both benchmarks. Each calls it ahead of its timing
// loop, which keeps the server start and the photo write out of the measured time.
UploadSetup& setup() {
  static UploadSetup s;
  return s;
}

// Returning the full byte count tells libcurl the data was consumed; a smaller count would abort
// the transfer. Without a callback libcurl would print the reply to stdout, amid the results.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_PlainCurlPost(benchmark::State& state) {
  auto& s = setup();
  std::string url = s.server.url("/api/v1/external/batches/B/files");
  std::string ca = testing::test_ca().ca_cert.string();
  for (auto _ : state) {
    // A handle keeps its connections for reuse, so one made per iteration forces a new TLS
    // handshake every time.
    CURL* c = curl_easy_init();
    // An empty value removes the header libcurl may add to large posts, and with it the wait for a
    // 100 Continue reply.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy these bytes; they must stay alive and unchanged until the transfer
    // ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, s.photo.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.photo.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    // A failure does not leave the loop body here, so the header list and the handle are still
    // freed.
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("plain POST failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
  }
}

void BM_UploadInvoicePhoto(benchmark::State& state) {
  auto& s = setup();
  upload::UploadServices services{*s.fs, *s.store, *s.credentials, *s.client};
  upload::InvoiceUploadArguments args{s.server.url("/"), "B", s.snapshot_path, std::nullopt, std::nullopt};
  for (auto _ : state) {
    auto reply = upload::upload_invoice_photo(services, args);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
  }
}

BENCHMARK(BM_PlainCurlPost)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_UploadInvoicePhoto)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the function names registered with BENCHMARK, so rename them
  // together. The call comes after the run, which is what feeds the reporter.
  reporter.print_ratio("upload_invoice_photo of 4 MiB / plain libcurl POST of the same bytes", "BM_UploadInvoicePhoto",
                       "BM_PlainCurlPost");
  return 0;
}
