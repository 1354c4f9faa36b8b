/*
 * Serves scoped local files over HTTP on a loopback port, to clients that present the generated
 * proxy credentials. One acceptor thread takes connections and gives each admitted one a detached
 * thread, which reads a single request, answers it and closes the socket. The threads meet in a
 * reference-counted shared block, whose mutex guards the set of open sockets and the stop flag.
 * Destruction depends on order: stop accepting, shut down the open sockets, then wait until the
 * set is empty.
 */
#include "desktop/local_file_proxy.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/text.h"
#include "desktop/local_file_protocol.h"

namespace kestrova::platform {

// The three strings and lists at the top are filled before the acceptor starts and only read
// afterwards, so they need no lock. Connection threads hold their own reference, which keeps the
// block alive through their last unlock.
struct LocalFileProxy::Shared {
  std::vector<std::filesystem::path> scope;
  std::string page_origin;
  std::string expected_authorization;  // "Basic <base64(user:password)>"

  std::mutex mutex;
  // Signalled whenever a connection leaves the set; the destructor waits on it.
  std::condition_variable idle;
  std::set<int> connections;
  bool stopping = false;
};

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxConnections = 32;
// Applies to each single receive or send, not to the request as a whole.
constexpr int kSocketTimeoutSeconds = 30;
constexpr std::size_t kSendChunk = 1024 * 1024;

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names

  // The view points into the map, so it is valid only while this Request lives and its headers
  // stay unchanged.
  std::optional<std::string_view> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<Request> parse_request(std::string_view head) {
  Request request;
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first_space = line.find(' ');
  std::size_t second_space = line.find(' ', first_space + 1);
  // With no first space, the search above starts at npos + 1, which wraps to 0 and also finds
  // nothing, so testing both afterwards is enough.
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  if (!line.substr(second_space + 1).starts_with("HTTP/1.")) return std::nullopt;
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view field = head.substr(at, end - at);
    at = end + 2;
    if (field.empty()) break;
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(field.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A repeated header keeps its last value.
    request.headers[name] = std::string(trim(field.substr(colon + 1)));
  }
  return request;
}

// Reads up to the blank line that ends the header; nothing when the client stops, times out
// or sends more than the cap.
std::optional<std::string> read_head(int fd) {
  std::string head;
  char buffer[2048];
  // The cap is tested before each read, so the text can pass 16384 bytes by up to one 2048-byte
  // buffer.
  while (head.size() <= kMaxHeaderBytes) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
    // The whole text is searched each time, so a blank line split across two reads is found.
    // Keeping two bytes of the match leaves the last field its line end; anything received after
    // the header is dropped.
    if (auto end = head.find("\r\n\r\n"); end != std::string::npos) return head.substr(0, end + 2);
  }
  return std::nullopt;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which would by
    // default end the process. A send may take only part of the bytes, hence the loop.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void send_file_part(int socket, int file, std::uint64_t first, std::uint64_t length) {
  off_t offset = static_cast<off_t>(first);
  while (length > 0) {
    // sendfile advances `offset` itself, so only the remaining length is updated here. A result of
    // 0 means the file has become shorter than when it was opened; the client then gets fewer
    // bytes than announced.
    ssize_t sent = ::sendfile(socket, file, &offset, std::min<std::uint64_t>(length, kSendChunk));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    length -= static_cast<std::uint64_t>(sent);
  }
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    default: return "Bad Request";
  }
}

std::string media_type(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {".mp4", "video/mp4"},   {".m4v", "video/mp4"},  {".mov", "video/quicktime"},
      {".webm", "video/webm"}, {".wav", "audio/wav"},  {".ogg", "application/ogg"}};
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = types.find(extension);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string head_text(int status, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : fields) text += name + ": " + value + "\r\n";
  // Matches the one-request-per-connection handling: the socket is closed once serve returns.
  return text + "Connection: close\r\n\r\n";
}

void answer_empty(int fd, int status, std::vector<std::pair<std::string, std::string>> fields = {}) {
  fields.emplace_back("Content-Length", "0");
  send_all(fd, head_text(status, fields));
}

// Compares every byte and collects the differences, so the time taken does not show where the
// first mismatch lies. The length test must come first, as the loop indexes both texts by the
// expected size.
bool authorized(const Request& request, const std::string& expected) {
  auto given = request.header("proxy-authorization");
  if (!given || given->size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) difference |= static_cast<unsigned char>((*given)[i] ^ expected[i]);
  return difference == 0;
}

void serve(int fd, const LocalFileProxy::Shared& shared) {
  auto head = read_head(fd);
  if (!head) return;
  auto request = parse_request(*head);
  if (!request) return answer_empty(fd, 400);
  // Credentials are checked before the method, target or any file is looked at.
  if (!authorized(*request, shared.expected_authorization)) {
    return answer_empty(fd, 407, {{"Proxy-Authenticate", "Basic realm=\"kestrova\""}});
  }
  // Sent with the answers from the file lookup onward, which lets the page's origin read them,
  // including 404 and 416.
  std::vector<std::pair<std::string, std::string>> fields = {{"Access-Control-Allow-Origin", shared.page_origin}};
  bool head_only = request->method == "HEAD";
  if (request->method != "GET" && !head_only) return answer_empty(fd, 403);

  auto path = local_file_path(request->target);
  if (!path) return answer_empty(fd, 403);
  auto file = open_scoped_file(shared.scope, *path);
  if (!file) return answer_empty(fd, file.error() == LocalFileRefusal::NotFound ? 404 : 403, fields);

  fields.emplace_back("Accept-Ranges", "bytes");
  std::uint64_t size = file->size();
  RangeRequest wanted = parse_range_header(request->header("range"), size);
  if (wanted.kind == RangeRequest::Kind::Unsatisfiable) {
    fields.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer_empty(fd, 416, fields);
  }
  int status = 200;
  // An empty file would wrap at size - 1; its length stays 0, so no body is sent.
  ByteRange range{0, size == 0 ? 0 : size - 1};
  std::uint64_t length = size;
  if (wanted.kind == RangeRequest::Kind::Part) {
    status = 206;
    range = wanted.range;
    length = range.length();
    // For "bytes=500-" on 2000 bytes this gives "bytes 500-1999/2000" with a length of 1500.
    fields.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                             "/" + std::to_string(size));
  }
  fields.emplace_back("Content-Type", media_type(*path));
  fields.emplace_back("Content-Length", std::to_string(length));
  // HEAD gets the same status and fields as GET, Content-Length included, but no body.
  if (!send_all(fd, head_text(status, fields)) || head_only) return;
  send_file_part(fd, file->fd(), range.first, length);
}

// Runs on a detached thread and owns `fd`. The shared block is taken by value so that it outlives
// the proxy object if need be.
void handle_connection(std::shared_ptr<LocalFileProxy::Shared> shared, int fd) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  serve(fd, *shared);
  // Leaving the set and closing happen under one lock. Otherwise the destructor could shut down a
  // descriptor number that was already closed and reused elsewhere.
  std::lock_guard lock(shared->mutex);
  shared->connections.erase(fd);
  ::close(fd);
  shared->idle.notify_all();
}

}  // namespace

std::expected<std::unique_ptr<LocalFileProxy>, std::string> LocalFileProxy::start(
    std::vector<std::filesystem::path> scope, std::string page_origin) {
  std::unique_ptr<LocalFileProxy> proxy(new LocalFileProxy());
  proxy->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listen_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the system picks a free one and getsockname reads it
  // back into `address`.
  if (::bind(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(proxy->listen_fd_, 16) != 0 ||
      ::getsockname(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The shared block does not exist yet, which tells the destructor to close just the listener.
    return std::unexpected(std::string("loopback listener: ") + std::strerror(errno));
  }
  proxy->port_ = ntohs(address.sin_port);

  std::uint8_t secret[16];
  fill_random(secret);
  proxy->user_ = "kestrova";
  proxy->password_ = hex_string(secret);
  std::string pair = proxy->user_ + ":" + proxy->password_;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  proxy->shared_ = std::make_shared<Shared>();
  proxy->shared_->scope = std::move(scope);
  proxy->shared_->page_origin = std::move(page_origin);
  proxy->shared_->expected_authorization = std::string("Basic ") + encoded;
  g_free(encoded);

  // Started last because the loop reads the listener and the shared block at once. The raw pointer
  // stays valid when the unique_ptr is moved, and the destructor joins the thread before the
  // object goes.
  proxy->acceptor_ = std::thread([raw = proxy.get()] { raw->accept_loop(); });
  return proxy;
}

void LocalFileProxy::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::unique_lock lock(shared_->mutex);
    // Tested after every return of accept, under the lock, so a connection that arrives during
    // shutdown is closed and never enters the set.
    if (shared_->stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Released before the sleep, because a finishing connection needs this mutex to close its
      // descriptor.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: let some close
      continue;
    }
    // Over the limit the client is dropped without an HTTP answer.
    if (shared_->connections.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    // Entered before its thread starts, so the destructor can't miss it and the thread's erase
    // finds it.
    shared_->connections.insert(fd);
    std::thread(handle_connection, shared_, fd).detach();
  }
}

LocalFileProxy::~LocalFileProxy() {
  if (!shared_) {  // start failed before the acceptor ran
    if (listen_fd_ >= 0) ::close(listen_fd_);
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    // Set before the shutdown below, so the acceptor sees it when it wakes.
    shared_->stopping = true;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept
  // After the join nothing can be added to the set, and the listener's descriptor is no longer in
  // use when it is closed.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::unique_lock lock(shared_->mutex);
  // Makes connection threads blocked in a receive or send return at once instead of waiting out
  // the socket timeout.
  for (int fd : shared_->connections) ::shutdown(fd, SHUT_RDWR);
  // The wait releases the mutex, which the connection threads need in order to remove themselves.
  shared_->idle.wait(lock, [this] { return shared_->connections.empty(); });
}

}  // namespace kestrova::platform
