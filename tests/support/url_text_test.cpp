#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/url_text.hpp"

namespace moxtrellan::support {
namespace {

using namespace std::string_literals;

struct Case {
  std::string url;
  std::string logged;
};

void expect_logged(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
}

TEST(UrlForLog, HidesThePasswordThatCurlReads) {
  // Only the password goes; the rest stays as configured, also where curl would write it
  // otherwise (one or three slashes, the scheme's case, no path).
  expect_logged({
      {"https://user:s3cret@backend.example/api/v1/metrics", "https://user:***@backend.example/api/v1/metrics"},
      {"http:/user:s3cret@host/api", "http:/user:***@host/api"},
      {"http:///user:s3cret@host/api", "http:///user:***@host/api"},
      {"HTTPS://user:s3cret@host", "HTTPS://user:***@host"},
      {"http://u:s3:cret@127.0.0.1:8080?x=1#y", "http://u:***@127.0.0.1:8080?x=1#y"},
      {"http://user:s3%2Fc%40ret@host/api", "http://user:***@host/api"},
      {"http://user:s3;cret@host/api", "http://user:***@host/api"},
      {"http://user:s3cret@[::1]:8080/api", "http://user:***@[::1]:8080/api"},
      {"http://:s3cret@host/", "http://:***@host/"},
  });
}

TEST(UrlForLog, HidesAllOfTheUserInformationOfAUrlCurlRefuses) {
  // Everything from after the scheme (or from the start, without one) to the last "@".
  expect_logged({
      {"http://user:s3/cret@host/api", "http://***@host/api"},
      {"http://user:s3?cret@host/api", "http://***@host/api"},
      {"http://user:s3#cret@host/api", "http://***@host/api"},
      {"https://user:s3@cret@host/", "https://***@host/"},
      {"http://user:s3 cret@host/api", "http://***@host/api"},
      {"http://user:s3cret@host:99999/api", "http://***@host:99999/api"},
      // Without a scheme that curl supports followed by a slash, the text may start with the
      // user information.
      {"user:s3cret@host/api", "***@host/api"},
      {"user:/s3cret@host/api", "***@host/api"},
      {"http:user:s3cret@host/api", "***@host/api"},
      {"nosuchscheme://user:s3cret@host/", "***@host/"},
      // Login options that curl splits off (mail schemes): the user information goes whole.
      {"imap://user;AUTH=PLAIN:s3cret@host/", "imap://***@host/"},
      {"imap://user:s3cret;AUTH=PLAIN@host/", "imap://***@host/"},
      // curl reads the text only up to a NUL; the request refuses it.
      {"http://user:s3cret@host/\0@x"s, "http://***@x"},
  });
}

TEST(UrlForLog, HidesAPasswordThatAPersonReadsWhereCurlFindsNone) {
  // curl reads "user:2024/PW@host" as host "user", port 2024 and a path: a ":" in the first
  // part after what could be a user name, and an "@" after it, hide the user information
  // all the same.
  expect_logged({
      {"http://user:2024/PW@host/x", "http://***@host/x"},
      {"http://user:2023#Summer@host/x", "http://***@host/x"},
      {"http://user:8080?PW@host/x", "http://***@host/x"},
      {"http://user:/PW@host/x", "http://***@host/x"},
      {"https://user:2024/P@W@host:8443/api", "https://***@host:8443/api"},
      // Where a port and an "@" in the path make the same shape, the same goes.
      {"http://host:8080/users/a:b@c", "http://***@c"},
  });
}

TEST(UrlForLog, HidesAllOfTheUserInformationWhereAnotherAtFollowsIt) {
  // curl ends the user information at the first "@": a password holding one, with a ":" or
  // "/" after it, is cut short there, and the rest is read as host, port and path.
  expect_logged({
      {"http://user:pa@ss/PW@host/x", "http://***@host/x"},
      {"http://a:b@user:2024/PW@host/", "http://***@host/"},
      {"http://user@x:2024/PW@host/x", "http://***@host/x"},
      {"https://user:s3cret@host:8443/api?mail=a@b", "https://***@b"},
  });
}

TEST(UrlForLog, EscapesWhatALogLineMayNotHoldRaw) {
  expect_logged({
      {"http://host/x\nFORGED", R"(http://host/x\nFORGED)"},
      {"http://user:s3cret@host/\u202Eevil", R"(http://user:***@host/\u{202e}evil)"},
  });
}

TEST(HideUrlPasswords, HidesThePasswordOfEveryUrlInAText) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      // curl's own messages quote a proxy address from the environment as it was given.
      {"Unsupported proxy syntax in 'http://user:s3 cret@127.0.0.1:1'", "Unsupported proxy syntax in 'http://***@127.0.0.1:1'"},
      {"Unsupported proxy syntax in 'http://user:s3cret@proxy:99999'", "Unsupported proxy syntax in 'http://***@proxy:99999'"},
      {R"(a = "http://u:s3cret@h/x" junk)", R"(a = "http://u:***@h/x" junk)"},
      {R"(url = "http://u:s3cret@h/x junk)", R"(url = "http://***@h/x junk)"},
      {"see 'http://user:2024/PW@host/x' and 9http://u:p@h", "see 'http://***@h"},
      {"see 9http://u:p@h", "see 9http://u:***@h"},
      {"proxy 'http://user:s3\ncret@127.0.0.1:1'", "proxy 'http://***@127.0.0.1:1'"},
      {"Could not resolve proxy: proxy.invalid", "Could not resolve proxy: proxy.invalid"},
      {"'http://host/users/@me' :/ ://x", "'http://host/users/@me' :/ ://x"},
      // A blank does not end a URL (a refused password may hold one): what follows up to the
      // next quote is read with it.
      {"at http://host/users/@me for a@b", "at http://***@b"},
      // A password or a user name may hold what ends a URL (a quote, a backtick, an angle
      // bracket): where an "@" follows the URL, all from after its scheme to the last "@" goes,
      // wherever the cut stands.
      {R"(x = "http://monitor:Pa'ss-TopSecret@127.0.0.1:9/x")", R"(x = "http://***@127.0.0.1:9/x")"},
      {R"(x = 'http://u:Pa"ss@h/x')", R"(x = 'http://***@h/x')"},
      {"x = \"http://u:Pa`ss@h/x\"", "x = \"http://***@h/x\""},
      {"<http://u:Pa<ss>@h/x>", "<http://***@h/x>"},
      {R"("http://u:p@s'x@host/")", R"("http://***@host/")"},
      {R"("http://user:2024/x'y@host/")", R"("http://***@host/")"},
      {R"("http://monitor:Pa/s's@host/")", R"("http://***@host/")"},
      {R"("http://user@x:2024/p'y@host/")", R"("http://***@host/")"},
      {R"("http://us'er:p@host/")", R"("http://***@host/")"},
      // So does a URL that holds no secret, followed by an "@" (an e-mail address in a
      // comment), and one that ends right after its slashes.
      {R"(backend_url = "https://backend.example.com/api/v1/metrics"  # ask ops@example.com)",
       R"(backend_url = "https://***@example.com)"},
      {R"(a = "http://u:s3cret@h/x" junk, b = "https://v:t0ken@k/")", R"(a = "http://***@k/")"},
      {"'http://host/users/@me' :/ ://x@y", "'http://***@y"},
      {R"(x = "https://" a@b)", R"(x = "https://***@b)"},
      {"'http://backend.example.com:8443/x' and a@b", "'http://***@b"},
      // A URL that no "@" follows is read alone.
      {"'http://backend.example.com:8443/x' and more", "'http://backend.example.com:8443/x' and more"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_url_passwords(c.text), c.shown) << c.text;
}

TEST(UrlsIn, PlacesEachUrlItsSchemeEndAndItsEnd) {
  // The text after the scheme and its slashes starts at the URL's own start for a scheme curl
  // does not support; a URL ends at a quote or an angle bracket.
  const std::string text = R"(see "http://u:p@h/x", nosuch://v:w@k <https:///z>)";
  const auto urls = urls_in(text);
  ASSERT_EQ(urls.size(), 3u);
  const auto at = [&](std::string_view part) { return text.find(part); };
  EXPECT_EQ(urls[0].begin, at("http:"));
  EXPECT_EQ(urls[0].after_scheme, at("u:p"));
  EXPECT_EQ(urls[0].end, at("\","));
  EXPECT_EQ(urls[1].begin, at("nosuch"));
  EXPECT_EQ(urls[1].after_scheme, at("nosuch"));
  EXPECT_EQ(urls[1].end, at("<"));
  EXPECT_EQ(urls[2].after_scheme, at("z>"));
  EXPECT_EQ(urls[2].end, at(">"));
}

TEST(UrlHiddenPart, SaysWhichBytesAreHidden) {
  const auto part = url_hidden_part("http://user:s3cret@host/");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->begin, 12u);
  EXPECT_EQ(part->end, 18u);
  EXPECT_FALSE(url_hidden_part("http://host/users/@me/x"));
}

TEST(UrlForLog, KeepsAUrlWithoutPassword) {
  expect_logged({
      {"https://user@host/api", "https://user@host/api"},
      {"https://user:@host/api", "https://user:@host/api"},
      {"http://host/users/@me/x", "http://host/users/@me/x"},
      {"http://host/?next=http://u:p@h", "http://host/?next=http://u:p@h"},
      {"http://[::1]:8080/api", "http://[::1]:8080/api"},
      {"http://host:99999/api", "http://host:99999/api"},
      // A host with a port and an "@" later: no user name stands before the ":".
      {"https://backend.example.com:8443/api/v1/metrics?owner=ops@example.com",
       "https://backend.example.com:8443/api/v1/metrics?owner=ops@example.com"},
      {"http://127.0.0.1:8080/a@b/api/v1/metrics", "http://127.0.0.1:8080/a@b/api/v1/metrics"},
      {"http://[::1]/x?a=b@c", "http://[::1]/x?a=b@c"},
      {"http://[::1]:8080/x@y", "http://[::1]:8080/x@y"},
      {"http://LocalHost:8080/a@b", "http://LocalHost:8080/a@b"},
      {"demo", "demo"},
      {"", ""},
  });
}

}  // namespace
}  // namespace moxtrellan::support
