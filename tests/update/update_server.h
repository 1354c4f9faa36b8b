#pragma once
// An update server for tests: a loopback HTTPS server under the test CA that serves an
// update manifest and a new "program" signed by a key made for the test, and a copy of an
// executable for an install to replace.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/json.h"
#include "support/https_server.h"
#include "update/test_signer.h"
#include "update/update_settings.h"

namespace kestrova::update::testing {

inline constexpr const char* kManifestPath = "/updates/linux/latest.json";
inline constexpr const char* kProgramPath = "/files/kestrova-0.3.0";

// A shell script that prints "kestrova 0.3.0", padded so it arrives in many pieces.
std::string new_program();

class UpdateServer {
 public:
  // Serves version 0.3.0 of new_program(), signed.
  UpdateServer();

  kestrova::testing::HttpsServer& https() { return server_; }
  TestSigner& signer() { return signer_; }
  const std::string& program() const { return program_; }
  // Endpoint, key and trust for this server.
  UpdaterSettings settings() const;

  void route(const std::string& path, kestrova::testing::HttpResponse response);
  Json manifest(const std::string& version, const std::string& signature, const std::string& url) const;
  // The manifest offers `version` of the program at kProgramPath with `signature`.
  void serve_manifest(const std::string& version, const std::string& signature);

 private:
  kestrova::testing::HttpResponse answer(const kestrova::testing::HttpRequest& request);

  TestSigner signer_;
  std::string program_ = new_program();
  std::mutex mutex_;
  std::map<std::string, kestrova::testing::HttpResponse> routes_;
  kestrova::testing::HttpsServer server_;
};

// Copies this test program to `path` (mode 0755): an executable for an install to replace.
void copy_running_program(const std::filesystem::path& path);

}  // namespace kestrova::update::testing
