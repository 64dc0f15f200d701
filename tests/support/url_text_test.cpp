#include <gtest/gtest.h>

#include "support/url_text.hpp"

namespace moxtrellan::support {
namespace {

TEST(UrlForLog, HidesOnlyThePasswordOfTheUserInformation) {
  struct Case {
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      {"https://user:s3cret@backend.example/api/v1/metrics", "https://user:***@backend.example/api/v1/metrics"},
      {"http://u:p:q@127.0.0.1:8080?x=1#y", "http://u:***@127.0.0.1:8080?x=1#y"},
      {"https://u:p@ss@host/", "https://u:***@host/"},
      {"user:pass@host/api", "user:***@host/api"},
      // Nothing to hide: no user information, no password, or an "@" outside the authority.
      {"https://user@host/api", "https://user@host/api"},
      {"https://user:@host/api", "https://user:@host/api"},
      {"http://host:8080/users/a:b@c", "http://host:8080/users/a:b@c"},
      {"http://host/?next=http://u:p@h", "http://host/?next=http://u:p@h"},
      {"demo", "demo"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace moxtrellan::support
