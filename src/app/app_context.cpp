#include "app/app_context.h"

#include <algorithm>
#include <charconv>

#include "platform/app_folders.h"
#include "app/command_table.h"
#include "app/invoke.h"
#include "update/update_settings.h"

namespace kestrova {
namespace {

constexpr std::string_view kVersion = KESTROVA_VERSION;

bool is_numeric_identifier(std::string_view part) {
  if (part.empty()) return false;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return part.size() == 1 || part.front() != '0';
}

// With `numeric_without_leading_zero` (pre-release identifiers), an all-digit identifier
// may not start with "0" unless it is "0".
bool is_dot_separated_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric_without_leading_zero && digits && !is_numeric_identifier(part)) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A 16 x 16 teal tile with three white receipt lines.
std::array<std::uint8_t, 16 * 16 * 4> default_window_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> rgba{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint8_t* px = &rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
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

std::vector<std::string> resolved_commands() {
  std::vector<std::string> names;
  for (const CommandSpec& command : command_table()) names.emplace_back(command.name);
  for (std::string_view plugin : kPluginCommands) names.emplace_back(plugin);
  return names;
}

void append_sources(std::string& policy, std::span<const std::string_view> sources) {
  for (std::string_view source : sources) {
    policy += ' ';
    policy += source;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!is_dot_separated_identifiers(version.build, false)) return std::unexpected("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!is_dot_separated_identifiers(version.pre_release, true)) return std::unexpected("invalid pre-release");
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    std::string_view part = (i < 2) ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !is_numeric_identifier(part)) {
      return std::unexpected("version is not MAJOR.MINOR.PATCH: " + std::string(text));
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::unexpected("version number out of range");
    if (i < 2) core = core.substr(dot + 1);
  }
  return version;
}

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
  if (at == std::string::npos) return policy;
  std::string sources;
  append_sources(sources, assets.global_script_hashes);
  append_sources(sources, page.page_script_hashes);
  policy.insert(at + kScriptDirective.size(), sources);
  return policy;
}

std::expected<AppContext, std::string> build_app_context(const EmbeddedAssetTable& assets) {
  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected(version.error());

  AppContext context;
  context.identity = AppIdentity{
      .product_name = "Kestrova",
      .version_text = std::string(kVersion),
      .version = std::move(*version),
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

  context.permissions = PermissionSet{.window_label = "main", .allowed_commands = resolved_commands()};
  context.development_server = DevelopmentServer{.scheme = "http", .host = "127.0.0.1", .port = 1420};
  context.frontend_dist = "../dist";
  context.assets = assets;
  return context;
}

}  // namespace kestrova
