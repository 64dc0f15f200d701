/*
 * Writes nlohmann::json values as text in three forms (indented, compact and canonical) and finds
 * object keys that the canonical form cannot write unambiguously. Every form hands non-container
 * values other than strings to one scalar writer, so those values come out the same in each. The
 * compact and canonical forms share one recursive walker, which takes a style type that decides
 * how keys and strings are written. Floats go through std::to_chars in scientific form and are
 * then laid out again from their digit string and decimal exponent. The writers append to the
 * caller's string, and the to_* functions wrap them around a fresh one.
 */
#include "support/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "support/utf8.hpp"

namespace moxtrellan::support {

namespace {

template <typename Int>
void append_integer(std::string& out, Int value) {
  // 24 chars hold any i64 or u64: at most 20 digits plus a sign.
  std::array<char, 24> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), result.ptr);
}

// Lays out a finite double in the number form described in the header.
void append_finite_f64(std::string& out, double value) {
  if (value == 0.0) {
    // Zero is caught first because the layout below needs a leading nonzero digit, and the sign
    // test keeps negative zero apart from zero.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-1.2345e+20", "1e-06".
  std::array<char, 32> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));

  const std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // The sign is moved to the output at once, so `digits` holds nothing but digits.
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(mantissa.size());
  for (const char c : mantissa) {
    if (c != '.') {
      digits += c;
    }
  }
  int p = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars refuses a leading '+', so it is skipped. "1e-06" gives p = -6 and "1.2345e+20"
  // gives p = 20.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), p);

  const int n = static_cast<int>(digits.size());
  // Exponent form, e.g. digits "15", p = -7 gives "1.5e-7". append_integer writes no zero padding,
  // so "e-06" becomes "e-6".
  if (p < -5 || p > 15) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += p < 0 ? "e-" : "e+";
    append_integer(out, p < 0 ? -p : p);
  } else if (p >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(p - n + 1), '0');
    out += ".0";
  } else if (p < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-p - 1), '0');
    out += digits;
  } else {
    // The point falls inside the digits. Digits "1234", p = 1 splits after two, giving "12.34".
    const auto point = static_cast<std::size_t>(p + 1);
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point);
  }
}

void append_f64(std::string& out, double value) {
  if (std::isfinite(value)) {
    append_finite_f64(out, value);
  } else {
    out += "null";
  }
}

// Escapes valid UTF-8 text (without the quotes).
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // `run` is where the stretch not yet copied begins, so plain bytes are copied in blocks rather
  // than one at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of 0x20 and above pass unchanged, 0x7f and every UTF-8 lead or continuation byte among
    // them.
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
    }
  }
  out.append(text, run);
}

void append_scalar(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      append_f64(out, value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary: {
      // Not produced by our readers; kept as the list of its bytes.
      out += '[';
      bool first = true;
      for (const auto byte : value.get_binary()) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_integer(out, static_cast<unsigned>(byte));
      }
      out += ']';
      break;
    }
    // Null and discarded values are both written as null.
    default:  // null, discarded
      out += "null";
  }
}

// `indent` is the column of this value's own closing bracket. Members go two blanks further in and
// recurse with that deeper column.
void append_pretty(std::string& out, const nlohmann::json& value, std::size_t indent) {
  const bool is_object = value.is_object();
  if (!is_object && !value.is_array()) {
    append_scalar(out, value);
    return;
  }
  // Empty containers stay on one line. Otherwise the bracket would be followed by a blank line.
  if (value.empty()) {
    out += is_object ? "{}" : "[]";
    return;
  }
  out += is_object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    out += first ? "\n" : ",\n";
    first = false;
    out.append(indent + 2, ' ');
    if (is_object) {
      append_json_string(out, it.key());
      out += ": ";
    }
    append_pretty(out, it.value(), indent + 2);
  }
  out += '\n';
  out.append(indent, ' ');
  out += is_object ? '}' : ']';
}

void append_canonical_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only quote and backslash are escaped. Setting `run` to i keeps the character itself for the
    // next copy, so a"b becomes "a\"b".
    if (text[i] == '"' || text[i] == '\\') {
      out.append(text, run, i - run);
      out += '\\';
      run = i;
    }
  }
  out.append(text, run);
  out += '"';
}

// The two forms without white space differ only in how keys and strings are written.
struct CompactStyle {
  static void key(std::string& out, const std::string& k) { append_json_string(out, k); }
  static void string(std::string& out, const std::string& s) { append_json_string(out, s); }
};

struct CanonicalStyle {
  // The key goes between quotes with no escaping at all. first_ambiguous_key finds keys for which
  // this is ambiguous.
  static void key(std::string& out, const std::string& k) {
    out += '"';
    out += k;
    out += '"';
  }
  static void string(std::string& out, const std::string& s) { append_canonical_string(out, s); }
};

template <typename Style>
void append_without_blanks(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // items() walks nlohmann's default object map, which keeps its keys sorted by their bytes.
      // That sorted order is what the canonical form relies on.
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ',';
        }
        first = false;
        Style::key(out, key);
        out += ':';
        append_without_blanks<Style>(out, member);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_without_blanks<Style>(out, item);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      Style::string(out, value.get_ref<const std::string&>());
      break;
    default:
      append_scalar(out, value);
  }
}

}  // namespace

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Valid text is escaped straight from the view. Only invalid text pays for a repaired copy.
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, to_utf8_lossy(text));
  }
  out += '"';
}

void append_compact(std::string& out, const nlohmann::json& value) {
  append_without_blanks<CompactStyle>(out, value);
}

std::string to_compact(const nlohmann::json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string to_pretty(const nlohmann::json& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  // Numbers and the other scalars go through the same writer as the compact form.
  append_without_blanks<CanonicalStyle>(out, value);
  return out;
}

const std::string* first_ambiguous_key(const nlohmann::json& value) {
  // Scalars hold no keys. Objects and arrays are searched depth first.
  if (!value.is_structured()) return nullptr;
  const bool is_object = value.is_object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (is_object) {
      // A member's own key is checked before the keys inside its value, the order in which the
      // canonical form writes them.
      const std::string& key = it.key();
      const bool ambiguous = std::any_of(key.begin(), key.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '"' || b == '\\' || b < 0x20 || b == 0x7f;
      });
      // The pointer refers to the key stored inside `value`, so it is usable only while that value
      // stays unchanged.
      if (ambiguous) return &key;
    }
    if (const std::string* inner = first_ambiguous_key(it.value())) return inner;
  }
  return nullptr;
}

}  // namespace moxtrellan::support
