/*
 * Carries an update from manifest to running program. check_for_update asks the endpoints for a
 * newer release, download_update fetches it and lets only bytes with a valid signature become a
 * VerifiedUpdate, and install_update accepts nothing but that type. restart_executable then swaps
 * the process image. Both network steps first require a public key that parses. Detailed errors
 * from the helpers are reduced to a few codes with fixed messages.
 */
#include "update/updater.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/executable_replace.h"
#include "update/https_fetch.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/version.h"

namespace kestrova::update {
namespace {

constexpr std::string_view kNotConfigured = "此版本尚未啟用線上更新";
constexpr std::string_view kCheckFailed = "無法取得更新資訊，請確認網路連線後重試";
constexpr std::string_view kManifestInvalid = "更新資訊格式無效";
constexpr std::string_view kDownloadFailed = "下載更新失敗，原版本仍可使用";
constexpr std::string_view kSignatureInvalid = "更新檔簽章驗證失敗，已拒絕安裝";
constexpr std::string_view kInstallFailed = "無法安裝更新，原版本已保留";

FetchOptions fetch_options(const UpdaterSettings& settings, std::chrono::milliseconds timeout, std::uint64_t cap,
                           std::string accept) {
  FetchOptions options;
  options.timeout = timeout;
  options.max_bytes = cap;
  options.accept = std::move(accept);
#ifdef KESTROVA_TEST_BUILD
  options.ca_bundle = settings.test_ca_bundle;
#else
  (void)settings;
#endif
  return options;
}

Result<MinisignPublicKey> configured_key(const UpdaterSettings& settings) {
  if (!is_updater_configured(updater_plugin_config(settings))) return fail(codes::kUpdateNotConfigured, kNotConfigured);
  auto key = parse_minisign_public_key(settings.pubkey);
  // A key that is present but cannot be parsed is reported just like a missing one, before a
  // request is made.
  if (!key) return fail(codes::kUpdateNotConfigured, kNotConfigured);
  return *key;
}

Result<std::optional<UpdateRelease>> check_endpoint(const UpdaterSettings& settings, const std::string& endpoint,
                                                    const SemanticVersion& current, std::chrono::milliseconds timeout) {
  std::string body;
  auto options = fetch_options(settings, timeout, kMaxManifestBytes, "application/json");
  if (auto error = https_get(endpoint, options, body)) {
    // An oversized body says something about the manifest, not the connection, so it is reported
    // as an invalid manifest; a bad status or a lost connection is a failed check.
    return fail(error->kind == FetchFailure::TooLarge ? codes::kUpdateManifestInvalid : codes::kUpdateCheckFailed,
                error->kind == FetchFailure::TooLarge ? kManifestInvalid : kCheckFailed);
  }
  auto manifest = parse_update_manifest(body, update_platform());
  if (!manifest) return fail(codes::kUpdateManifestInvalid, kManifestInvalid);
  // Equal and older versions give a success without a release: with 0.3.0 running, a manifest for
  // 0.3.0 compares as 0 and is not offered.
  if (compare_versions(manifest->version, current) <= 0) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(UpdateRelease{settings.current_version, std::move(manifest->version_text),
                                                    std::move(manifest->notes), std::move(manifest->pub_date),
                                                    std::move(manifest->url), std::move(manifest->signature),
                                                    std::move(manifest->raw)});
}

}  // namespace

Result<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings,
                                                      std::chrono::milliseconds timeout) {
  // The key itself is not needed yet; this stops a check whose download could not be verified.
  TRY(configured_key(settings));
  auto current = parse_semantic_version(settings.current_version);
  if (!current) return fail(codes::kUpdateCheckFailed, kCheckFailed);

  // Endpoints are tried in order; the last failure is reported when none answers.
  Result<std::optional<UpdateRelease>> outcome = fail(codes::kUpdateCheckFailed, kCheckFailed);
  for (const auto& endpoint : settings.endpoints) {
    outcome = check_endpoint(settings, endpoint, *current, timeout);
    // Tests for an answer, not for a release, so an endpoint with nothing newer ends the search.
    // Each endpoint gets the full timeout: two that both run into 15 s take about 30 s.
    if (outcome) break;
  }
  return outcome;
}

Result<VerifiedUpdate> download_update(const UpdaterSettings& settings, const UpdateRelease& release,
                                       const DownloadListener& listener, std::chrono::milliseconds timeout) {
  auto key = TRY(configured_key(settings));

  auto notify = [&](const DownloadEvent& event) {
    if (listener) listener(event);
  };
  FetchObserver observer;
  observer.started = [&](std::optional<std::uint64_t> length) {
    notify(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
  };
  observer.received = [&](std::size_t n) { notify(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, n}); };

  std::string bytes;
  auto options = fetch_options(settings, timeout, kMaxDownloadBytes, "application/octet-stream");
  if (auto error = https_get(release.url, options, bytes, observer)) return fail(codes::kUpdateDownloadFailed, kDownloadFailed);
  // Sent before the signature check, so Finished means the bytes have arrived, not that they are
  // accepted.
  notify(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

  // Malformed, WrongKey and BadSignature all end here, and the bytes are dropped with the local
  // string.
  if (verify_minisign(key, release.signature, bytes) != SignatureCheck::Valid) {
    return fail(codes::kUpdateSignatureInvalid, kSignatureInvalid);
  }
  return VerifiedUpdate(release.version, std::move(bytes));
}

Status install_update(const VerifiedUpdate& update, const std::filesystem::path& executable) {
  // An empty result from replace_executable means success; its content is not passed on.
  if (!replace_executable(executable, update.bytes_).empty()) return fail(codes::kUpdateInstallFailed, kInstallFailed);
  return {};
}

Result<std::filesystem::path> running_executable() {
  char buffer[PATH_MAX];
  // Linux appends " (deleted)" to this link's text once the running file has been unlinked, so the
  // path has to be read before the file is replaced.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
  // is treated as cut off.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return fail(codes::kUpdateInstallFailed, kInstallFailed);
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

Status restart_executable(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which stays alive up to execv. The cast only satisfies execv's
  // signature; the strings are not written to.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(executable.c_str(), args.data());
  return fail(codes::kUpdateInstallFailed, kInstallFailed);
}

Json release_json(const UpdateRelease& release) {
  return Json{{"currentVersion", release.current_version},
              {"version", release.version},
              {"date", release.date ? Json(*release.date) : Json(nullptr)},
              {"body", release.notes},
              {"rawJson", release.raw}};
}

Json download_event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      return Json{{"event", "Started"},
                  {"data", {{"contentLength", event.content_length ? Json(*event.content_length) : Json(nullptr)}}}};
    case DownloadEvent::Kind::Progress:
      return Json{{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    // Leaves the switch for the return below. This event carries no "data" member.
    case DownloadEvent::Kind::Finished:
      break;
  }
  return Json{{"event", "Finished"}};
}

}  // namespace kestrova::update
