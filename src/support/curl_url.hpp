#pragma once
// A URL as libcurl's own parser reads it, the one every request goes through: what the
// HTTP client sends to and what a log line must hide come from the same reading.
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <tl/expected.hpp>

#include "support/c_ptr.hpp"

namespace moxtrellan::support {

class CurlUrl {
 public:
  // Reads `url` with no flags (a scheme is required, nothing is guessed or encoded). A
  // text holding a NUL is refused as malformed: curl would read only what comes before it.
  static tl::expected<CurlUrl, CURLUcode> parse(std::string_view url);

  // One part as the URL writes it (not decoded); nothing when the URL has none.
  std::optional<std::string> part(CURLUPart part) const;
  // The parsed handle, for a transfer (CURLOPT_CURLU); owned by this object.
  CURLU* handle() const { return handle_.get(); }

 private:
  using Handle = CPtr<CURLU, curl_url_cleanup>;
  explicit CurlUrl(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

}  // namespace moxtrellan::support
