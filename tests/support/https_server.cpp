/*
 * Runs a small HTTPS server on the loopback address inside the test process. The constructor binds
 * and starts serve(), which gives each accepted client a thread running handle(); there requests
 * are parsed, recorded under mutex_ and passed to the handler, whose answer decides how the
 * connection goes on. The wake_ pipe is the common stop signal: the destructor writes one byte
 * that nobody reads, so it stays readable for every thread that polls it.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace kestrova::testing {
namespace {

constexpr std::chrono::milliseconds kIdleLimit{5000};

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Sends pieces of at most 16384 bytes, the most plain text one TLS record holds: 40000 bytes go
// out as 16384, 16384 and 7232. An empty view succeeds without calling SSL_write.
bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 16384)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

HttpRequest parse_head(const std::string& head) {
  std::istringstream in(head);
  HttpRequest request;
  std::string line;
  std::getline(in, line);
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal sizes are required first, since a string_view need not end in a zero byte and "Host"
    // must not match "Hostname".
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

HttpsServer::HttpsServer(const TestCa& ca, HttpHandler handler, ServerConduct conduct)
    : handler_(std::move(handler)), conduct_(conduct) {
  // A client that hangs up early must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Certificate and key switch together: OpenSSL refuses a private key that does not belong to the
  // certificate already loaded.
  const auto& cert = conduct_.other_name ? ca.other_name_cert : ca.server_cert;
  const auto& key = conduct_.other_name ? ca.other_name_key : ca.server_key;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test server: TLS set-up failed");
  }
  ssl_ctx_ = ctx;

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname() tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("test server: socket set-up failed");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  // Joined first because serve() appends to connections_; after that the vector no longer changes
  // and can be walked. The descriptors close once no thread polls them any more.
  thread_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpsServer::wait_readable(int fd, std::chrono::milliseconds limit) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int n = ::poll(fds, 2, static_cast<int>(limit.count()));
  // A stop wins over waiting data. A hang-up or error on the descriptor also counts as readable,
  // so the read that follows reports it.
  return n > 0 && !fds[1].revents && fds[0].revents;
}

bool HttpsServer::pause(std::chrono::milliseconds limit) const {
  pollfd wake{wake_[0], POLLIN, 0};
  return ::poll(&wake, 1, static_cast<int>(limit.count())) == 0;
}

void HttpsServer::serve() {
  int count = 0;
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A thread blocked inside a socket call does not see the wake pipe; the time-out ends such a
    // read or write after 5 s, so a silent client cannot hold up the destructor's joins.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int connection = ++count;
    connections_.emplace_back([this, client, connection] {
      handle(client, connection);
      ::close(client);
    });
  }
}

void HttpsServer::end_after_handshake(void* handle, int client) const {
  SSL* ssl = static_cast<SSL*>(handle);
  int on = 1;
  // Corked, the handshake stays in the socket until the end of our side rides on it.
  ::setsockopt(client, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
  BIO* out = SSL_get_wbio(ssl);
  // The client's hello may come in pieces; the handshake goes out once it is whole.
  while (BIO_number_written(out) == 0) {
    // Being non-blocking, SSL_accept returns as soon as it would have to wait for the client, and
    // the loop can check whether anything has been written.
    if (!wait_readable(client, kIdleLimit) || SSL_accept(ssl) == 1) return;
  }
  ::shutdown(client, SHUT_WR);
  // Drains what the client still sends: closing a socket with unread bytes resets the connection,
  // which could cost the client the handshake it has not read yet.
  char scratch[4096];
  while (wait_readable(client, kIdleLimit) && ::read(client, scratch, sizeof scratch) > 0) {
  }
}

void HttpsServer::handle(int client, int connection) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, client);
  if (conduct_.close_after_handshake) {
    end_after_handshake(ssl, client);
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  std::string data;
  auto read_more = [&]() {
    char buf[65536];
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll is asked only
    // when none are pending.
    if (SSL_pending(ssl) == 0 && !wait_readable(client, kIdleLimit)) return false;
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  bool open = SSL_accept(ssl) == 1;
  while (open) {
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > 65536 || !read_more()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    HttpRequest request = parse_head(data.substr(0, end));
    data.erase(0, end + 4);
    std::size_t length = std::stoull(request.header("Content-Length").value_or("0"));
    while (data.size() < length) {
      if (!read_more()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    request.body = data.substr(0, length);
    // With a length of 5 and "helloGET /" in data, "hello" is the body and "GET /" stays for the
    // next round.
    data.erase(0, length);
    request.connection = connection;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Runs outside mutex_, so the handler may call requests(), which already includes this one.
    // Several connections can be in the handler at once, so state it shares needs its own lock.
    HttpResponse response = handler_(request);
    if (response.no_reply) break;
    if (response.delay.count() > 0 && !pause(response.delay)) break;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) +
                       "\r\nContent-Type: " + response.content_type + "\r\n" +
                       (response.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    // The length is that of the full body, also for HEAD and for a cut answer: with 1000 bytes and
    // cut_after 100, the client is told 1000 and receives 100.
    if (response.send_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [k, v] : response.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    std::string_view body = request.method == "HEAD" ? std::string_view() : std::string_view(response.body);
    if (response.cut_after) body = body.substr(0, *response.cut_after);
    if (!write_all(ssl, head) || !write_all(ssl, body) || response.cut_after) break;
    if (!response.keep_alive) {
      // Sends the TLS close, by which a client without a Content-Length can tell a finished body
      // from a cut one; a cut answer leaves the loop without it.
      SSL_shutdown(ssl);
      break;
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace kestrova::testing
