#pragma once
// The one HTTPS exchange of the program (upload service and updater) on libcurl: HTTP/1.1,
// HTTPS only, a total time limit and an optional limit for the reply head, a cap on the
// kept body, sensitive header values wiped after use, and every request sent at most once
// (libcurl would quietly send it again when a reused connection turns out closed).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "upload/secret_buffer.h"
#include "upload/trust_store.h"

namespace kestrova::upload {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // the value is zeroed when the header goes

  ~HttpHeader() {
    if (sensitive) wipe(value);
  }
};

struct HttpsRequest {
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order; no accept header gives "Accept: */*"
  std::vector<std::string_view> body;  // POST body, sent piece after piece; must outlive the exchange
  std::chrono::milliseconds total_limit{30000};
  std::optional<std::chrono::milliseconds> head_limit;  // until the reply's status and headers
  std::uint64_t max_body = 0;                            // larger bodies (announced or received) fail
  bool fresh_connection = false;                         // never reuse a kept-open connection
  long follow_redirects = 0;                             // how many HTTPS redirects to follow
  std::string user_agent;                                // empty for none
};

struct HttpsReply {
  long status = 0;
  std::string body;
  bool body_read = false;  // false when there was none or the caller declined it
};

enum class HttpsFailureKind : std::uint8_t {
  Build,        // the request cannot be put together (a header value with a control byte)
  Connect,      // before the request went out: name, TCP connection, proxy, TLS handshake, or a
                // connection the service closed before the first byte of the request
  Certificate,  // the handshake refused the service's certificate (another name, an unknown
                // authority, out of date); nothing went out
  Timeout,      // the total limit or the head limit passed, in whatever phase
  Transfer,     // after the request went out: sending, a broken reply, a second sending refused
  TooLarge,     // the body passed max_body
};

struct HttpsFailure {
  HttpsFailureKind kind;
  std::string detail;  // libcurl's text; never holds a header value
  long status = 0;     // the reply's status when its head had arrived before the failure
};

struct HttpsObserver {
  // At the first piece of the final reply's body: false leaves the body unread and ends the
  // exchange with the status.
  std::function<bool(long status, std::optional<std::uint64_t> announced_length)> accept_body;
  // For every piece of the body kept.
  std::function<void(std::size_t)> received;
};

using HttpsOutcome = std::variant<HttpsReply, HttpsFailure>;

// One pool of kept-open connections shared by every exchange through it.
class HttpsClient {
 public:
  // Null trust: the system store.
  explicit HttpsClient(std::shared_ptr<const TrustStore> trust);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // False when libcurl could not be set up.
  bool usable() const;

  // Blocks until the exchange ends. Safe to call from several threads at once.
  HttpsOutcome exchange(HttpsRequest& request, const HttpsObserver& observer = {}) const;

 private:
  struct Pool;
  std::shared_ptr<const TrustStore> trust_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace kestrova::upload
