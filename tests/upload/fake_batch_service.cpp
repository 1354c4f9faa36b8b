/*
 * Runs the fake service and builds clients with short time limits for it. A test sets an answer,
 * the server's callback goes through respond() to fetch it, and one mutex guards the swap against
 * requests in progress. split_form then takes a recorded multipart body apart for inspection.
 */
#include "upload/fake_batch_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_ca.h"

namespace kestrova::upload::testing {

// Must stay below kStall: a 3500 ms stall outlasts even the 2500 ms total.
UploadLimits short_limits() {
  UploadLimits limits;
  limits.total = std::chrono::milliseconds(2500);
  limits.query_head = std::chrono::milliseconds(1000);
  limits.probe_head = std::chrono::milliseconds(1000);
  return limits;
}

std::unique_ptr<UploadClient> test_client(bool trust_test_ca) {
  UploadClientSettings settings;
  settings.limits = short_limits();
  if (trust_test_ca) settings.extra_ca_file = kestrova::testing::test_ca().ca_cert.string();
  auto client = build_upload_client(settings);
  if (!client) throw std::runtime_error("upload client: " + client.error().message);
  return std::move(*client);
}

// Port 0 lets the kernel choose, and getsockname reads the choice back.
std::string refused_base_url() {
  // A port that was just free: bound, read and closed again.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

// The callback uses answer_, so answer_ is declared before server_: it exists before the server
// starts and outlives it.
FakeBatchService::FakeBatchService(kestrova::testing::ServerConduct conduct)
    : answer_([](const HttpRequest&) { return HttpResponse{200, "{}", "application/json"}; }),
      server_(kestrova::testing::test_ca(), [this](const HttpRequest& request) { return respond(request); },
              conduct) {}

void FakeBatchService::answer(HttpResponse response) {
  answer_with([response](const HttpRequest&) { return response; });
}

void FakeBatchService::answer_with(std::function<HttpResponse(const HttpRequest&)> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// The lock is held while the answer runs, so an answer function must not call answer() or
// answer_with() on the same service; the mutex is not recursive.
HttpResponse FakeBatchService::respond(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  return answer_(request);
}

// The boundary must be the last parameter and unquoted, as the rest of the string is taken. With
// boundary X, "--X", CRLF starts the first part at offset 5.
std::vector<FormPart> split_form(const std::string& content_type, const std::string& body) {
  const std::string marker = "boundary=";
  auto at = content_type.find(marker);
  if (at == std::string::npos) return {};
  std::string delimiter = "--" + content_type.substr(at + marker.size());
  std::vector<FormPart> parts;
  if (body.rfind(delimiter + "\r\n", 0) != 0) return {};
  std::size_t pos = delimiter.size() + 2;
  while (true) {
    auto next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) return {};
    std::string part = body.substr(pos, next - pos);
    auto blank = part.find("\r\n\r\n");
    if (blank == std::string::npos) return {};
    parts.push_back({part.substr(0, blank), part.substr(blank + 4)});
    pos = next + 2 + delimiter.size();
    // The closing delimiter must end the body; trailing bytes make it malformed.
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return {};
    pos += 2;
  }
}

}  // namespace kestrova::upload::testing
