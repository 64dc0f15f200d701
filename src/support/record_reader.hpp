#pragma once
// Reading records from a JSON value: the configuration (TOML turned into JSON),
// every collector's settings and every API reply go through this one reader.
//
// A record declares its fields once:
//
//   ReadResult read_value(const Input& in, NginxSettings& s) {
//     return RecordReader(in, "NginxSettings")
//         .field("status_url", s.status_url)   // absent: keeps the value already in `s`
//         .required("name", s.name)            // absent: "missing field `name`"
//         .finish();
//   }
//   auto settings = read_record<NginxSettings>(json);   // tl::expected<NginxSettings, ReadError>
//
// A record is read from an object (keys by name, case-sensitive, unknown keys ignored)
// or from an array holding its values in field order. Records nest: a field of a record
// type is read through that type's own read_value, found by argument-dependent lookup.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace moxtrellan::support {

// A failed read. `message` is complete ("invalid type: string \"30\", expected u64");
// `path` holds the keys and array indices (as decimal text) from the top of the value
// read down to the offending value; it is empty for the value as a whole.
struct ReadError {
  std::string message;
  std::vector<std::string> path;
  // The message without the offending value's text, when it shows one.
  std::string redacted_message;

  static ReadError missing_field(std::string_view key);
  // "invalid type: {found}, expected {expected}"
  static ReadError invalid_type(const nlohmann::json& found, std::string_view expected);
  // "invalid value: {found}, expected {expected}"
  static ReadError invalid_value(const nlohmann::json& found, std::string_view expected);
  // "invalid length {length}, expected {expected}"
  static ReadError invalid_length(std::size_t length, std::string_view expected);
  // A message of the reading code's own; `redacted` replaces it under a secret field.
  static ReadError custom(std::string message, std::string redacted = {});

  // Drops the offending value's text from the message (used under secret fields).
  void redact();
  // The path joined by "." ("collectors.redis.enabled").
  std::string path_text() const;
};

using ReadResult = tl::expected<void, ReadError>;

// How the value found is named in the messages: "string \"30\"", "integer `-1`",
// "floating point `30.0`", "boolean `true`", "null", "sequence", "map".
std::string describe_found(const nlohmann::json& value);
// The same without the value's text: "string", "integer", "floating point", ...
std::string describe_kind(const nlohmann::json& value);

// Keys whose values never appear in a message: "api_key", "password", "api_token".
bool is_secret_key(std::string_view key);

struct ReadOptions {
  // A record given as an array may hold more elements than it has fields: the extra ones
  // are ignored (TOML documents) rather than refused with
  // "invalid length {n}, expected fewer elements in array" (JSON values).
  bool ignore_extra_elements = false;
};

// One value to read, with the options that apply to the whole read.
class Input {
 public:
  Input(const nlohmann::json& value, const ReadOptions& options) : value_(&value), options_(&options) {}
  const nlohmann::json& value() const { return *value_; }
  const ReadOptions& options() const { return *options_; }
  Input child(const nlohmann::json& value) const { return Input(value, *options_); }

 private:
  const nlohmann::json* value_;
  const ReadOptions* options_;
};

// Plain values. Integers must be JSON integers within the type's range (a float is never
// taken for an integer); texts must be JSON strings.
ReadResult read_value(const Input& in, bool& out);
ReadResult read_value(const Input& in, std::string& out);
ReadResult read_value(const Input& in, std::uint8_t& out);
ReadResult read_value(const Input& in, std::uint16_t& out);
ReadResult read_value(const Input& in, std::uint32_t& out);
ReadResult read_value(const Input& in, std::uint64_t& out);
ReadResult read_value(const Input& in, std::int8_t& out);
ReadResult read_value(const Input& in, std::int16_t& out);
ReadResult read_value(const Input& in, std::int32_t& out);
ReadResult read_value(const Input& in, std::int64_t& out);
// Any JSON number.
ReadResult read_value(const Input& in, double& out);
// Any value, copied; floats that are not finite become null.
ReadResult read_value(const Input& in, nlohmann::json& out);

// Null reads as none; anything else as the inner type.
template <typename T>
ReadResult read_value(const Input& in, std::optional<T>& out) {
  if (in.value().is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read_value(in, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <typename T>
ReadResult read_value(const Input& in, std::vector<T>& out) {
  const auto& v = in.value();
  if (!v.is_array()) return tl::unexpected(ReadError::invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (auto r = read_value(in.child(v[i]), item); !r) {
      r.error().path.insert(r.error().path.begin(), std::to_string(i));
      return r;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <typename T>
ReadResult read_value(const Input& in, std::map<std::string, T>& out) {
  const auto& v = in.value();
  if (!v.is_object()) return tl::unexpected(ReadError::invalid_type(v, "a map"));
  std::map<std::string, T> items;
  for (const auto& [key, item_value] : v.items()) {
    T item{};
    if (auto r = read_value(in.child(item_value), item); !r) {
      r.error().path.insert(r.error().path.begin(), key);
      return r;
    }
    items.emplace(key, std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads one record, field by field, in declared order. The first failure wins; once a
// field has failed the later ones are only counted. As with the usual reading rules,
// a missing required key is reported only when no value of the record was wrong.
class RecordReader {
 public:
  // `name` is the record's type name, as in "struct Filters".
  RecordReader(const Input& in, std::string_view name);

  // Absent key (or array too short): `out` keeps the value it holds (the default).
  template <typename T>
  RecordReader& field(std::string_view key, T& out) {
    return visit(key, out, Absent::keep);
  }
  // Absent key: "missing field `{key}`"; array too short: an invalid length.
  template <typename T>
  RecordReader& required(std::string_view key, T& out) {
    return visit(key, out, Absent::missing);
  }
  // Absent key: none. In the array form the element must be there (null for none).
  template <typename T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    return visit(key, out, Absent::none_in_object);
  }

  ReadResult finish();

 private:
  enum class Absent { keep, missing, none_in_object };

  // The value for the next field, or null when absent; records errors of shape.
  const nlohmann::json* next(std::string_view key, Absent absent);
  void fail(ReadError error, std::string_view key);

  template <typename T>
  RecordReader& visit(std::string_view key, T& out, Absent absent) {
    const nlohmann::json* value = next(key, absent);
    if (value != nullptr) {
      if (auto r = read_value(in_.child(*value), out); !r) fail(std::move(r.error()), key);
    }
    ++index_;
    return *this;
  }

  Input in_;
  std::string name_;
  std::size_t index_ = 0;
  std::optional<ReadError> error_;
  std::optional<std::string> missing_;
  std::optional<std::size_t> short_at_;  // the field that an array form left out
};

// Reads a whole record (or any readable type) from a value, starting from T's defaults.
template <typename T>
tl::expected<T, ReadError> read_record(const nlohmann::json& value, const ReadOptions& options = {}) {
  T out{};
  if (auto r = read_value(Input(value, options), out); !r) return tl::unexpected(std::move(r.error()));
  return out;
}

}  // namespace moxtrellan::support
