/*
 * Fills one AppContext from constants in the code, the updater settings and the caller's asset
 * table, and answers questions from it afterwards. build_app_context parses the version before it
 * fills any field, so a bad version yields an error and no half-built context. The three const
 * methods then read the finished value: admits checks a call against the stored permissions,
 * plugin_config renders the updater part as JSON, and page_policy derives a policy for one page
 * without changing the stored one.
 */
#include "app/app_context.h"

#include <algorithm>

#include "platform/app_folders.h"
#include "app/command_table.h"
#include "app/invoke.h"
#include "update/update_settings.h"

namespace kestrova {
namespace {

constexpr std::string_view kVersion = KESTROVA_VERSION;

// A 16 x 16 teal tile with three white receipt lines.
std::array<std::uint8_t, 16 * 16 * 4> default_window_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> rgba{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Four bytes per pixel, row by row: x = 2, y = 1 gives (16 + 2) * 4 = byte 72.
      std::uint8_t* px = &rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
      // The four corner pixels get alpha 0, which rounds the tile; the line rows never reach them.
      bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      bool line = (y == 5 || y == 8 || y == 11) && x >= 4 && x <= 11;
      px[0] = line ? 0xff : 0x0f;
      px[1] = line ? 0xff : 0x76;
      px[2] = line ? 0xff : 0x6e;
      px[3] = corner ? 0x00 : 0xff;
    }
  }
  return rgba;
}

// A row added to the command table is thereby also allowed to the main window; no second list
// needs editing.
std::vector<std::string> resolved_commands() {
  std::vector<std::string> names;
  for (const CommandSpec& command : command_table()) names.emplace_back(command.name);
  for (std::string_view plugin : kPluginCommands) names.emplace_back(plugin);
  return names;
}

// Each source brings its own leading space, so the result can be inserted directly behind a
// directive, and an empty list adds nothing.
void append_sources(std::string& policy, std::span<const std::string_view> sources) {
  for (std::string_view source : sources) {
    policy += ' ';
    policy += source;
  }
}

}  // namespace

// Window and content are checked before the list, and names must match exactly, case included.
bool PermissionSet::admits(std::string_view window, bool own_content, std::string_view command) const {
  if (!own_content || window != window_label) return false;
  return std::find(allowed_commands.begin(), allowed_commands.end(), command) != allowed_commands.end();
}

Json AppContext::plugin_config() const {
  Json endpoints = Json::array();
  for (const std::string& endpoint : updater.endpoints) endpoints.push_back(endpoint);
  Json config = Json::object();
  config["updater"] = Json{{"endpoints", std::move(endpoints)},
                           {"pubkey", updater.pubkey},
                           {"windows", Json{{"installMode", updater.windows_install_mode}}}};
  return config;
}

std::string AppContext::page_policy(const EmbeddedAsset& page) const {
  constexpr std::string_view kScriptDirective = "script-src 'self'";
  std::string policy = release_policy;
  std::size_t at = policy.find(kScriptDirective);
  // Without the exact directive text the policy goes out unchanged, with no hashes; rewording the
  // script-src part of the constant would have that effect.
  if (at == std::string::npos) return policy;
  std::string sources;
  append_sources(sources, assets.global_script_hashes);
  append_sources(sources, page.page_script_hashes);
  // Inserted before the directive's semicolon: sources A and B turn "script-src 'self';" into
  // "script-src 'self' A B;".
  policy.insert(at + kScriptDirective.size(), sources);
  return policy;
}

std::expected<AppContext, std::string> build_app_context(const EmbeddedAssetTable& assets) {
  auto version = TRY(update::parse_semantic_version(kVersion));

  AppContext context;
  context.identity = AppIdentity{
      .product_name = "Kestrova",
      .version_text = std::string(kVersion),
      .version = std::move(version),
      .identifier = std::string(kAppIdentifier),
      .description = "檢單匣 - 智慧發票與收據自動拍照應用程式",
      .authors = {},
      .window_icon_rgba = default_window_icon(),
  };
  context.window = WindowSettings{
      .label = "main",
      .page = "index.html",
      .title = "檢單匣",
      .width = 1440,
      .height = 1120,
      .min_width = 1100,
      .min_height = 820,
      .resizable = true,
      .file_drop = true,
  };
  context.release_policy = std::string(kReleaseContentSecurityPolicy);
  context.development_policy = std::string(kDevelopmentContentSecurityPolicy);
  context.local_file_scope = {"$RESOURCE/test_video/*", "$APPLOCALDATA/test_video/*"};

  update::UpdaterSettings updater = update::build_updater_settings();
  context.updater.endpoints = std::move(updater.endpoints);
  context.updater.pubkey = std::move(updater.pubkey);
  context.updater.windows_install_mode = "passive";

  // This label must stay equal to the window's label above, since admits refuses every other
  // window.
  context.permissions = PermissionSet{.window_label = "main", .allowed_commands = resolved_commands()};
  // The development policy's connect-src names this same host and port, so change them together.
  context.development_server = DevelopmentServer{.scheme = "http", .host = "127.0.0.1", .port = 1420};
  context.frontend_dist = "../dist";
  context.assets = assets;
  return context;
}

}  // namespace kestrova
