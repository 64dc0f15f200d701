#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan {

// Wildcard match of an interface name or mount point against one pattern. Byte-exact and
// case-sensitive; "*" is the only special character.
//  - no "*": equality;
//  - one "*": the text starts with the part before it and ends with the part after it
//    (checked independently, so the two parts may overlap);
//  - several "*": every non-empty piece occurs in the text, in order, anywhere.
bool matches_pattern(std::string_view text, std::string_view pattern);

// True when any of the patterns matches the text.
bool matches_any_pattern(std::string_view text, const std::vector<std::string>& patterns);

}  // namespace moxtrellan
