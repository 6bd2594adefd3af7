/*
 * Labels the character at a position for a failure text by decoding at most one UTF-8 sequence by
 * hand, and gives the lead byte in hex when that sequence is broken.
 */
#include "support/text/text.hpp"

#include <cstdint>
#include <cstdio>

namespace vexa::text {

std::string describe_char(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  char buf[32];
  if (b >= 0x20 && b < 0x7f) {
    std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(b));
    return buf;
  }
  std::uint32_t cp = b;
  std::size_t extra = 0;
  if (b >= 0xc2 && b <= 0xdf) {
    cp = b & 0x1fu;
    extra = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    cp = b & 0x0fu;
    extra = 2;
  } else if (b >= 0xf0 && b <= 0xf4) {
    cp = b & 0x07u;
    extra = 3;
  } else if (b >= 0x80) {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", b);
    return buf;
  }
  // pos itself must be inside the text. A sequence cut off by the end falls back to its lead byte:
  // a final 0xC3 gives "byte 0xC3".
  if (pos + extra >= text.size()) {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", b);
    return buf;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xc0u) != 0x80u) {
      std::snprintf(buf, sizeof buf, "byte 0x%02X", b);
      return buf;
    }
    cp = (cp << 6) | (c & 0x3fu);
  }
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace vexa::text
