#pragma once
#include <string_view>

#include "support/http_client.hpp"

namespace moxtrellan::support {

// Adds "X-API-Key" with the API key as its value. A key that is not a valid header
// value (a control character other than horizontal tab, or DEL) makes the request
// fail when it is sent, as a request-building error, without any traffic.
void api_key_header(HttpRequest& request, std::string_view api_key);

// Adds "Content-Type: application/json".
void json_content_type_header(HttpRequest& request);

}  // namespace moxtrellan::support
