/*
 * Tests the JSON text helpers: number layout by format_f64, string escaping with invalid UTF-8
 * replaced by U+FFFD, the compact and indented writers, the canonical form, and parse_json with
 * its number kinds, repeated-key checks and error messages. Several tests write a value, read it
 * back with parse_json and compare again, so the writer and reader are checked against each other.
 * Two tests also draw their cases from shared vector files through testkit::read_vector.
 */
#include "support/json_text.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "testkit/paths.hpp"

namespace moxtrellan::support {
namespace {

using nlohmann::json;

// ---- number form ----------------------------------------------------------

TEST(JsonNumberForm, LaysOutFloatsByTheDecimalExponent) {
  // Each case pairs a double with its exact expected text. Plain layout holds for decimal
  // exponents -5 through 15, and exponent form is used outside them. So 1.5e-5 becomes "0.000015",
  // but -1.5e-7 becomes "-1.5e-7". 9.5e15 stays plain, while 1e16 becomes "1e+16". An integral
  // plain value keeps a trailing ".0".
  struct Case {
    double value;
    const char* text;
  };
  // Digits are the shortest that read back to the same double. So 0.1 + 0.2 needs 17 digits, and
  // 0.52f widened to double prints its double digits, not "0.52". Positive exponents carry '+' and
  // negative ones carry only '-'.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {-12.34, "-12.34"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},     // p = -5: plain
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},        // p = -6: exponent form
      {-1.5e-7, "-1.5e-7"},
      {1e15, "1000000000000000.0"},  // p = 15: plain
      {9.5e15, "9500000000000000.0"},
      {1e16, "1e+16"},               // p = 16: exponent form
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {1e20, "1e+20"},
      {123456789012345.6, "123456789012345.6"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {static_cast<double>(0.52f), "0.5199999809265137"},
  };
  for (const auto& c : cases) {
    // The trace names the expected text, so a failure shows which case broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f64(c.value), c.text);
  }
}

TEST(JsonNumberForm, MatchesTheSharedFloatVectors) {
  // Each vector case has a "float_bits" string, converted with std::strtod, and the "text"
  // format_f64 must produce.
  const json vectors = testkit::read_vector("json-floats.json");
  const json& cases = vectors["cases"];
  // Requiring more than ten cases keeps an empty or cut-short vector file from passing with no
  // checks.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    const auto bits = c["float_bits"].get<std::string>();
    SCOPED_TRACE(bits);
    const double value = std::strtod(bits.c_str(), nullptr);
    const auto expected = c["text"].get<std::string>();
    EXPECT_EQ(format_f64(value), expected);
    // The same text inside a document, and read back to the same float.
    EXPECT_EQ(to_compact(json::array({value})), "[" + expected + "]");
    const auto back = parse_json(expected);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_TRUE(back->is_number_float());
    // The sign is compared on its own because -0.0 == 0.0, so the equality below would miss a lost
    // sign.
    EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(value));
    EXPECT_EQ(back->get<double>(), value);
  }
}

TEST(JsonNumberForm, IntegersAndNonFiniteValues) {
  // The extreme 64-bit integers print exactly, with no float conversion.
  EXPECT_EQ(to_compact(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_compact(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_compact(json(0)), "0");
  // Non-finite values have no JSON form: NaN and both infinities become null in format_f64, in the
  // compact and indented writers, and in the canonical form.
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  const json doc = {{"inf", std::numeric_limits<double>::infinity()},
                    {"nan", std::numeric_limits<double>::quiet_NaN()},
                    {"ninf", -std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_compact(doc), R"({"inf":null,"nan":null,"ninf":null})");
  EXPECT_EQ(to_pretty(doc), "{\n  \"inf\": null,\n  \"nan\": null,\n  \"ninf\": null\n}");
  EXPECT_EQ(canonical_json(doc), R"({"inf":null,"nan":null,"ninf":null})");
}

// ---- strings --------------------------------------------------------------

TEST(JsonStringEscaping, EscapesAsTheMetricsDocumentRequires) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // invalid UTF-8: each bad sequence becomes U+FFFD
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
      {"\xc0\xaf\n", "\"\xef\xbf\xbd\xef\xbf\xbd\\n\""},                // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The "<" prefix checks that append_json_string appends to the string instead of replacing it.
    std::string out = "<";
    append_json_string(out, c.text);
    EXPECT_EQ(out, std::string("<") + c.expected);
    // Keys follow the same rules, and the output always reads back.
    const std::string doc = to_compact(json{{c.text, c.text}});
    EXPECT_EQ(doc, std::string("{") + c.expected + ":" + c.expected + "}");
    // The escaped output parses even though the reader refuses raw invalid UTF-8, because the bad
    // bytes were replaced.
    EXPECT_TRUE(parse_json(doc).has_value()) << doc;
  }
}

// ---- compact and indented forms -------------------------------------------

TEST(JsonWriters, CompactAndIndentedLayout) {
  // The keys are given out of order; both writers emit them sorted (a, b, c, d), nested objects
  // included.
  const json value = json::parse(R"({"b":[1,2.5,"x",[],{}],"a":{"z":null,"y":true},"c":-3,"d":{}})");
  EXPECT_EQ(to_compact(value), R"({"a":{"y":true,"z":null},"b":[1,2.5,"x",[],{}],"c":-3,"d":{}})");
  // The indented form uses two spaces per level and ": " after keys, and keeps empty containers
  // inline as "{}" and "[]".
  EXPECT_EQ(to_pretty(value),
            "{\n"
            "  \"a\": {\n"
            "    \"y\": true,\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"x\",\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": -3,\n"
            "  \"d\": {}\n"
            "}");
  EXPECT_EQ(to_pretty(json::object()), "{}");
  EXPECT_EQ(to_pretty(json::array()), "[]");
  EXPECT_EQ(to_pretty(json(100.0)), "100.0");
  EXPECT_EQ(to_pretty(json{{"k\n", "v\t"}}), "{\n  \"k\\n\": \"v\\t\"\n}");

  // append_compact also appends after the existing text.
  std::string out = "prefix:";
  append_compact(out, json::array({json(nullptr), false, 1e20}));
  EXPECT_EQ(out, "prefix:[null,false,1e+20]");
}

// ---- canonical form --------------------------------------------------------

TEST(CanonicalJson, FollowsTheSigningRules) {
  struct Case {
    const char* payload;
    const char* canonical;
  };
  // Keys sort by bytes: "B" comes before "a", "a" before "aa", and the UTF-8 bytes of é come last.
  // Whitespace is dropped. Numbers follow format_f64, so "1E2" becomes "100.0" and "2.50" becomes
  // "2.5", while the integer "100" stays. "-0" reads as a float, so it becomes "-0.0". String
  // values escape the quote and backslash, but keep a newline and non-ASCII as raw bytes.
  const Case cases[] = {
      {R"({"b":[1,2.50,"x\"y"],"a":null})", R"({"a":null,"b":[1,2.5,"x\"y"]})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"null", "null"},
      {"1E2", "100.0"},
      {"100", "100"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {R"({"k":"a\\b"})", R"({"k":"a\\b"})"},
      {R"({"a\"b":1})", R"({"a"b":1})"},
      {R"({"a\\b":1})", R"({"a\b":1})"},
      {R"("line\nbreak")", "\"line\nbreak\""},
      {R"("\/ and \u00fc")", "\"/ and \xc3\xbc\""},
      {R"({"B":1,"a":2,"aa":3,"b":4,"\u00e9":5})", "{\"B\":1,\"a\":2,\"aa\":3,\"b\":4,\"\xc3\xa9\":5}"},
      {" [ 1 , { \"x\" : [ ] } ] ", R"([1,{"x":[]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto value = parse_json(c.payload);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(canonical_json(*value), c.canonical);
  }
}

TEST(CanonicalJson, MatchesTheSharedVectors) {
  // Each vector case gives "payload_json" to parse and the "canonical" text expected from it.
  const json vectors = testkit::read_vector("canonical-json.json");
  const json& cases = vectors["cases"];
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    const auto payload = c["payload_json"].get<std::string>();
    SCOPED_TRACE(payload);
    const auto value = parse_json(payload);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(canonical_json(*value), c["canonical"].get<std::string>());
  }
}

// ---- reading --------------------------------------------------------------

std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Non-negative integers read as unsigned and negative ones as signed. "-0" reads as a float, since
// no integer keeps the sign. Integers past the uint64 or int64 range become floats, and any
// fraction or exponent makes a float even when the value is integral.
TEST(ParseJson, KeepsTheNumberKinds) {
  const auto v = parse_json(
      R"([0, -0, 7, -7, 18446744073709551615, 18446744073709551616, -9223372036854775808,
          -9223372036854775809, 1E2, 1.0, 2.50, 1e-400, -1e-400, 5e-324])");
  ASSERT_TRUE(v.has_value()) << v.error();
  const json& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_float());
  EXPECT_TRUE(std::signbit(a[1].get<double>()));
  EXPECT_TRUE(a[2].is_number_unsigned());
  EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
  EXPECT_EQ(a[4].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_EQ(a[5].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(a[6].is_number_integer());
  EXPECT_EQ(a[6].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(a[8].is_number_float());
  EXPECT_EQ(a[8].get<double>(), 100.0);
  EXPECT_TRUE(a[9].is_number_float());
  EXPECT_EQ(a[10].get<double>(), 2.5);
  // Below the smallest subnormal: a signed zero, not an error.
  EXPECT_EQ(format_f64(a[11].get<double>()), "0.0");
  EXPECT_EQ(format_f64(a[12].get<double>()), "-0.0");
  EXPECT_EQ(a[13].get<double>(), 5e-324);
  // 18446744073709551616 has decimal exponent 19, past 15, so it is written in exponent form as
  // 1.8446744073709552e+19.
  EXPECT_EQ(to_compact(a),
            "[0,-0.0,7,-7,18446744073709551615,1.8446744073709552e+19,-9223372036854775808,"
            "-9.223372036854776e+18,100.0,1.0,2.5,0.0,-0.0,5e-324]");
}

TEST(ParseJson, ReadsStringsAndObjects) {
  const auto v = parse_json(R"({"s":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00","k":1,"k":2,"u":"\u0000"})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["s"], "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)["k"], 2);  // the last of a repeated key
  EXPECT_EQ((*v)["u"].get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ(parse_json(" \t\r\n true \n").value(), json(true));
  // A depth of exactly 128 is still accepted; 128 empty nested arrays dump to 256 characters.
  EXPECT_EQ(parse_json(nested_arrays(128)).value().dump().size(), 256u);
}

// Checks of repeated keys, each refusing the keys of one place.
bool anywhere(std::span<const PathStep>, std::string_view) { return true; }
// An empty path means the keys belong to the root object.
bool at_root(std::span<const PathStep> path, std::string_view) { return path.empty(); }
// Matches only when the path's second step is an array index of 1 under member "l", that is, the
// second element of array l.
bool in_second_element_of_l(std::span<const PathStep> path, std::string_view) {
  return path.size() == 2 && path[0].is_member("l") && path[1].in_array && path[1].index == 1;
}
// Matches the same place when l is an object with a member named "1". The cases below use this to
// show that an array index never matches a member step.
bool in_member_one_of_l(std::span<const PathStep> path, std::string_view) {
  return path.size() == 2 && path[0].is_member("l") && path[1].is_member("1");
}
// Refuses by key name alone, at any depth.
bool named_k(std::span<const PathStep>, std::string_view key) { return key == "k"; }

// A check does not fail the read. refused receives the first repeated key the check accepts, in
// document order, and stays empty when there is none. With at_root, the nested object's repeat is
// ignored because its path is non-empty, and the later root repeat is caught once the path has
// returned to the root. Keys are compared only within one object, so equal keys in sibling objects
// are no repeat.
TEST(ParseJson, ReportsTheFirstRepeatedKeyTheCallerRefuses) {
  const std::string doc = R"({"a":1,"a":2,"l":[{"x":0},{"x":1,"y":2,"x":3}],"o":{"k":{},"k":[]}})";
  struct Case {
    std::string text;
    RepeatedKeyCheck check;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {doc, anywhere, "a"},  // document order
      {doc, in_second_element_of_l, "x"},
      {doc, named_k, "k"},
      {R"({"l":[{"x":1,"x":2}]})", in_member_one_of_l, std::nullopt},  // an index is no member key
      {R"({"l":{"1":{"x":1,"x":2}}})", in_member_one_of_l, "x"},
      {R"({"l":{"1":{"x":1,"x":2}}})", in_second_element_of_l, std::nullopt},
      {R"({"o":{"a":1,"a":2},"a":1,"a":2})", at_root, "a"},  // after the nested object has closed
      {R"([{"a":1},{"a":2}])", anywhere, std::nullopt},  // equal keys in different objects
  };
  for (const auto& c : cases) {
    std::optional<std::string> refused;
    const auto value = parse_json(c.text, c.check, refused);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(refused, c.refused) << c.text;
  }
  std::optional<std::string> refused;
  const auto value = parse_json(doc, named_k, refused);
  EXPECT_EQ((*value)["a"], 2) << "the last value is kept";
  EXPECT_EQ((*value)["l"][1]["x"], 3);
  EXPECT_EQ((*value)["o"]["k"], json::array());
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2} x)", anywhere, refused)) << "a syntax error still fails the read";
}

// Every failure must yield a message containing the given fragment, with no newline, so it fits on
// one line. Columns count characters, not bytes: in ["é€"] x, the x is at column 8, though byte
// 11. An object counts as a nesting level, so one object around 128 arrays is too deep. 100000 '{'
// fail at the first missing key, before the depth is reached. 1e400 and values that round past the
// double maximum are refused, unlike 1e-400, which reads as zero.
TEST(ParseJson, RefusesBadDocuments) {
  struct Case {
    std::string text;
    const char* message_part;
  };
  const Case cases[] = {
      {"", "end of input"},
      {"   ", "end of input"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n]", "trailing characters at line 2 column 1"},
      {"[\"\xC3\xA9\xE2\x82\xAC\"] x", "trailing characters at line 1 column 8"},
      {"\"\xE2\x82\xAC\"\n \xC3\xA9", "trailing characters at line 2 column 2"},
      {"1 2", "trailing characters"},
      {"1e400", "out of range"},
      {"-1e400", "out of range"},
      {"[1.7976931348623159e308]", "out of range"},
      {"123456789e99999999999999999999", "out of range"},
      {nested_arrays(129), "nesting deeper than 128"},
      {std::string(100000, '['), "nesting deeper than 128"},
      {std::string(100000, '{'), "expected a string key"},
      {"{\"a\":" + nested_arrays(128) + "}", "nesting deeper than 128"},
      {"[01]", "leading zero"},
      {"-", "invalid number"},
      {"1.", "decimal point"},
      {"1e", "exponent"},
      {"+1", "expected a value"},
      {".5", "expected a value"},
      {"NaN", "expected a value"},
      {"Infinity", "expected a value"},
      {"tru", "expected a value"},
      {"[1,]", "expected a value"},
      {"[1 2]", "expected ',' or ']'"},
      {"{\"a\" 1}", "expected ':'"},
      {"{\"a\":1,}", "expected a string key"},
      {"{'a':1}", "expected a string key"},
      {"{\"a\":1", "end of input"},
      {"\"abc", "end of input in a string"},
      {"\"a\nb\"", "control character"},
      {"\"\\x\"", "invalid escape"},
      {"\"\\u12\"", "hexadecimal digit"},
      {"\"\\u12", "end of input in a \\u escape"},
      {"\"\\ud800\"", "unpaired high surrogate"},
      {"\"\\ud800\\u0041\"", "unpaired high surrogate"},
      {"\"\\udc00\"", "unpaired low surrogate"},
      {"\"\xff\"", "invalid UTF-8"},
      {"\"\xc3\"", "invalid UTF-8"},
      {"{\"\xed\xa0\x80\":1}", "invalid UTF-8"},
      {"\xef\xbb\xbf{}", "expected a value"},  // no byte order mark
  };
  for (const auto& c : cases) {
    // Only the first 60 characters are traced, so the 100000-character inputs stay readable.
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto v = parse_json(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().find(c.message_part), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find('\n'), std::string::npos);
  }
}

TEST(ParseJson, WrittenDocumentsReadBackUnchanged) {
  const json value = json::parse(
      R"({"a":[1,-2,3.25,-0.0,1e-7,1e+300,18446744073709551615,-9223372036854775808],"b":{"c":"x\u0001y","d":null,"e":false},"":[]})");
  // Both layouts must read back to the same compact text. The value holds -0.0, the 64-bit
  // extremes, a control character and an empty key.
  for (const std::string& text : {to_compact(value), to_pretty(value)}) {
    const auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(to_compact(*back), to_compact(value));
  }
}

}  // namespace
}  // namespace moxtrellan::support
