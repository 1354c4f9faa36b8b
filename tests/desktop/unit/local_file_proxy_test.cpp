#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "desktop/local_file_proxy.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr char kOrigin[] = "kestrova://localhost";

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

std::string exchange(int port, const std::string& request) {
  int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return reply;
}

Response parse(const std::string& reply) {
  Response response;
  std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  std::string head = reply.substr(0, end);
  response.body = reply.substr(end + 4);
  response.status = std::atoi(head.substr(9, 3).c_str());
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) response.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = next;
  }
  return response;
}

std::string url_for(const fs::path& path) {
  char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string url = std::string("http://asset.localhost/") + escaped;
  g_free(escaped);
  return url;
}

class LocalFileProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = dir_ / "state" / "test_video";
    write_file(scope_ / "clip.mp4", "0123456789");
    write_file(dir_ / "state" / "beside.mp4", "beside");
    auto started = LocalFileProxy::start({scope_}, kOrigin);
    ASSERT_TRUE(started) << started.error();
    proxy_ = std::move(*started);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>((proxy_->user() + ":" + proxy_->password()).data()),
                                     proxy_->user().size() + 1 + proxy_->password().size());
    authorization_ = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
    g_free(encoded);
  }

  Response request(const std::string& method, const std::string& target, const std::string& extra = "",
                   bool authorized = true) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: asset.localhost\r\n" +
                       (authorized ? authorization_ : "") + extra + "\r\n";
    return parse(exchange(proxy_->port(), text));
  }

  TempDir dir_;
  fs::path scope_;
  std::unique_ptr<LocalFileProxy> proxy_;
  std::string authorization_;
};

TEST_F(LocalFileProxyTest, DemandsTheWebViewsCredentials) {
  Response anonymous = request("GET", url_for(scope_ / "clip.mp4"), "", false);
  EXPECT_EQ(anonymous.status, 407);
  EXPECT_EQ(anonymous.headers["Proxy-Authenticate"], "Basic realm=\"kestrova\"");
  EXPECT_EQ(anonymous.body, "");

  Response wrong = request("GET", url_for(scope_ / "clip.mp4"), "Proxy-Authorization: Basic a2VzdHJvdmE6d3Jvbmc=\r\n",
                           false);
  EXPECT_EQ(wrong.status, 407);
  EXPECT_EQ(proxy_->password().size(), 32u);
  EXPECT_EQ(proxy_->uri(), "http://127.0.0.1:" + std::to_string(proxy_->port()));
}

TEST_F(LocalFileProxyTest, ServesWholeFilesAndByteRanges) {
  Response whole = request("GET", url_for(scope_ / "clip.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["Content-Type"], "video/mp4");
  EXPECT_EQ(whole.headers["Content-Length"], "10");
  EXPECT_EQ(whole.headers["Accept-Ranges"], "bytes");
  EXPECT_EQ(whole.headers["Access-Control-Allow-Origin"], kOrigin);

  Response part = request("GET", url_for(scope_ / "clip.mp4"), "Range: bytes=2-5\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.headers["Content-Range"], "bytes 2-5/10");
  EXPECT_EQ(part.headers["Content-Length"], "4");

  Response tail = request("GET", url_for(scope_ / "clip.mp4"), "Range: bytes=-3\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "789");

  Response beyond = request("GET", url_for(scope_ / "clip.mp4"), "Range: bytes=10-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["Content-Range"], "bytes */10");

  Response head = request("HEAD", url_for(scope_ / "clip.mp4"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["Content-Length"], "10");
  EXPECT_EQ(head.body, "");
}

TEST_F(LocalFileProxyTest, RefusesEverythingElse) {
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"GET", url_for(dir_ / "state" / "beside.mp4"), 403},
      {"GET", url_for(scope_ / ".." / "beside.mp4"), 403},
      {"GET", url_for(scope_ / "missing.mp4"), 404},
      {"GET", "http://example.com/", 403},
      {"GET", "http://asset.localhost:8080/" + url_for(scope_ / "clip.mp4").substr(23), 403},
      {"GET", "/" + url_for(scope_ / "clip.mp4").substr(23), 403},
      {"CONNECT", "asset.localhost:443", 403},
      {"POST", url_for(scope_ / "clip.mp4"), 403},
  };
  for (const auto& c : cases) EXPECT_EQ(request(c.method, c.target).status, c.status) << c.method << " " << c.target;
}

TEST_F(LocalFileProxyTest, MalformedOrOversizedRequestsGetNoFile) {
  EXPECT_EQ(parse(exchange(proxy_->port(), "garbage\r\n\r\n")).status, 400);
  std::string huge = "GET " + url_for(scope_ / "clip.mp4") + " HTTP/1.1\r\n" + authorization_ +
                     "X-Fill: " + std::string(20000, 'a') + "\r\n\r\n";
  std::string reply = exchange(proxy_->port(), huge);
  EXPECT_EQ(reply.find("0123456789"), std::string::npos);
}

TEST_F(LocalFileProxyTest, StoppingClosesIdleConnections) {
  int idle = connect_to(proxy_->port());  // connected, sends nothing
  // Connections are taken in order: once a later one is answered, the idle one is being served.
  EXPECT_EQ(request("GET", url_for(scope_ / "clip.mp4")).status, 200);
  proxy_.reset();
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
  ::close(idle);
}

}  // namespace
}  // namespace kestrova::platform
