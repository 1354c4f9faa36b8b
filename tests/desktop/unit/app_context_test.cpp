#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/app_context.h"
#include "app/invoke.h"
#include "desktop/context_thread.h"

namespace kestrova {
namespace {

constexpr std::string_view kHashA = "'sha256-AAAA'";
constexpr std::string_view kHashB = "'sha256-BBBB'";
constexpr std::string_view kPageHash = "'sha256-PPPP'";

const EmbeddedAssetTable& empty_table() {
  static const EmbeddedAssetTable table{};
  return table;
}

AppContext context() {
  auto built = build_app_context(empty_table());
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

TEST(AppContextPolicy, ReleasePolicyIsTheExact296Characters) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.release_policy.size(), 296u);
  EXPECT_EQ(ctx.release_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
            "media-src 'self' blob: data: asset: http://asset.localhost https://asset.localhost; connect-src ipc: "
            "http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'");
  EXPECT_EQ(ctx.development_policy.size(), 282u);
  EXPECT_EQ(ctx.development_policy.find("asset:"), std::string::npos);
  EXPECT_NE(ctx.development_policy.find("ws://127.0.0.1:1420"), std::string::npos);
}

TEST(AppContextPolicy, PagePolicyAddsGlobalThenPageHashesToScriptSources) {
  const std::string_view globals[] = {kHashA, kHashB};
  const std::string_view page_hashes[] = {kPageHash};
  EmbeddedAssetTable table{{}, globals};
  auto ctx = build_app_context(table);
  ASSERT_TRUE(ctx);
  EmbeddedAsset page{"/logos/preview.html", "text/html", {}, 0, page_hashes};
  EmbeddedAsset plain{"/index.html", "text/html", {}, 0, {}};

  std::string with_page = ctx->page_policy(page);
  EXPECT_NE(with_page.find("; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-PPPP'; style-src"),
            std::string::npos)
      << with_page;
  std::string without_page = ctx->page_policy(plain);
  EXPECT_NE(without_page.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src"), std::string::npos);
  // Nothing else changes.
  std::string restored = without_page;
  restored.erase(restored.find(" 'sha256-AAAA'"), std::string(" 'sha256-AAAA' 'sha256-BBBB'").size());
  EXPECT_EQ(restored, ctx->release_policy);
}

TEST(AppContextPermissions, ExactlyFiftyCommandsAllAdmittedFromMain) {
  AppContext ctx = context();
  const auto& names = ctx.permissions.allowed_commands;
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(distinct.size(), 50u);
  for (const std::string& name : names) {
    EXPECT_TRUE(ctx.permissions.admits("main", true, name)) << name;
    EXPECT_TRUE(is_permitted_command(name)) << name;
  }
  for (std::string_view plugin : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                                  "plugin:resources|close"}) {
    EXPECT_TRUE(distinct.contains(std::string(plugin))) << plugin;
  }
}

TEST(AppContextPermissions, RefusesOtherCommandsWindowsAndForeignContent) {
  AppContext ctx = context();
  for (std::string_view refused :
       {"plugin:updater|download_and_install", "plugin:window|close", "plugin:event|listen", "plugin:app|version",
        "plugin:webview|create_webview", "plugin:resources|drop", "plugin:opener|open_url", "plugin:dialog|open",
        "plugin:path|resolve_directory", "load_settings_v2", "", "LOAD_SETTINGS"}) {
    EXPECT_FALSE(ctx.permissions.admits("main", true, refused)) << refused;
  }
  EXPECT_FALSE(ctx.permissions.admits("other", true, "load_settings"));
  EXPECT_FALSE(ctx.permissions.admits("main", false, "load_settings"));
}

TEST(AppContextIdentity, IdentityWindowAndUpdaterSettings) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.identity.product_name, "Kestrova");
  EXPECT_EQ(ctx.identity.version_text, "0.2.1");
  EXPECT_EQ(ctx.identity.version.major, 0u);
  EXPECT_EQ(ctx.identity.version.minor, 2u);
  EXPECT_EQ(ctx.identity.version.patch, 1u);
  EXPECT_EQ(ctx.identity.identifier, "com.tallmarsh.app");
  EXPECT_EQ(ctx.identity.description, "檢單匣 - 智慧發票與收據自動拍照應用程式");
  EXPECT_TRUE(ctx.identity.authors.empty());
  EXPECT_EQ(ctx.identity.window_icon_rgba.size(), 1024u);

  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.page, "index.html");
  EXPECT_EQ(ctx.window.title, "檢單匣");
  EXPECT_EQ(ctx.window.width, 1440);
  EXPECT_EQ(ctx.window.height, 1120);
  EXPECT_EQ(ctx.window.min_width, 1100);
  EXPECT_EQ(ctx.window.min_height, 820);

  EXPECT_EQ(ctx.local_file_scope, (std::vector<std::string>{"$RESOURCE/test_video/*", "$APPLOCALDATA/test_video/*"}));
  Json config = ctx.plugin_config();
  ASSERT_TRUE(config.contains("updater"));
  EXPECT_TRUE(config["updater"]["endpoints"].is_array());
  EXPECT_TRUE(config["updater"]["pubkey"].is_string());
  EXPECT_EQ(config["updater"]["windows"]["installMode"], "passive");
}

TEST(AppContextIdentity, BuiltOnItsOwnThreadGivesTheSameContext) {
  AppContext built = platform::build_context_on_own_thread(empty_table());
  EXPECT_EQ(built.identity.version_text, "0.2.1");
  EXPECT_EQ(built.permissions.allowed_commands.size(), 50u);
}

}  // namespace
}  // namespace kestrova
