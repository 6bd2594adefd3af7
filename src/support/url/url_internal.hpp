#pragma once
// Pieces shared by the URL parser and the host parser; not part of the API.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result/result.hpp"
#include "support/url/url.hpp"

namespace vexa::url::detail {

// One table per percent-encode set: true for each byte that is encoded.
struct EncodeTable {
  std::array<bool, 256> encode{};
};

constexpr EncodeTable make_table(EncodeSet set) {
  EncodeTable t;
  for (int b = 0; b < 256; ++b) t.encode[b] = b < 0x20 || b > 0x7E;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t.encode[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case EncodeSet::c0_control:
      break;
    case EncodeSet::fragment:
      add(" \"<>`");
      break;
    case EncodeSet::query:
      add(" \"#<>");
      break;
    case EncodeSet::special_query:
      add(" \"#<>'");
      break;
    case EncodeSet::path:
      add(" \"#<>?^`{}");
      break;
    case EncodeSet::userinfo:
      add(" \"#<>?^`{}/:;=@[\\]|");
      break;
    case EncodeSet::component:
      add(" \"#<>?^`{}/:;=@[\\]|$%&+,");
      break;
  }
  return t;
}

inline constexpr EncodeTable kC0Control = make_table(EncodeSet::c0_control);
inline constexpr EncodeTable kFragment = make_table(EncodeSet::fragment);
inline constexpr EncodeTable kQuery = make_table(EncodeSet::query);
inline constexpr EncodeTable kSpecialQuery = make_table(EncodeSet::special_query);
inline constexpr EncodeTable kPath = make_table(EncodeSet::path);
inline constexpr EncodeTable kUserinfo = make_table(EncodeSet::userinfo);
inline constexpr EncodeTable kComponent = make_table(EncodeSet::component);

inline void encode_byte(std::string& out, unsigned char b, const EncodeTable& table) {
  if (!table.encode[b]) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Appends runs of bytes that need no encoding in one piece.
inline void encode_append(std::string& out, std::string_view in, const EncodeTable& table) {
  size_t start = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (!table.encode[b]) continue;
    out.append(in.data() + start, i - start);
    encode_byte(out, b, table);
    start = i + 1;
  }
  out.append(in.data() + start, in.size() - start);
}

constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Appends `in` to `out` as well-formed UTF-8: each ill-formed sequence becomes
// U+FFFD, counted the way the WHATWG UTF-8 decoder counts them. Answers false
// when nothing had to be replaced.
bool append_valid_utf8(std::string& out, std::string_view in);
// True when `in` is well-formed UTF-8 (no replacement needed).
bool is_valid_utf8(std::string_view in);

// The host parser. `special` is false for the opaque-host form that
// non-special schemes use. Answers the serialised host.
vexa::Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace vexa::url::detail
