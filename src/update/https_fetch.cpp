#include "update/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kestrova::update {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const FetchObserver* observer = nullptr;
  std::string* body = nullptr;
  bool started = false;
  bool too_large = false;
};

std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

void announce_start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (t.observer->started) t.observer->started(announced_length(t.curl));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The body of an error or redirect answer is neither kept nor reported.
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return n;
  if (!t.started) {
    auto length = announced_length(t.curl);
    if (length && *length > t.options->max_bytes) {
      t.too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    announce_start(t);
  }
  if (t.body->size() + n > t.options->max_bytes) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.body->append(data, n);
  if (t.observer->received) t.observer->received(n);
  return n;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<FetchError> https_get(const std::string& url, const FetchOptions& options, std::string& body,
                                    const FetchObserver& observer) {
  init_curl_once();
  body.clear();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return FetchError{FetchFailure::Transport, "curl_easy_init failed"};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  if (!options.accept.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
  }

  Transfer transfer{curl.get(), &options, &observer, &body};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Kestrova/" KESTROVA_VERSION);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_bundle.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_bundle.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(c);
  if (transfer.too_large) return FetchError{FetchFailure::TooLarge, "body larger than allowed"};
  if (code != CURLE_OK) return FetchError{FetchFailure::Transport, curl_easy_strerror(code)};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    body.clear();
    return FetchError{FetchFailure::Status, "HTTP status " + std::to_string(status)};
  }
  announce_start(transfer);
  return std::nullopt;
}

}  // namespace kestrova::update
