#pragma once
// The application context built into the program: identity, the one window, the page
// policies, the local-file scope, the updater settings, the commands the page may call
// and the embedded front-end files. Built once before any window exists; never changed.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_assets.h"
#include "core/json.h"
#include "update/version.h"

namespace kestrova {

// Policy of pages served from the embedded files.
inline constexpr std::string_view kReleaseContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "media-src 'self' blob: data: asset: http://asset.localhost https://asset.localhost; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-src 'none'; "
    "form-action 'none'";

// Policy of pages served by the development server.
inline constexpr std::string_view kDevelopmentContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; connect-src ipc: http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420 "
    "ws:; object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'";

struct AppIdentity {
  std::string product_name;
  std::string version_text;
  update::SemanticVersion version;
  std::string identifier;  // also names the application-data folders
  std::string description;
  std::vector<std::string> authors;
  std::array<std::uint8_t, 16 * 16 * 4> window_icon_rgba;  // 16 x 16, RGBA rows
};

struct WindowSettings {
  std::string label;
  std::string page;  // key of the embedded page without its leading "/"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool file_drop = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

// The resolved permissions of one window: the command names it may call, for its own
// content only. Nothing is explicitly denied.
struct PermissionSet {
  std::string window_label;
  std::vector<std::string> allowed_commands;

  bool admits(std::string_view window, bool own_content, std::string_view command) const;
};

struct DevelopmentServer {
  std::string scheme;  // "http"
  std::string host;    // loopback address
  int port = 0;
};

struct AppContext {
  AppIdentity identity;
  WindowSettings window;
  std::string release_policy;
  std::string development_policy;
  // Path patterns served by the local-file protocol; "$RESOURCE" and "$APPLOCALDATA"
  // stand for the resource folder and the local application-data folder.
  std::vector<std::string> local_file_scope;
  UpdaterSettings updater;
  PermissionSet permissions;
  DevelopmentServer development_server;
  std::string frontend_dist;
  EmbeddedAssetTable assets;

  // {"updater": {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "..."}}}
  Json plugin_config() const;
  // The release policy with the global script hashes and those of `page` added to
  // its script sources.
  std::string page_policy(const EmbeddedAsset& page) const;
};

// Builds the context over the embedded-file table. Fails only when a built-in value does
// not parse; the caller ends the process then.
std::expected<AppContext, std::string> build_app_context(const EmbeddedAssetTable& assets);

}  // namespace kestrova
