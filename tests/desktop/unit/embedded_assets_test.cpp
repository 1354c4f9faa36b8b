#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#include "app/app_context.h"
#include "desktop/asset_codec.h"
#include "desktop/generated_assets.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string policy_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(64, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::map<std::string, fs::path> source_files() {
  std::map<std::string, fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(KESTROVA_WEB_DIST)) {
    if (item.is_regular_file()) files["/" + fs::relative(item.path(), KESTROVA_WEB_DIST).generic_string()] = item;
  }
  return files;
}

TEST(EmbeddedAssets, EveryFileDecompressesToItsSource) {
  const EmbeddedAssetTable& table = embedded_asset_table();
  auto files = source_files();
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(table.assets.size(), files.size());
  for (const auto& [key, path] : files) {
    const EmbeddedAsset* asset = find_asset(table, key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(asset->key, key);
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_file(path)) << key;
    EXPECT_LT(asset->compressed.size(), asset->original_size + 16) << key;
  }
}

TEST(EmbeddedAssets, UnknownKeysAreNotFound) {
  const EmbeddedAssetTable& table = embedded_asset_table();
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  for (std::string_view key : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "/missing.js",
                               "//index.html", "/./index.html", "/assets", "/assets/"}) {
    EXPECT_EQ(find_asset(table, key), nullptr) << key;
  }
}

TEST(EmbeddedAssets, ContentTypesAndScriptHashes) {
  const EmbeddedAssetTable& table = embedded_asset_table();
  std::vector<std::string> expected_globals;
  for (const auto& [key, path] : source_files()) {
    const EmbeddedAsset* asset = find_asset(table, key);
    ASSERT_NE(asset, nullptr);
    if (key.ends_with(".js")) {
      EXPECT_EQ(asset->content_type, "text/javascript");
      expected_globals.push_back(policy_hash(read_file(path)));
    }
    if (key.ends_with(".html")) {
      EXPECT_EQ(asset->content_type, "text/html");
    }
  }
  std::vector<std::string> globals(table.global_script_hashes.begin(), table.global_script_hashes.end());
  EXPECT_EQ(globals, expected_globals);
}

// The built front end has exactly two scripts, the page bundle before the crop worker; the page
// loads the first, and the policy allows both by hash.
TEST(EmbeddedAssets, PolicyHashesTheTwoBuiltScripts) {
  const EmbeddedAssetTable& table = embedded_asset_table();
  std::vector<std::string> scripts;
  for (const auto& [key, path] : source_files()) {
    if (key.ends_with(".js")) scripts.push_back(key);
  }
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(std::regex_match(scripts[0], std::regex("/assets/index-[A-Z0-9]+\\.js"))) << scripts[0];
  EXPECT_TRUE(std::regex_match(scripts[1], std::regex("/assets/receipt-crop-worker-[A-Z0-9]+\\.js"))) << scripts[1];
  ASSERT_EQ(table.global_script_hashes.size(), 2u);
  auto page = decompress_asset(*find_asset(table, "/index.html"));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<script type=\"module\" src=\"" + scripts[0] + "\"></script>"), std::string::npos);
}

TEST(EmbeddedAssets, PageCarriesTheReleasePolicyInItsMetaElement) {
  auto page = decompress_asset(*find_asset(embedded_asset_table(), "/index.html"));
  ASSERT_TRUE(page);
  std::string meta = "http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kReleaseContentSecurityPolicy) + "\"";
  EXPECT_NE(page->find(meta), std::string::npos);
}

TEST(EmbeddedAssets, DamagedOrMisSizedStreamsDoNotDecompress) {
  const EmbeddedAsset* real = find_asset(embedded_asset_table(), "/index.html");
  ASSERT_NE(real, nullptr);
  std::vector<std::uint8_t> damaged(real->compressed.begin(), real->compressed.end());
  damaged.resize(damaged.size() / 2);
  EmbeddedAsset truncated = *real;
  truncated.compressed = damaged;
  EXPECT_FALSE(decompress_asset(truncated));

  EmbeddedAsset too_small = *real;
  too_small.original_size = real->original_size - 1;
  EXPECT_FALSE(decompress_asset(too_small));
  EmbeddedAsset too_large = *real;
  too_large.original_size = real->original_size + 1;
  EXPECT_FALSE(decompress_asset(too_large));
}

// The build tool on a small folder: keys, types and the hashes of inline scripts.
TEST(EmbedAssetsTool, HashesInlineScriptsAsTheBrowserSeesThem) {
  TempDir dir;
  fs::path site = dir / "site";
  const std::string inline_one = "\r\nconsole.log('一');\r\n";
  const std::string inline_two = "window.x = 2;\rwindow.y = 3;";
  write_file(site / "logos" / "preview.html",
             "<!doctype html><html><head><script src=\"/a.js\"></script>"
             "<script>" + inline_one + "</script>"
             "<scripts>not a script</scripts>"
             "<SCRIPT type=\"module\" data-src=\"y\">" + inline_two + "</SCRIPT>"
             "<script src = '/b.js' ></script></head></html>");
  write_file(site / "assets" / "b.js", "export const b = 1;\n");
  write_file(site / "assets" / "a.js", "export const a = 1;\n");
  write_file(site / "logo.svg", "<svg/>");
  fs::path output = dir / "out.cpp";

  auto run = testing::run_process({KESTROVA_EMBED_ASSETS, site.string(), output.string()}, {}, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string source = read_file(output);

  auto quoted = [](const std::string& hash) { return "\"" + hash + "\""; };
  std::string page_hash_one = policy_hash("\nconsole.log('一');\n");
  std::string page_hash_two = policy_hash("window.x = 2;\nwindow.y = 3;");
  std::regex page_hashes(R"(kPageHashes\d+\[\] = \{([^}]*)\})");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(source, match, page_hashes));
  EXPECT_EQ(match[1].str(), quoted(page_hash_one) + ", " + quoted(page_hash_two) + ", ");

  std::size_t a = source.find(quoted(policy_hash("export const a = 1;\n")));
  std::size_t b = source.find(quoted(policy_hash("export const b = 1;\n")));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b) << "global hashes follow the key order";

  for (std::string_view row : {"\"/assets/a.js\", \"text/javascript\"", "\"/assets/b.js\", \"text/javascript\"",
                               "\"/logo.svg\", \"image/svg+xml\"", "\"/logos/preview.html\", \"text/html\""}) {
    EXPECT_NE(source.find(row), std::string::npos) << row;
  }
  EXPECT_LT(source.find("\"/assets/a.js\", \"text"), source.find("\"/logos/preview.html\", \"text"));
}

TEST(EmbedAssetsTool, EmptyFolderFails) {
  TempDir dir;
  fs::create_directories(dir / "site");
  auto run = testing::run_process({KESTROVA_EMBED_ASSETS, (dir / "site").string(), (dir / "out.cpp").string()}, {}, "");
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
}

}  // namespace
}  // namespace kestrova::platform
