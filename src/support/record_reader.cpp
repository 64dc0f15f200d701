/*
 * Turns JSON values into typed fields, with error messages that name both what was found and what
 * was expected. The plain read_value overloads check the JSON kind and range and report through
 * the ReadError factories, which build each message twice: once with the offending value's text
 * and once with only its kind, so the text can be dropped later. RecordReader takes a record's
 * fields in call order: next() finds each value by key or by array position, visit() reads it, and
 * fail() redacts under secret keys and prefixes the path. Errors are held, not returned, until
 * finish() decides which one to report.
 */
#include "support/record_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "support/debug_form.hpp"

namespace moxtrellan::support {

namespace {

// A float in its shortest exact digits, written out without an exponent and always with
// a decimal point: "30.0", "0.1", "100000000000000000000.0".
std::string float_text(double value) {
  // NaN and infinities are named here rather than passed to to_chars, so the message uses these
  // spellings.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};
  // Fixed format with no precision gives the shortest digits that read back to the same double,
  // never in exponent form; to_chars writes no terminator, so result.ptr marks the end.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed);
  std::string text(buffer.data(), result.ptr);
  // An integral value such as 30.0 comes out as "30", so ".0" is added to keep it reading as a
  // float.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Type names as they appear after "expected" in messages, such as "expected u64".
template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

template <typename T>
ReadResult read_integer(const Input& in, T& out) {
  const auto& v = in.value();
  constexpr auto kName = integer_name<T>();
  // nlohmann keeps non-negative parsed integers as number_unsigned, and is_number_integer is also
  // true for those, so the unsigned case must be tested first.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // A u64 value above T's maximum is out of range: 300 read into u8 gives "invalid value:
    // integer `300`, expected u8".
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return tl::unexpected(ReadError::invalid_value(v, kName));
    }
    out = static_cast<T>(n);
    return {};
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // Negative values can only fit a signed T at or above its minimum; -1 into u16 is refused as
    // an invalid value.
    if (n < 0) {
      if constexpr (std::is_unsigned_v<T>) {
        return tl::unexpected(ReadError::invalid_value(v, kName));
      } else if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return tl::unexpected(ReadError::invalid_value(v, kName));
      }
    } else if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return tl::unexpected(ReadError::invalid_value(v, kName));
    }
    out = static_cast<T>(n);
    return {};
  }
  // Floats, strings and everything else land here, so 30.0 into an integer is an invalid type, not
  // a rounded value.
  return tl::unexpected(ReadError::invalid_type(v, kName));
}

// Deep copy of the value with each NaN or infinity replaced by null; arrays and objects are
// rebuilt element by element.
nlohmann::json without_non_finite(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : nlohmann::json(nullptr);
    case nlohmann::json::value_t::array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(without_non_finite(item));
      return out;
    }
    case nlohmann::json::value_t::object: {
      auto out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[key] = without_non_finite(item);
      return out;
    }
    default:
      return value;
  }
}

// Searches the whole tree and stops at the first non-finite float; iterating an object visits its
// values.
bool has_non_finite(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return !std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& item : value) {
        if (has_non_finite(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

std::string describe_found(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::string:
      // Only strings are passed through debug_quote; the other kinds are shown with backticks.
      return "string " + debug_quote(value.get_ref<const std::string&>());
    default:
      // Null, arrays, objects and binary have no text of their own, so only their kind is shown.
      return describe_kind(value);
  }
}

std::string describe_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    // The discarded kind falls through to "unknown value".
    case nlohmann::json::value_t::discarded: break;
  }
  return "unknown value";
}

bool is_secret_key(std::string_view key) {
  return key == "api_key" || key == "password" || key == "api_token";
}

ReadError ReadError::missing_field(std::string_view key) {
  // Carries no value text, so it has no redacted form and redact() leaves it unchanged.
  return ReadError{fmt::format("missing field `{}`", key), {}, {}};
}

ReadError ReadError::invalid_type(const nlohmann::json& found, std::string_view expected) {
  // The third member is the same message built from describe_kind, so redact() can swap it in
  // without showing the value.
  return ReadError{fmt::format("invalid type: {}, expected {}", describe_found(found), expected), {},
                   fmt::format("invalid type: {}, expected {}", describe_kind(found), expected)};
}

ReadError ReadError::invalid_value(const nlohmann::json& found, std::string_view expected) {
  return ReadError{fmt::format("invalid value: {}, expected {}", describe_found(found), expected), {},
                   fmt::format("invalid value: {}, expected {}", describe_kind(found), expected)};
}

ReadError ReadError::invalid_length(std::size_t length, std::string_view expected) {
  return ReadError{fmt::format("invalid length {}, expected {}", length, expected), {}, {}};
}

ReadError ReadError::custom(std::string message, std::string redacted) {
  return ReadError{std::move(message), {}, std::move(redacted)};
}

void ReadError::redact() {
  // An empty redacted message means there is nothing to hide, so the message stays as it is.
  if (!redacted_message.empty()) message = redacted_message;
}

std::string ReadError::path_text() const {
  std::string out;
  // Joins the entries with dots; an empty path gives "".
  for (const auto& key : path) {
    if (!out.empty()) out.push_back('.');
    out += key;
  }
  return out;
}

ReadResult read_value(const Input& in, bool& out) {
  if (!in.value().is_boolean()) return tl::unexpected(ReadError::invalid_type(in.value(), "a boolean"));
  out = in.value().get<bool>();
  return {};
}

ReadResult read_value(const Input& in, std::string& out) {
  if (!in.value().is_string()) return tl::unexpected(ReadError::invalid_type(in.value(), "a string"));
  out = in.value().get<std::string>();
  return {};
}

ReadResult read_value(const Input& in, std::uint8_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::uint16_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::uint32_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::uint64_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::int8_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::int16_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::int32_t& out) { return read_integer(in, out); }
ReadResult read_value(const Input& in, std::int64_t& out) { return read_integer(in, out); }

ReadResult read_value(const Input& in, double& out) {
  // Integers are accepted too and converted to double; only non-numbers are refused.
  if (!in.value().is_number()) return tl::unexpected(ReadError::invalid_type(in.value(), "f64"));
  out = in.value().get<double>();
  return {};
}

ReadResult read_value(const Input& in, nlohmann::json& out) {
  // The tree is scanned first, so the usual value with only finite floats is copied once without
  // being rebuilt.
  out = has_non_finite(in.value()) ? without_non_finite(in.value()) : in.value();
  return {};
}

RecordReader::RecordReader(const Input& in, std::string_view kName) : in_(in), name_(kName) {
  const auto& v = in_.value();
  if (!v.is_object() && !v.is_array()) {
    // A value that is neither an object nor an array is recorded at once; every field then gets
    // null from next(), and finish() returns this error.
    error_ = ReadError::invalid_type(v, fmt::format("struct {}", name_));
  }
}

const nlohmann::json* RecordReader::next(std::string_view key, Absent absent) {
  // After any failure, later fields get no value, so the first failure is the one reported.
  if (error_) return nullptr;
  const auto& v = in_.value();
  if (v.is_object()) {
    const auto it = v.find(key);
    if (it != v.end()) return &*it;
    // Only the first missing required key is kept, and it is reported only if no other error comes
    // up.
    if (absent == Absent::missing && !missing_) missing_ = std::string(key);
    return nullptr;
  }
  if (index_ < v.size()) return &v[index_];
  // With keep the field stays at its default. For missing or none_in_object, the field's position
  // is noted, and an empty error stops the reading of the remaining fields; visit still counts
  // them in index_.
  if (absent != Absent::keep) {
    // Reported by finish(), once the number of fields is known; later fields are only counted.
    short_at_ = index_;
    error_ = ReadError{};
  }
  return nullptr;
}

void RecordReader::fail(ReadError error, std::string_view key) {
  // Redaction happens before the path is added and depends only on this record's own key.
  if (is_secret_key(key)) error.redact();
  // index_ has not yet been incremented by visit(), so in the array form it is the position of the
  // failing field. Each enclosing level inserts at the front, so the path reads from the outside
  // in.
  error.path.insert(error.path.begin(), in_.value().is_object() ? std::string(key) : std::to_string(index_));
  error_ = std::move(error);
}

ReadResult RecordReader::finish() {
  const auto& v = in_.value();
  // Checked before error_, because error_ then holds only the empty marker set by next(). For
  // example, array [1] against three required fields gives "invalid length 1, expected struct X
  // with 3 elements".
  if (short_at_) {
    return tl::unexpected(
        ReadError::invalid_length(*short_at_, fmt::format("struct {} with {} elements", name_, index_)));
  }
  // The stored error is moved out, so finish() is the reader's last call.
  if (error_) return tl::unexpected(std::move(*error_));
  // A missing key is reported only when no field failed.
  if (missing_) return tl::unexpected(ReadError::missing_field(*missing_));
  // A four-element array read into three fields is refused unless ignore_extra_elements is set.
  if (v.is_array() && v.size() > index_ && !in_.options().ignore_extra_elements) {
    return tl::unexpected(ReadError::invalid_length(v.size(), "fewer elements in array"));
  }
  return {};
}

}  // namespace moxtrellan::support
