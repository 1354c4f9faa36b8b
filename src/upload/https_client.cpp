/*
 * Carries out one request on a libcurl easy handle of its own and sorts the result into a reply or
 * a kind of failure. exchange puts a Transfer on its stack and gives its address to the callbacks,
 * which libcurl runs inside curl_easy_perform; they collect the reply and, to stop early, set a
 * flag and return an error. libcurl's code alone cannot tell those stops apart, so exchange reads
 * flags and code together, in a fixed order. Handles last for one call, while the connection and
 * name caches stay in the client's Pool.
 */
#include "upload/https_client.h"

#include <curl/curl.h>
#include <poll.h>

#include <array>
#include <cstring>
#include <mutex>

namespace kestrova::upload {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header value may carry tab and every byte from 32 on but 127.
bool is_header_text(std::string_view text) {
  // The byte is read as unsigned because a signed char would turn 0xE4 into a negative number,
  // below 32, and refuse UTF-8 text.
  for (unsigned char c : text) {
    // Carriage return and line feed fall under this: inside a value they would end the line and
    // start another header.
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 || c == ':') return false;
  }
  return true;
}

// The header lines of one request; lines with a sensitive value are zeroed before release.
class HeaderList {
 public:
  ~HeaderList() {
    // curl_slist_append made these copies, so they need their own wiping before the list is freed.
    // strlen reaches the whole line because the name and value checks refuse zero bytes.
    for (curl_slist* node = list_; node != nullptr; node = node->next) {
      if (node->data != nullptr) explicit_bzero(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list_);
  }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the callbacks of one exchange share. They run on the thread inside curl_easy_perform, so no
// lock is needed.
struct Transfer {
  CURL* curl = nullptr;
  const HttpsRequest* request = nullptr;
  const HttpsObserver* observer = nullptr;
  HttpsReply* reply = nullptr;
  Clock::time_point started;
  std::size_t piece = 0;       // body piece being sent
  std::size_t piece_offset = 0;
  int sendings = 0;            // times the request was about to go out
  bool closed_before_request = false;
  curl_socket_t socket = CURL_SOCKET_BAD;  // of the connection opened last by this exchange
  bool head_done = false;
  bool head_timed_out = false;
  bool body_started = false;
  bool body_declined = false;
  bool too_large = false;
};

std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// libcurl calls this for a socket it has just created, not for a reused connection, where socket
// stays CURL_SOCKET_BAD and closed_by_peer answers false.
int on_new_socket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<Transfer*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

// True when the service has already ended its side of the connection this exchange opened
// (or the connection broke): a request written now would go into a socket nobody reads. A
// reused connection is libcurl's to check.
bool closed_by_peer(const Transfer& t) {
  if (t.socket == CURL_SOCKET_BAD) return false;
  pollfd probe{t.socket, POLLRDHUP, 0};
  // A timeout of 0 asks for the present state without waiting. POLLHUP and POLLERR are reported
  // without being asked for; POLLRDHUP has to be requested.
  return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Called once a connection exists (new or reused), right before the request goes out. A
// connection the service already closed is given up here, so that the failure is known to
// precede the request. A second call means libcurl is about to send the request again: refuse.
int on_before_request(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.sendings == 0 && closed_by_peer(t)) {
    t.closed_before_request = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return ++t.sendings == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // libcurl hands over one whole header line per call; the empty line, with or without the
  // carriage return, ends the head and so switches off the head limit in on_progress.
  if (n == 2 && data[0] == '\r' && data[1] == '\n') t.head_done = true;
  else if (n == 1 && data[0] == '\n') t.head_done = true;
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.body_started) {
    t.body_started = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    auto length = announced_length(t.curl);
    // Asked before the size checks, so an error reply with a huge announced body is declined and
    // still yields its status instead of TooLarge.
    if (t.observer->accept_body && !t.observer->accept_body(status, length)) {
      t.body_declined = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (length && *length > t.request->max_body) {
      t.too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Checked before appending, so the kept body stays within max_body even when no length was
  // announced. With max_body 10 and 8 bytes kept, a piece of 2 fits and one of 3 ends the
  // transfer.
  if (t.reply->body.size() + n > t.request->max_body) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.reply->body.append(data, n);
  t.reply->body_read = true;
  if (t.observer->received) t.observer->received(n);
  return n;
}

size_t on_send_body(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t room = size * count;
  std::size_t written = 0;
  const auto& pieces = t.request->body;
  // One call may span several pieces. With pieces of 100 and 50 bytes and room for 120, it copies
  // 100 and 20, the next call the remaining 30, and the one after returns 0, the end of the body.
  // An empty piece is stepped over.
  while (written < room && t.piece < pieces.size()) {
    std::string_view rest = pieces[t.piece].substr(t.piece_offset);
    std::size_t n = std::min(rest.size(), room - written);
    std::memcpy(buffer + written, rest.data(), n);
    written += n;
    t.piece_offset += n;
    if (t.piece_offset == pieces[t.piece].size()) {
      ++t.piece;
      t.piece_offset = 0;
    }
  }
  return written;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // Time counts from before the name lookup and handshake. On a quiet connection libcurl calls
  // this about once a second, so the limit can take effect a little late. Returning 1 gives an
  // abort code rather than a timeout, hence the flag.
  if (!t.head_done && t.request->head_limit && Clock::now() - t.started >= *t.request->head_limit) {
    t.head_timed_out = true;
    return 1;
  }
  return 0;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  static_cast<const TrustStore*>(user)->install(ssl_ctx);
  return CURLE_OK;
}

// Must run after exchange has filled reply.status. A status whose headers did not arrive in full
// is reported as 0, as if no reply had come.
HttpsFailure failure(HttpsFailureKind kind, CURLcode code, const Transfer& t) {
  return {kind, curl_easy_strerror(code), t.head_done ? t.reply->status : 0};
}

std::uint64_t body_length(const HttpsRequest& request) {
  std::uint64_t total = 0;
  for (auto piece : request.body) total += piece.size();
  return total;
}

}  // namespace

// The shared connection cache, with the locks libcurl asks for around it.
struct HttpsClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    share = curl_share_init();
    if (share == nullptr) return;
    // The lock functions are set before sharing is switched on. libcurl keeps the Pool's address
    // for them, so the Pool has to stay where it is.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      // Half a set-up is not kept: the null share makes usable() false and exchange fail with
      // Build.
      curl_share_cleanup(share);
      share = nullptr;
    }
  }
  ~Pool() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  // The access kind is ignored, so readers exclude one another as well.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpsClient::HttpsClient(std::shared_ptr<const TrustStore> trust) : trust_(std::move(trust)) {
  // Comes first because the Pool already calls libcurl.
  init_curl_once();
  pool_ = std::make_unique<Pool>();
}

// Defined here because the unique_ptr needs the complete Pool to delete it.
HttpsClient::~HttpsClient() = default;

bool HttpsClient::usable() const { return pool_->share != nullptr; }

HttpsOutcome HttpsClient::exchange(HttpsRequest& request, const HttpsObserver& observer) const {
  HeaderList headers;
  // An empty "Expect:" keeps libcurl from waiting for a 100 answer before a large body.
  bool ok = request.method != "POST" || headers.add("Expect:");
  for (const auto& header : request.headers) {
    if (!is_header_name(header.name) || !is_header_text(header.value)) {
      return HttpsFailure{HttpsFailureKind::Build, "header not allowed"};
    }
    // libcurl sends "Name;" as a header with an empty value ("Name:" would remove it).
    ok = ok && headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!ok || !curl || !usable()) return HttpsFailure{HttpsFailureKind::Build, "libcurl set-up failed"};

  HttpsReply reply;
  Transfer t{curl.get(), &request, &observer, &reply, Clock::now()};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.follow_redirects);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_) {
    // Only the given roots: no CA file or folder of the system.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, trust_.get());
  }
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.fresh_connection) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_new_socket);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_before_request);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // libcurl skips on_progress unless this is 0, and with it the head limit.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Has to equal what on_send_body delivers, since it becomes the announced Content-Length.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length(request)));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_send_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // The two flags come before the code because both stops show up as a write error. A declined
  // body is a normal reply with its status.
  if (t.too_large) return HttpsFailure{HttpsFailureKind::TooLarge, "body larger than allowed", reply.status};
  if (t.body_declined) {
    reply.body.clear();
    reply.body_read = false;
    return reply;
  }
  if (code == CURLE_OK) return reply;
  // Tested before the connection cases, so a limit that passes while connecting is still a
  // Timeout.
  if (code == CURLE_OPERATION_TIMEDOUT || t.head_timed_out) return failure(HttpsFailureKind::Timeout, code, t);
  if (t.closed_before_request) return HttpsFailure{HttpsFailureKind::Connect, "connection closed before the request"};
  if (code == CURLE_PEER_FAILED_VERIFICATION) return failure(HttpsFailureKind::Certificate, code, t);
  // No request was let out, so the service cannot have acted on it; from one sending on, the
  // outcome is Transfer.
  if (t.sendings == 0) return failure(HttpsFailureKind::Connect, code, t);
  return failure(HttpsFailureKind::Transfer, code, t);
}

}  // namespace kestrova::upload
