/*
 * Renders text in a quoted, escaped debug form for error messages and log lines.
 */
#include "support/debug_form.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "support/utf8.hpp"

namespace moxtrellan::support {

std::string debug_quote(std::string_view text) {
  std::string out;
  // Reserves room for the unescaped text and the two quotes; escapes grow the string beyond that.
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const char c = text.front();
    std::size_t length = 1;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (const auto unsafe = unsafe_in_log_at(text)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(unsafe->code));
          length = unsafe->length;
        } else {
          out.push_back(c);
        }
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
  return out;
}

std::string debug_case(std::string_view case_name, std::string_view message) {
  std::string out(case_name);
  out.push_back('(');
  out += debug_quote(message);
  out.push_back(')');
  return out;
}

}  // namespace moxtrellan::support
