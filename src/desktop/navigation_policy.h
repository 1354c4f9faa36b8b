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

// Whether the main window may navigate to `url`: the application's own page `page` (e.g.
// "index.html") of our own content, whatever its query and fragment, and with `development`
// also the development server's origin (plain HTTP on 127.0.0.1, port 1420). Other pages of
// our content are refused: the window shows one page. A user name or password refuses any URL.
bool navigation_allowed(bool development, std::string_view page, std::string_view url);

}  // namespace kestrova::platform
