#include <gtest/gtest.h>

#include "desktop/navigation_policy.h"

namespace kestrova::platform {
namespace {

struct NavigationCase {
  std::string_view url;
  bool release;      // development flag off
  bool development;  // development flag on
};

TEST(NavigationPolicy, AllowsOnlyTheOwnPageAndTheDevelopmentServerWhenFlagged) {
  const NavigationCase cases[] = {
      // the application's page on our asset scheme, localhost, no port: query and fragment do not matter
      {"kestrova://localhost/index.html", true, true},
      {"kestrova://localhost/index.html?x=1#top", true, true},
      {"kestrova://localhost/index.html#settings", true, true},
      {"KESTROVA://LOCALHOST/index.html", true, true},
      {"kestrova://localhost/./index.html", true, true},
      {"kestrova://localhost/%69ndex.html", true, true},
      // any other page or file of our own content
      {"kestrova://localhost/", false, false},
      {"kestrova://localhost/logos/preview.html?x=1#top", false, false},
      {"kestrova://localhost/logos/logo-1-smart-lens.svg", false, false},
      {"kestrova://localhost/app.css", false, false},
      {"kestrova://localhost/index.html/", false, false},
      {"kestrova://localhost/INDEX.HTML", false, false},
      {"kestrova://localhost/../../etc/passwd", false, false},
      {"kestrova://localhost/sub/../other.html", false, false},
      // user or password refuse any URL
      {"kestrova://user@localhost/index.html", false, false},
      {"kestrova://user:secret@localhost/index.html", false, false},
      {"kestrova://:secret@localhost/index.html", false, false},
      {"http://user@127.0.0.1:1420/", false, false},
      // ports, other hosts, other schemes
      {"kestrova://localhost:1420/index.html", false, false},
      {"kestrova://localhost:0/index.html", false, false},
      {"kestrova://example.com/index.html", false, false},
      {"kestrova://localhost.evil.com/index.html", false, false},
      {"kestrova:///index.html", false, false},
      {"https://localhost/index.html", false, false},
      {"https://example.com/", false, false},
      {"http://asset.localhost/", false, false},
      {"asset://localhost/%2Ftmp%2Fx.mp4", false, false},
      {"file:///etc/passwd", false, false},
      {"about:blank", false, false},
      {"data:text/html,hi", false, false},
      {"javascript:alert(1)", false, false},
      {"not a url", false, false},
      {"", false, false},
      // the development server's origin only with the flag
      {"http://127.0.0.1:1420/", false, true},
      {"http://127.0.0.1:1420/src/main.ts?t=1", false, true},
      {"http://127.0.0.1:1421/", false, false},
      {"http://127.0.0.1/", false, false},
      {"https://127.0.0.1:1420/", false, false},
      {"http://localhost:1420/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(false, "index.html", c.url), c.release) << c.url;
    EXPECT_EQ(navigation_allowed(true, "index.html", c.url), c.development) << c.url << " (development)";
  }
}

TEST(NavigationPolicy, OwnContentIsOurSchemeAndHostOnly) {
  EXPECT_EQ(asset_url("index.html"), "kestrova://localhost/index.html");
  EXPECT_TRUE(is_own_content("kestrova://localhost/index.html"));
  EXPECT_TRUE(is_own_content("KESTROVA://LOCALHOST/index.html"));
  EXPECT_FALSE(is_own_content("http://127.0.0.1:1420/"));
  EXPECT_FALSE(is_own_content("kestrova://u@localhost/index.html"));
  EXPECT_FALSE(is_own_content("kestrova://localhost:8080/index.html"));
}

}  // namespace
}  // namespace kestrova::platform
