#pragma once
// The local-file protocol of the web view. WebKitGTK plays media only from http(s), blob,
// data and file URLs, so local files are served as http://asset.localhost/<encoded path>
// (the origin the page policy names for media) by a loopback HTTP proxy that the web view
// uses for all of its HTTP traffic. The proxy demands credentials that only the web view
// holds, and answers nothing but files of the local-file scope.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::platform {

class LocalFileProxy {
 public:
  // Listens on 127.0.0.1 at a free port. `scope` holds the folders whose direct children
  // are served; `page_origin` is allowed to read them cross-origin.
  static std::expected<std::unique_ptr<LocalFileProxy>, std::string> start(std::vector<std::filesystem::path> scope,
                                                                           std::string page_origin);
  ~LocalFileProxy();
  LocalFileProxy(const LocalFileProxy&) = delete;
  LocalFileProxy& operator=(const LocalFileProxy&) = delete;

  int port() const { return port_; }
  std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  struct Shared;

 private:
  LocalFileProxy() = default;
  void accept_loop();

  int listen_fd_ = -1;
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::shared_ptr<Shared> shared_;
  std::thread acceptor_;
};

}  // namespace kestrova::platform
