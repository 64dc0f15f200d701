/*
 * Checks the text forms of collector errors and health states, and the quoting helper behind the
 * debug forms. Each error kind has a display form with a readable prefix and a debug form that
 * wraps the message through debug_quote.
 */
#include <gtest/gtest.h>

#include "collector/traits.hpp"
#include "support/debug_form.hpp"

namespace moxtrellan::collector {
namespace {

// Each row pairs one error kind with its display text and its debug text, so a prefix change in
// either form fails only that row.
TEST(CollectorError, DisplayAndDebugForms) {
  struct Case {
    CollectorError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {CollectorError::init("no socket"), "Initialization error: no socket", R"(Init("no socket"))"},
      {CollectorError::collection("x"), "Collection error: x", R"(Collection("x"))"},
      {CollectorError::config("Unknown collector type: foo"), "Configuration error: Unknown collector type: foo",
       R"(Config("Unknown collector type: foo"))"},
      {CollectorError::unavailable("Collector 'docker' is not available on this system"),
       "Collector unavailable: Collector 'docker' is not available on this system",
       R"(Unavailable("Collector 'docker' is not available on this system"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(HealthStatus, Display) {
  EXPECT_EQ(HealthStatus::healthy().display(), "Healthy");
  EXPECT_EQ(HealthStatus::degraded("slow").display(), "Degraded: slow");
  EXPECT_EQ(HealthStatus::unhealthy("down").display(), "Unhealthy: down");
}

TEST(DebugForm, EscapesLikeTheStartupErrorLine) {
  using support::debug_quote;
  EXPECT_EQ(debug_quote("No such file or directory (os error 2)"), "\"No such file or directory (os error 2)\"");
  EXPECT_EQ(debug_quote("a\\b\"c\nd\re\tf"), R"("a\\b\"c\nd\re\tf")");
  EXPECT_EQ(debug_quote(std::string_view("\0\x01\x1b\x7f", 4)), R"("\0\u{1}\u{1b}\u{7f}")");
  // Printable non-ASCII UTF-8 passes through unchanged, so only control and format characters get
  // escaped.
  EXPECT_EQ(debug_quote("caf\xc3\xa9 /"), "\"caf\xc3\xa9 /\"");
  // Characters beyond ASCII that are line or format controls are escaped too, in lower-case hex,
  // even when they are valid UTF-8.
  EXPECT_EQ(debug_quote("a\xc2\x85" "b\u2028c\u202Ed"), R"("a\u{85}b\u{2028}c\u{202e}d")");
}

}  // namespace
}  // namespace moxtrellan::collector
