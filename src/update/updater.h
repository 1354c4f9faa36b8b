#pragma once
// The application's updater: checks the update manifest, downloads the offered program
// with progress, verifies its minisign signature against the configured key before it is
// kept, and installs it by replacing the executable in one step.
//
// The page's plug-in commands (update/plugin_commands.h) map onto these calls:
//   "plugin:updater|check"    -> check_for_update (null answer when none is newer)
//   "plugin:updater|download" -> download_update, its events sent over the page's channel
//   "plugin:updater|install"  -> install_update, then, with restartAfterInstall, the
//                                 orderly exit followed by restart_executable
// Releases and downloaded bytes reach the page as resource ids ("plugin:resources|close").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/json.h"
#include "update/update_settings.h"

namespace kestrova::update {

inline constexpr std::chrono::milliseconds kCheckTimeout{15000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{1800000};
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxDownloadBytes = 512ull << 20;

// A newer version offered by the manifest.
struct UpdateRelease {
  std::string current_version;
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  Json raw;               // the manifest as received
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced length, when known
  std::uint64_t chunk_length = 0;               // Progress: bytes in this piece
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

class VerifiedUpdate;

// None when no endpoint offers a version above the current one.
Result<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings,
                                                      std::chrono::milliseconds timeout = kCheckTimeout);

// Downloads the release, reporting Started, Progress per piece and Finished, then verifies
// the signature with the settings' key. Nothing is written to disk.
Result<VerifiedUpdate> download_update(const UpdaterSettings& settings, const UpdateRelease& release,
                                       const DownloadListener& listener,
                                       std::chrono::milliseconds timeout = kDownloadTimeout);

// Replaces the executable at `executable` with the verified bytes.
Status install_update(const VerifiedUpdate& update, const std::filesystem::path& executable);

// Downloaded bytes whose signature has been verified; made only by download_update.
class VerifiedUpdate {
 public:
  const std::string& version() const { return version_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  friend Result<VerifiedUpdate> download_update(const UpdaterSettings&, const UpdateRelease&,
                                                const DownloadListener&, std::chrono::milliseconds);
  friend Status install_update(const VerifiedUpdate&, const std::filesystem::path&);
  VerifiedUpdate(std::string version, std::string bytes) : version_(std::move(version)), bytes_(std::move(bytes)) {}
  std::string version_;
  std::string bytes_;
};

// The file this process runs from.
Result<std::filesystem::path> running_executable();

// Replaces this process with the installed program (execv); returns only on failure.
// Call it after the orderly shutdown, once the event loop has ended.
Status restart_executable(const std::filesystem::path& executable, const std::vector<std::string>& argv);

// The answer of the check for the page: {"currentVersion","version","date","body","rawJson"}.
Json release_json(const UpdateRelease& release);
// One download event for the page: {"event":"Started","data":{"contentLength":n}},
// {"event":"Progress","data":{"chunkLength":n}} or {"event":"Finished"}.
Json download_event_json(const DownloadEvent& event);

}  // namespace kestrova::update
