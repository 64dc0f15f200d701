#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::collector::nginx {

// The public server names that server_name directives declare in nginx configuration
// text, lower-cased, without duplicates, in ascending byte order. Catch-all, variable,
// wildcard, local, reserved-suffix and IP-address names are left out.
std::vector<std::string> extract_server_names(std::string_view config_text);

// Whether one name (already trimmed of blanks and quotes) is a public host name.
bool is_public_server_name(std::string_view name);

}  // namespace moxtrellan::collector::nginx
