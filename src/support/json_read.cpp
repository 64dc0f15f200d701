// parse_json (declared in json_text.hpp): a strict reader of one JSON document.
//
// It is our own rather than nlohmann's parser because the values must come out
// exactly as command signatures need them ("-0" is the float -0.0, integers beyond
// u64/i64 become floats, 1e400 is an error) and because the nesting limit has to be
// enforced while reading, before a hostile document can exhaust the stack.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::support {

namespace {

constexpr int kMaxDepth = 128;

class Reader {
 public:
  Reader(std::string_view text, RepeatedKeyCheck check, std::optional<std::string>* refused)
      : text_(text), check_(check), refused_(refused) {}

  tl::expected<nlohmann::json, std::string> document() {
    nlohmann::json value;
    if (!read_value(value, 0)) {
      return tl::unexpected(std::move(error_));
    }
    skip_white_space();
    if (pos_ < text_.size()) {
      fail("trailing characters");
      return tl::unexpected(std::move(error_));
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  RepeatedKeyCheck check_;               // null: repeated keys are not noted
  std::optional<std::string>* refused_;  // where the first refused repeated key goes
  // The way to the value being read, one step per open array or object, kept only
  // while noting repeated keys. An object's step views the key of the member being read.
  std::vector<PathStep> path_;

  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }

  // Records the error with the line and column (in characters) of the current position.
  bool fail(std::string_view what) { return fail_at(what, pos_); }

  bool fail_at(std::string_view what, std::size_t at) {
    const auto before = text_.substr(0, at);
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto line_start = before.rfind('\n');
    const auto column = 1 + char_count(line_start == std::string_view::npos ? before : before.substr(line_start + 1));
    error_ = fmt::format("{} at line {} column {}", what, line, column);
    return false;
  }

  void skip_white_space() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  bool read_value(nlohmann::json& out, int depth) {
    skip_white_space();
    if (at_end()) {
      return fail("unexpected end of input while reading a value");
    }
    switch (text_[pos_]) {
      case '{':
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) {
          return false;
        }
        out = std::move(s);
        return true;
      }
      case 't':
        return read_literal("true", out, true);
      case 'f':
        return read_literal("false", out, false);
      case 'n':
        return read_literal("null", out, nullptr);
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) {
          return read_number(out);
        }
        return fail("expected a value");
    }
  }

  template <typename T>
  bool read_literal(std::string_view word, nlohmann::json& out, T value) {
    if (text_.substr(pos_, word.size()) != word) {
      return fail("expected a value");
    }
    pos_ += word.size();
    out = value;
    return true;
  }

  bool enter(int depth) {
    if (depth > kMaxDepth) {
      return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    }
    ++pos_;  // the opening bracket
    return true;
  }

  bool read_array(nlohmann::json& out, int depth) {
    if (!enter(depth)) {
      return false;
    }
    out = nlohmann::json::array();
    skip_white_space();
    if (!at_end() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    if (check_ != nullptr) path_.push_back({.key = {}, .index = 0, .in_array = true});
    while (true) {
      nlohmann::json item;
      if (check_ != nullptr) path_.back().index = out.size();
      if (!read_value(item, depth)) {
        return false;
      }
      out.push_back(std::move(item));
      skip_white_space();
      if (at_end()) {
        return fail("unexpected end of input in a list");
      }
      const char c = text_[pos_++];
      if (c == ']') {
        if (check_ != nullptr) path_.pop_back();
        return true;
      }
      if (c != ',') {
        return fail_at("expected ',' or ']'", pos_ - 1);
      }
    }
  }

  bool read_object(nlohmann::json& out, int depth) {
    if (!enter(depth)) {
      return false;
    }
    out = nlohmann::json::object();
    auto& members = out.get_ref<nlohmann::json::object_t&>();
    skip_white_space();
    if (!at_end() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    if (check_ != nullptr) path_.emplace_back();
    while (true) {
      skip_white_space();
      if (at_end()) {
        return fail("unexpected end of input in an object");
      }
      if (text_[pos_] != '"') {
        return fail("expected a string key");
      }
      std::string key;
      if (!read_string(key)) {
        return false;
      }
      skip_white_space();
      if (at_end() || text_[pos_] != ':') {
        return fail(at_end() ? "unexpected end of input in an object" : "expected ':'");
      }
      ++pos_;
      nlohmann::json member;
      if (check_ != nullptr) path_.back().key = key;
      if (!read_value(member, depth)) {
        return false;
      }
      if (check_ != nullptr && members.contains(key)) note_repeated(key);
      members.insert_or_assign(std::move(key), std::move(member));
      skip_white_space();
      if (at_end()) {
        return fail("unexpected end of input in an object");
      }
      const char c = text_[pos_++];
      if (c == '}') {
        if (check_ != nullptr) path_.pop_back();
        return true;
      }
      if (c != ',') {
        return fail_at("expected ',' or '}'", pos_ - 1);
      }
    }
  }

  // A key repeated in the object whose step is the last of path_. Once a key is refused,
  // the rest of the document is read without noting.
  void note_repeated(const std::string& key) {
    const std::span<const PathStep> path(path_.data(), path_.size() - 1);
    if (check_(path, key)) {
      *refused_ = key;
      check_ = nullptr;
    }
  }

  // Four hexadecimal digits of a \u escape, at pos_.
  bool read_hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        return fail("unexpected end of input in a \\u escape");
      }
      const char c = text_[pos_];
      std::uint32_t v = 0;
      if (c >= '0' && c <= '9') {
        v = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid hexadecimal digit in a \\u escape");
      }
      unit = unit * 16 + v;
      ++pos_;
    }
    return true;
  }

  // A \u escape (pos_ after the "u"), with its low surrogate when it is a high one.
  bool read_unicode_escape(std::string& out) {
    const std::size_t start = pos_ - 2;
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) {
      return false;
    }
    if (unit >= 0xdc00 && unit <= 0xdfff) {
      return fail_at("unpaired low surrogate in a \\u escape", start);
    }
    if (unit >= 0xd800 && unit <= 0xdbff) {
      if (text_.substr(pos_, 2) != "\\u") {
        return fail_at("unpaired high surrogate in a \\u escape", start);
      }
      pos_ += 2;
      std::uint32_t low = 0;
      if (!read_hex4(low)) {
        return false;
      }
      if (low < 0xdc00 || low > 0xdfff) {
        return fail_at("unpaired high surrogate in a \\u escape", start);
      }
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(out, unit);
    return true;
  }

  bool read_string(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      // A run of plain bytes up to the next quote, backslash or control character.
      const std::size_t run_start = pos_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) {
          break;
        }
        ++pos_;
      }
      const std::string_view run = text_.substr(run_start, pos_ - run_start);
      if (!is_valid_utf8(run)) {
        return fail_at("invalid UTF-8 in a string", run_start);
      }
      out.append(run);
      if (at_end()) {
        return fail("unexpected end of input in a string");
      }
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        return fail("control character in a string");
      }
      ++pos_;
      if (at_end()) {
        return fail("unexpected end of input in a string");
      }
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!read_unicode_escape(out)) {
            return false;
          }
          break;
        default:
          return fail_at("invalid escape in a string", pos_ - 2);
      }
    }
  }

  std::size_t skip_digits() {
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      ++pos_;
    }
    return pos_ - start;
  }

  bool read_number(nlohmann::json& out) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) {
      ++pos_;
    }
    const std::size_t int_start = pos_;
    const std::size_t int_digits = skip_digits();
    if (int_digits == 0) {
      return fail("invalid number");
    }
    if (int_digits > 1 && text_[int_start] == '0') {
      return fail_at("invalid number: leading zero", int_start);
    }
    bool is_integer = true;
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      is_integer = false;
      if (skip_digits() == 0) {
        return fail("invalid number: expected digits after the decimal point");
      }
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      is_integer = false;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (skip_digits() == 0) {
        return fail("invalid number: expected digits in the exponent");
      }
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();

    if (is_integer) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          // "-0" is the float -0.0, not the integer 0.
          out = v == 0 ? nlohmann::json(-0.0) : nlohmann::json(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out = v;
          return true;
        }
      }
    }
    double d = 0.0;
    const auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc::result_out_of_range) {
      if (overflows(token)) {
        return fail_at("number out of range", start);
      }
      d = negative ? -0.0 : 0.0;  // below the smallest subnormal
    } else if (result.ec != std::errc{} || result.ptr != last) {
      return fail_at("invalid number", start);
    }
    out = d;
    return true;
  }

  // Whether an out-of-range number token is too large (rather than too small).
  static bool overflows(std::string_view token) {
    if (token.front() == '-') {
      token.remove_prefix(1);
    }
    const std::size_t e = token.find_first_of("eE");
    const std::string_view mantissa = token.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const std::size_t int_len = point == std::string_view::npos ? mantissa.size() : point;
    // Decimal exponent of the first non-zero digit of the mantissa.
    std::int64_t p = 0;
    bool found = false;
    std::int64_t index = 0;
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
      if (mantissa[i] == '.') {
        continue;
      }
      if (mantissa[i] != '0') {
        p = static_cast<std::int64_t>(int_len) - 1 - index;
        found = true;
        break;
      }
      ++index;
    }
    if (!found) {
      return false;
    }
    if (e != std::string_view::npos) {
      std::string_view exp = token.substr(e + 1);
      const bool exp_negative = exp.front() == '-';
      if (exp.front() == '+' || exp.front() == '-') {
        exp.remove_prefix(1);
      }
      // Saturate: any exponent past a few thousand decides the matter alone.
      std::int64_t x = 0;
      for (const char c : exp) {
        x = std::min<std::int64_t>(x * 10 + (c - '0'), 1'000'000'000);
      }
      p += exp_negative ? -x : x;
    }
    return p > 0;
  }
};

}  // namespace

tl::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  try {
    return Reader(text, nullptr, nullptr).document();
  } catch (const std::exception& e) {
    // Only allocation failures can get here.
    return tl::unexpected(fmt::format("cannot read JSON: {}", e.what()));
  }
}

tl::expected<nlohmann::json, std::string> parse_json(std::string_view text, RepeatedKeyCheck check,
                                                     std::optional<std::string>& refused) {
  try {
    return Reader(text, check, &refused).document();
  } catch (const std::exception& e) {
    // Only allocation failures can get here.
    return tl::unexpected(fmt::format("cannot read JSON: {}", e.what()));
  }
}

}  // namespace moxtrellan::support
