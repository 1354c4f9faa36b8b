/*
 * Turns one GET into a single call with a simple result: none on success, or a FetchError. The
 * options become a client request, two callbacks pass the body's arrival on to the caller's
 * observer, and the client's outcome is then sorted into transport, size and status failures. The
 * caller receives the body only after a 200 answer.
 */
#include "update/https_fetch.h"

#include "upload/https_client.h"

namespace kestrova::update {

std::optional<FetchError> https_get(const std::string& url, const FetchOptions& options, std::string& body,
                                    const FetchObserver& observer) {
  // Cleared first and filled only at the end, so a failed call leaves it empty.
  body.clear();
  std::shared_ptr<const upload::TrustStore> trust;
  if (!options.ca_bundle.empty()) {
    trust = upload::TrustStore::from_pem_file(options.ca_bundle);
    if (!trust) return FetchError{FetchFailure::Transport, "the trusted certificate file cannot be read"};
  }
  upload::HttpsClient client(std::move(trust));

  upload::HttpsRequest request;
  request.url = url;
  if (!options.accept.empty()) request.headers.push_back({"Accept", options.accept});
  request.total_limit = options.timeout;
  request.max_body = options.max_bytes;
  request.follow_redirects = 5;
  request.user_agent = "Kestrova/" KESTROVA_VERSION;

  bool started = false;
  upload::HttpsObserver watch;
  // The body of an error or redirect answer is neither kept nor reported.
  watch.accept_body = [&](long status, std::optional<std::uint64_t> length) {
    if (status != 200) return false;
    // Accepting here lets the client fail with TooLarge; returning false would handle a 200 like
    // an unwanted body. A length equal to the cap still passes.
    if (length && *length > options.max_bytes) return true;  // refused as too large by the client
    started = true;
    if (observer.started) observer.started(length);
    return true;
  };
  watch.received = [&](std::size_t n) {
    if (observer.received) observer.received(n);
  };

  auto outcome = client.exchange(request, watch);
  if (auto* failed = std::get_if<upload::HttpsFailure>(&outcome)) {
    if (failed->kind == upload::HttpsFailureKind::TooLarge) {
      return FetchError{FetchFailure::TooLarge, "body larger than allowed"};
    }
    return FetchError{FetchFailure::Transport, failed->detail};
  }
  auto& reply = std::get<upload::HttpsReply>(outcome);
  if (reply.status != 200) return FetchError{FetchFailure::Status, "HTTP status " + std::to_string(reply.status)};
  body = std::move(reply.body);
  // Covers a 200 for which accept_body did not mark the start, so the observer still sees one.
  if (!started && observer.started) observer.started(0);
  return std::nullopt;
}

}  // namespace kestrova::update
