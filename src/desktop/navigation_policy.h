#pragma once
// Where the main window may navigate, and which URLs count as the application's own content.

#include <string>
#include <string_view>

namespace kestrova::platform {

// The embedded front end is served as kestrova://localhost/<key>.
inline constexpr std::string_view kAssetScheme = "kestrova";
inline constexpr std::string_view kAssetHost = "localhost";
// Local files in the test-video scope are served as http://asset.localhost/<encoded path>.
inline constexpr std::string_view kLocalFileScheme = "http";
inline constexpr std::string_view kLocalFileHost = "asset.localhost";

// The URL of an embedded page, e.g. "index.html" -> "kestrova://localhost/index.html".
std::string asset_url(std::string_view page);

// True for a URL of our asset scheme on host "localhost", without port, user or password.
bool is_own_content(std::string_view url);

// Whether the main window may navigate to `url`: our own content, and with `development`
// also the development server's origin (plain HTTP on 127.0.0.1, port 1420). A user name or
// password refuses any URL. Path, query and fragment are never looked at.
bool navigation_allowed(bool development, std::string_view url);

}  // namespace kestrova::platform
