#pragma once
// The shell plugin's built-in rule for "open" when it is given no scope:
// the target must match ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ , that is
// begin with "mailto:", "tel:", "http://" or "https://" (case as written),
// then a letter, digit or underscore (ASCII), then at least one more
// character other than a line feed.

#include <string_view>

namespace vexa::patterns {

bool shell_open_allowed(std::string_view target);

}  // namespace vexa::patterns
