#pragma once
// Small helpers to take a fuzz input apart.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `text` between occurrences of `separator`, at most `max_parts` (the last
// part keeps the rest).
inline std::vector<std::string> split_parts(std::string_view text, std::string_view separator, std::size_t max_parts) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < max_parts) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.emplace_back(text);
  return parts;
}

}  // namespace moxtrellan::fuzz

namespace moxtrellan::fuzz {

// Decisions taken from the bytes of an input, one at a time: a generator that asks for them
// builds a structured input that the fuzzer's mutations steer. Past the end every answer is 0.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // A number below `count` (0 when count is 0 or 1).
  std::size_t below(std::size_t count) {
    if (count <= 1) return 0;
    const std::size_t byte = at_ < size_ ? data_[at_++] : 0;
    return byte % count;
  }
  bool flag() { return below(2) == 1; }
  // True one time in `n`, about.
  bool one_in(std::size_t n) { return n > 0 && below(n) == n - 1; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace moxtrellan::fuzz
