/*
 * Decides from a parsed URL whether it is the application's own content and whether the window may
 * go there. Both public checks run the text through parse() and compare the parts, not the raw
 * string, so letter case in scheme or host and escapes in the path do not change the answer. A URL
 * that does not parse is refused.
 */
#include "desktop/navigation_policy.h"

#include <glib.h>

#include <memory>
#include <optional>

namespace kestrova::platform {
namespace {

struct UriParts {
  std::string scheme;
  std::string host;  // ASCII form
  std::string path;  // decoded, dot segments removed
  int port = -1;
  bool has_userinfo = false;
};

// Returns nothing when GLib rejects the URL or the host has no ASCII form. A URL without a host
// leaves the host empty, and one without a port leaves -1.
std::optional<UriParts> parse(std::string_view url) {
  std::string text(url);
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error),
                                                    &g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  UriParts parts;
  parts.scheme = g_uri_get_scheme(uri.get());
  parts.port = g_uri_get_port(uri.get());
  parts.has_userinfo = g_uri_get_userinfo(uri.get()) != nullptr;
  parts.path = g_uri_get_path(uri.get());
  if (const char* host = g_uri_get_host(uri.get())) {
    std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(host), &g_free);
    if (!ascii) return std::nullopt;
    parts.host = ascii.get();
  }
  return parts;
}

// The sizes are compared first because a string_view need not end in a null byte; the size then
// bounds the comparison.
bool same_ascii_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_own_origin(const UriParts& parts) {
  return same_ascii_word(parts.scheme, kAssetScheme) && same_ascii_word(parts.host, kAssetHost) && parts.port == -1;
}

bool is_development_origin(const UriParts& parts) {
  return same_ascii_word(parts.scheme, "http") && parts.host == "127.0.0.1" && parts.port == 1420;
}

}  // namespace

std::string asset_url(std::string_view page) {
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + std::string(page);
}

bool is_own_content(std::string_view url) {
  auto parts = parse(url);
  return parts && !parts->has_userinfo && is_own_origin(*parts);
}

// Our own origin is settled first, by an exact, case-sensitive path match, so `development` cannot
// open a second embedded page.
bool navigation_allowed(bool development, std::string_view page, std::string_view url) {
  auto parts = parse(url);
  if (!parts || parts->has_userinfo) return false;
  if (is_own_origin(*parts)) return parts->path == "/" + std::string(page);
  return development && is_development_origin(*parts);
}

}  // namespace kestrova::platform
