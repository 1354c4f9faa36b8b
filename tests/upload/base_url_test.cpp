/*
 * Checks parse_upload_base_url with two tables: inputs that must parse, each with the exact text
 * it becomes, and inputs that must be refused, all with one and the same error. The expected forms
 * are those of a browser-style URL parser, narrowed to HTTPS without credentials, query or
 * fragment. gtest runs the matching test body once for each row.
 */
#include <gtest/gtest.h>

#include "upload/base_url.h"

namespace kestrova::upload {
namespace {

struct Accepted {
  const char* input;
  const char* normalised;
};

class BaseUrlAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(BaseUrlAccepted, NormalisesTheUrl) {
  auto parsed = parse_upload_base_url(GetParam().input);
  // The generated case names carry just an index, so the message has to show the input.
  ASSERT_TRUE(parsed) << GetParam().input;
  EXPECT_EQ(parsed->text(), GetParam().normalised);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseUrlAccepted,
    ::testing::Values(
        Accepted{"https://example.com", "https://example.com/"},
        Accepted{"  https://example.com/api \n", "https://example.com/api"},
        // Full-width spaces are white space too.
        Accepted{"\xE3\x80\x80https://example.com/\xE3\x80\x80", "https://example.com/"},
        Accepted{"HTTPS://Example.COM/Path", "https://example.com/Path"},
        Accepted{"https://example.com:443/a", "https://example.com/a"},
        Accepted{"https://example.com:0443/a", "https://example.com/a"},
        Accepted{"https://example.com:8443", "https://example.com:8443/"},
        Accepted{"https://example.com:/x", "https://example.com/x"},
        Accepted{"https://example.com/a/./b/../c", "https://example.com/a/c"},
        Accepted{"https://example.com/a/%2E%2e/b/.", "https://example.com/b/"},
        Accepted{"https://example.com/..", "https://example.com/"},
        Accepted{"https://example.com\\a\\b", "https://example.com/a/b"},
        Accepted{"https:example.com", "https://example.com/"},
        Accepted{"https:///example.com", "https://example.com/"},
        Accepted{"https://exa\tmple.com/x", "https://example.com/x"},
        Accepted{"https://example.com/a b\"<>`{}", "https://example.com/a%20b%22%3C%3E%60%7B%7D"},
        Accepted{"https://example.com/%41%zz", "https://example.com/%41%zz"},
        Accepted{"https://example.com/\xE7\xA5\xA8", "https://example.com/%E7%A5%A8"},
        Accepted{"https://ex%41mple.com", "https://example.com/"},
        Accepted{"https://@example.com", "https://example.com/"},
        Accepted{"https://:@example.com", "https://example.com/"},
        Accepted{"https://\xE7\xA5\xA8.tw/", "https://xn--mjz.tw/"},
        Accepted{"https://\xE7\xA5\xA8\xE3\x80\x82TW", "https://xn--mjz.tw/"},
        Accepted{"https://B\xC3\xBC""cher.example", "https://xn--bcher-kva.example/"},
        Accepted{"https://127.0.0.1:8443/", "https://127.0.0.1:8443/"},
        Accepted{"https://0x7f.1/", "https://127.0.0.1/"},
        Accepted{"https://2130706433", "https://127.0.0.1/"},
        Accepted{"https://192.168.010.1./", "https://192.168.8.1/"},
        Accepted{"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
        Accepted{"https://[2001:DB8:0:0:1:0:0:1]:8443/", "https://[2001:db8::1:0:0:1]:8443/"},
        Accepted{"https://[1:0:0:2::3:0]", "https://[1::2:0:0:3:0]/"}));

class BaseUrlRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(BaseUrlRefused, FailsWithTheBaseUrlMessage) {
  auto parsed = parse_upload_base_url(GetParam());
  // The streamed text is evaluated when the assertion fails, that is when a value exists, so
  // text() is never called on an error.
  ASSERT_FALSE(parsed) << GetParam() << " -> " << parsed->text();
  EXPECT_EQ(parsed.error(), CommandError("INVALID_ARGUMENT", "上傳網址須為 HTTPS，且不可包含帳密、查詢或片段"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseUrlRefused,
                         ::testing::Values("", "   ", "http://example.com", "ftp://example.com", "example.com",
                                           "//example.com", "https://", "https:///", "https://:443",
                                           "https://example.com/?", "https://example.com/?a=1",
                                           "https://example.com/#", "https://example.com/a#top",
                                           "https://user@example.com", "https://user:pw@example.com",
                                           "https://:pw@example.com", "https://a@b@example.com",
                                           "https://example.com:65536", "https://example.com:8a",
                                           "https://exa mple.com", "https://exa%20mple.com", "https://exa<mple.com",
                                           "https://example.com%2F", "https://[::1", "https://[::g]",
                                           "https://1.2.3.256", "https://1.2.3.4.5", "https://0x100000000",
                                           "https://1.2.3.09", "https://\xFF\xFE.com", "https://ex%00ample.com"));

}  // namespace
}  // namespace kestrova::upload
