#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::collector::postgres {

// Values of the server's binary `numeric` form (base-10000 digit groups). Errors are
// short texts: a malformed value, or one that does not fit the wanted type.

// The whole part, the fraction cut toward zero; an error when NaN, infinite or outside
// the signed 64-bit range.
tl::expected<std::int64_t, std::string> numeric_to_i64(std::string_view binary);

// The nearest double; NaN and the infinities as themselves.
tl::expected<double, std::string> numeric_to_f64(std::string_view binary);

}  // namespace moxtrellan::collector::postgres
