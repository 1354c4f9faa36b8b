#pragma once
// A loopback HTTPS/1.1 server for tests: a thread per connection, every request recorded with
// its body. Answers come from a handler; an answer closes its connection unless it keeps it
// alive, and can stall, be cut short or never come to act out broken services.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.h"

namespace kestrova::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;       // as announced by Content-Length
  int connection = 0;     // which accepted connection carried it, from 1
  // The first header of that name (case-insensitive); none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  bool send_length = true;                    // Content-Length header (else the close ends the body)
  std::optional<std::size_t> cut_after;       // close after this many body bytes
  std::chrono::milliseconds delay{0};         // wait before the head (a stalled service)
  bool keep_alive = false;                    // serve the next request on the same connection
  bool no_reply = false;                      // close the connection without any answer
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// How the server meets every connection before any request.
struct ServerConduct {
  bool other_name = false;             // shows the certificate for another name than 127.0.0.1
  bool close_after_handshake = false;  // ends its side as its handshake is out, reads no request
};

class HttpsServer {
 public:
  HttpsServer(const TestCa& ca, HttpHandler handler, ServerConduct conduct = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;
  std::vector<HttpRequest> requests() const;

 private:
  void serve();
  void handle(int client, int connection);
  // Sends the whole handshake of the server with the end of its side in the same segments, so
  // that a client has that end in hand once its handshake completes; then waits for it to go.
  void end_after_handshake(void* ssl, int client) const;
  // Waits until the descriptor is readable; false when the server stops first or on time-out.
  bool wait_readable(int fd, std::chrono::milliseconds limit) const;
  // Sleeps; false when the server stops first.
  bool pause(std::chrono::milliseconds limit) const;

  HttpHandler handler_;
  ServerConduct conduct_;
  void* ssl_ctx_ = nullptr;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace kestrova::testing
