#pragma once
// Small helpers for the failure texts of the parsers.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::text {

// The character at `pos` as a failure text shows it: printable ASCII in
// quotes ('x'), anything else by code point (U+000A), or as a raw byte
// (byte 0xFF) when the text is not UTF-8 there.
std::string describe_char(std::string_view text, std::size_t pos);

}  // namespace vexa::text
