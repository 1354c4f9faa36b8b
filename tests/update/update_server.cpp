/*
 * Answers HTTPS requests from a table of paths that starts out with a signed program and the
 * manifest offering it. A test changes the next answer by replacing a route; one mutex guards both
 * that replacement and the lookup made by the server's callback. The settings tie together the
 * matching endpoint, public key and CA file.
 */
#include "update/update_server.h"

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "update/manifest.h"

namespace kestrova::update::testing {

using kestrova::testing::HttpRequest;
using kestrova::testing::HttpResponse;
using kestrova::testing::test_ca;

std::string new_program() {
  // The script exits before the padding, so its size has no effect on what it prints.
  std::string program = "#!/bin/sh\necho kestrova 0.3.0\nexit 0\n";
  for (int i = 0; i < 4000; ++i) program += "# padding line " + std::to_string(i) + " ............................\n";
  return program;
}

// The callback uses the routes and the mutex, so `server_` is declared last and is built after
// them.
UpdateServer::UpdateServer() : server_(test_ca(), [this](const HttpRequest& r) { return answer(r); }) {
  route(kProgramPath, HttpResponse{200, program_});
  serve_manifest("0.3.0", signer_.sign(program_));
}

UpdaterSettings UpdateServer::settings() const {
  UpdaterSettings settings;
  settings.endpoints = {server_.url(kManifestPath)};
  settings.pubkey = signer_.public_key();
  settings.test_ca_bundle = test_ca().ca_cert.string();
  return settings;
}

HttpResponse UpdateServer::answer(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  auto it = routes_.find(request.target);
  // The response is copied while the lock is held, so a later route change cannot disturb it.
  return it == routes_.end() ? HttpResponse{404, "not found"} : it->second;
}

void UpdateServer::route(const std::string& path, HttpResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

Json UpdateServer::manifest(const std::string& version, const std::string& signature, const std::string& url) const {
  // Version, signature and URL go in unchecked, which lets a test offer a manifest that does not
  // match the program.
  return Json{{"version", version},
              {"notes", "更穩定的辨識"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms", {{std::string(update_platform()), {{"url", url}, {"signature", signature}}}}}};
}

void UpdateServer::serve_manifest(const std::string& version, const std::string& signature) {
  route(kManifestPath,
        HttpResponse{200, manifest(version, signature, server_.url(kProgramPath)).dump(), "application/json"});
}

void copy_running_program(const std::filesystem::path& path) {
  kestrova::testing::write_file(path, kestrova::testing::read_file("/proc/self/exe"));
  ::chmod(path.c_str(), 0755);
}

}  // namespace kestrova::update::testing
