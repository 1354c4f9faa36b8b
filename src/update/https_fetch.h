#pragma once
// One HTTPS GET through the shared HTTPS client: HTTPS only (redirects too), the system's trust
// store, a time limit and a size cap, with the body's arrival reported as it comes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::update {

struct FetchOptions {
  std::chrono::milliseconds timeout{15000};
  std::uint64_t max_bytes = 0;  // larger bodies (announced or received) fail
  std::string accept;           // Accept header value; empty for none
  std::string ca_bundle;        // PEM file trusted instead of the system store; empty for the system store
};

struct FetchObserver {
  // Once, before the first body byte (or at the end of an empty body): the announced length.
  std::function<void(std::optional<std::uint64_t>)> started;
  // For every piece of the body received.
  std::function<void(std::size_t)> received;
};

enum class FetchFailure {
  Transport,  // connection, TLS, time-out, or a body shorter than announced
  Status,     // a final answer other than 200
  TooLarge,
};

struct FetchError {
  FetchFailure kind;
  std::string detail;
};

std::optional<FetchError> https_get(const std::string& url, const FetchOptions& options, std::string& body,
                                    const FetchObserver& observer = {});

}  // namespace kestrova::update
