#include "support/utf8.hpp"


namespace moxtrellan::support {

namespace {

// Decodes the sequence at the start of `text` (not empty). Returns its length when it is
// valid; otherwise 0, with `bad` set to the length of the maximal invalid prefix, which
// becomes one replacement character.
std::size_t valid_sequence_length(std::string_view text, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(text[0]);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= text.size()) return 0;
    const auto cc = static_cast<unsigned char>(text[k]);
    const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xbf);
    if (!ok) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t bad = 0;
    const auto len = valid_sequence_length(text, bad);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const auto len = valid_sequence_length(bytes, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    }
  }
  return out;
}

}  // namespace moxtrellan::support
