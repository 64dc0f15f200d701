#include "support/filters.hpp"

#include <gtest/gtest.h>

namespace moxtrellan {
namespace {

struct PatternCase {
  const char* text;
  const char* pattern;
  bool expected;
};

TEST(MatchesPattern, Table) {
  const PatternCase cases[] = {
      {"eth0", "eth0", true},                               // no star: equality
      {"eth0", "ETH0", false},                              // case-sensitive
      {"", "", true},                                       //
      {"eth0", "", false},                                  //
      {"veth1a2b", "veth*", true},                          // prefix, empty suffix
      {"docker0", "docker*", true},                         //
      {"mydocker0", "docker*", false},                      // one star anchors the prefix
      {"/snap/core/123", "/snap/*", true},                  //
      {"/boot/efi", "*efi", true},                          // empty prefix, suffix
      {"", "*", true},                                      // both pieces empty
      {"anything", "**", true},                             // three empty pieces
      {"abc", "ab*bc", true},                               // prefix and suffix overlap
      {"a", "a*a", true},                                   //
      {"/var/lib/docker/overlay2/x/merged", "*docker*", true},
      {"xaybzcw", "a*b*c", true},                           // not anchored at either end
      {"cba", "a*b*c", false},                              // out of order
      {"abab", "ab*ab*", true},                             // sought after the first occurrence
      {"ab", "ab*ab*", false},
      {"a?c", "a?c", true},                                 // "?" is an ordinary character
      {"abc", "a?c", false},
      {"/boot", "/boot*", true},
      {"/boot/efi", "/boot*", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_pattern(c.text, c.pattern), c.expected)
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
  }
}

TEST(MatchesPattern, AnyOfList) {
  EXPECT_TRUE(matches_any_pattern("lo", {"eth*", "lo"}));
  EXPECT_FALSE(matches_any_pattern("lo", {"eth*", "l"}));
  EXPECT_FALSE(matches_any_pattern("lo", {}));
}

}  // namespace
}  // namespace moxtrellan
