#pragma once
// The managed state of the upload service: one HTTPS client shared by every request to the
// remote batch service (its kept-open connections are reused), the one-permit upload gate,
// and the time limits of the exchanges.

#include <chrono>
#include <memory>
#include <string>

#include "core/command_error.h"
#include "core/runtime.h"
#include "upload/https_client.h"

namespace kestrova::upload {

struct UploadLimits {
  std::chrono::milliseconds total{30000};       // every request, start to end of body
  std::chrono::milliseconds query_head{10000};  // the queries' wait for the reply head
  std::chrono::milliseconds probe_head{4000};   // the base-URL test's wait for the reply head
};

struct UploadClientSettings {
  std::string extra_ca_file;  // PEM trusted beside the compiled roots (test builds only)
  UploadLimits limits;
};

class UploadClient {
 public:
  UploadClient(std::shared_ptr<const HttpsClient> http, UploadLimits limits)
      : http_(std::move(http)), limits_(limits) {}

  // Shared so that a running upload keeps the client it started with.
  const std::shared_ptr<const HttpsClient>& http() const { return http_; }
  AsyncSemaphore& upload_gate() { return *upload_gate_; }
  const UploadLimits& limits() const { return limits_; }

 private:
  std::shared_ptr<const HttpsClient> http_;
  std::shared_ptr<AsyncSemaphore> upload_gate_ = AsyncSemaphore::create(1);
  UploadLimits limits_;
};

// The settings of this program: in test builds the PEM file named by KESTROVA_TEST_UPLOAD_CA
// is trusted too.
UploadClientSettings program_upload_client_settings();

// Fails with UPLOAD_REJECTED "無法建立上傳連線" when the client cannot be built.
Result<std::unique_ptr<UploadClient>> build_upload_client(
    const UploadClientSettings& settings = program_upload_client_settings());

}  // namespace kestrova::upload
