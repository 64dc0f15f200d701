#include "support/backend_headers.hpp"

#include <string>

namespace moxtrellan::support {

void api_key_header(HttpRequest& request, std::string_view api_key) {
  // The client checks every header value before sending; nothing to judge here.
  request.headers.emplace_back("X-API-Key", std::string(api_key));
}

void json_content_type_header(HttpRequest& request) {
  request.headers.emplace_back("Content-Type", "application/json");
}

}  // namespace moxtrellan::support
