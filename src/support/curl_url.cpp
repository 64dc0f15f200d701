/*
 * Wraps libcurl's URL API: parse gives the text to curl_url_set and keeps the CURLU handle; part
 * reads one component back and frees curl's copy.
 */
#include "support/curl_url.hpp"

namespace moxtrellan::support {

tl::expected<CurlUrl, CURLUcode> CurlUrl::parse(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return tl::unexpected(CURLUE_MALFORMED_INPUT);
  Handle handle(curl_url());
  if (!handle) return tl::unexpected(CURLUE_OUT_OF_MEMORY);
  // The std::string copy supplies the terminating NUL that a string_view may lack.
  if (const auto rc = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0); rc != CURLUE_OK) {
    return tl::unexpected(rc);
  }
  return CurlUrl(std::move(handle));
}

std::optional<std::string> CurlUrl::part(CURLUPart which) const {
  char* raw = nullptr;
  const auto rc = curl_url_get(handle_.get(), which, &raw, 0);
  // Taking ownership at once frees curl's buffer on every path, errors included.
  const CPtr<char, curl_free> owned(raw);
  if (rc != CURLUE_OK || !owned) return std::nullopt;
  return std::string(owned.get());
}

}  // namespace moxtrellan::support
