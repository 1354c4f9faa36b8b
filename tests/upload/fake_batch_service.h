#pragma once
// A stand-in for the remote batch service: a loopback HTTPS server under the test CA that
// records every request and answers as the test sets it, and upload clients that trust it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/https_server.h"
#include "upload/upload_client.h"

namespace kestrova::upload::testing {

using kestrova::testing::HttpRequest;
using kestrova::testing::HttpResponse;

// A key in the stored format; the tests look for it where it must never be.
inline constexpr const char* kTestKey = "sk-Test0123456789abcdefXY";

// Limits short enough for stalls to end quickly; the stalls of the fake outlast them.
UploadLimits short_limits();
inline constexpr std::chrono::milliseconds kStall{3500};

// A client that trusts the test CA beside the compiled roots (or the compiled roots alone).
std::unique_ptr<UploadClient> test_client(bool trust_test_ca = true);

// A base URL where nothing listens.
std::string refused_base_url();

class FakeBatchService {
 public:
  explicit FakeBatchService(kestrova::testing::ServerConduct conduct = {});

  // Every following request gets this answer.
  void answer(HttpResponse response);
  // Every following request gets the answer of this function.
  void answer_with(std::function<HttpResponse(const HttpRequest&)> answer);
  // "https://127.0.0.1:<port>" + path
  std::string base_url(const std::string& path = "/") const { return server_.url(path); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

 private:
  HttpResponse respond(const HttpRequest& request);

  std::mutex mutex_;
  std::function<HttpResponse(const HttpRequest&)> answer_;
  kestrova::testing::HttpsServer server_;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string headers;  // the header lines, CRLF-separated, without the blank line
  std::string content;
};

// The parts of a body by the boundary of its content type; empty when it is malformed.
std::vector<FormPart> split_form(const std::string& content_type, const std::string& body);

}  // namespace kestrova::upload::testing
