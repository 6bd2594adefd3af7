// Host parsing: IPv6 and IPv4 addresses, opaque hosts, and domains (IDNA
// through libidn2, then the forbidden-code-point check).

#include <idn2.h>

#include <cstdlib>
#include <optional>

#include "support/url/url_internal.hpp"

namespace vexa::url::detail {
namespace {

constexpr bool is_forbidden_host(unsigned char c) {
  constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= static_cast<size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<size_t>(piece)] =
            static_cast<uint16_t>(address[static_cast<size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<size_t>(piece)] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<size_t>(piece)],
                address[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    uint16_t v = address[static_cast<size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ------------------------------------------------------------------

// Values above this bound are all out of range, so parsing saturates there.
constexpr uint64_t kNumberCap = uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  uint64_t value = 0;
  for (char ch : in) {
    int c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (c < '0' || c >= static_cast<int>('0' + radix)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// True when the last label (ignoring one trailing empty label) is a number,
// which makes the whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    if (in.size() == 1) return false;
    in.remove_suffix(1);
  }
  size_t dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view in) {
  uint64_t numbers[4];
  size_t count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // one trailing dot is allowed
  size_t start = 0;
  while (true) {
    size_t dot = in.find('.', start);
    std::string_view part = in.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return fail("invalid URL: IPv4 address has too many parts");
    auto number = parse_ipv4_number(part);
    if (!number) return fail("invalid URL: invalid IPv4 address");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail("invalid URL: IPv4 address part out of range");
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return fail("invalid URL: IPv4 address out of range");
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- Domains ---------------------------------------------------------------

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Length of the label separator at domain[i] ('.' and the three full stops
// that IDNA maps to it), or 0.
size_t separator_at(std::string_view domain, size_t i) {
  if (domain[i] == '.') return 1;
  std::string_view rest = domain.substr(i);
  if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
      rest.starts_with("\xEF\xBD\xA1"))
    return 3;
  return 0;
}

// UTS #46 ToASCII of one label through libidn2 (non-transitional mapping).
Result<std::string> label_to_ascii(const std::string& label) {
  uint8_t* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &output,
                          IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    if (output != nullptr) idn2_free(output);
    return fail("invalid URL: domain name is not valid IDNA");
  }
  std::string out(reinterpret_cast<const char*>(output));
  idn2_free(output);
  return out;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  if (is_ascii(domain)) {
    // An ASCII domain is only lower-cased, also when one of its labels is
    // not valid Punycode: such hosts are in use and stay reachable.
    std::string out = domain;
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  std::string out;
  out.reserve(domain.size());
  // Labels are converted one at a time, so the length of the whole name is
  // never checked. ASCII labels only need lower-casing unless they claim to
  // be Punycode, which libidn2 then validates.
  std::string label;
  for (size_t i = 0; i <= domain.size();) {
    size_t separator = i < domain.size() ? separator_at(domain, i) : 0;
    if (i < domain.size() && separator == 0) {
      label.push_back(domain[i]);
      ++i;
      continue;
    }
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) out.push_back(ascii_lower(c));
    } else {
      auto ascii = label_to_ascii(label);
      if (!ascii) return ascii;
      out += *ascii;
    }
    label.clear();
    if (i == domain.size()) break;
    out.push_back('.');
    i += separator;
  }
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid URL: unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid URL: invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c)))
        return fail("invalid URL: forbidden host code point");
    }
    std::string out;
    out.reserve(input.size());
    encode_append(out, input, kC0Control);
    return out;
  }
  std::string domain;
  if (input.find('%') == std::string_view::npos) {
    domain.assign(input);  // the parser's input is well-formed UTF-8 already
  } else {
    std::string decoded = url::percent_decode(input);
    if (is_valid_utf8(decoded)) {
      domain = std::move(decoded);
    } else {
      append_valid_utf8(domain, decoded);
    }
  }
  // IDNA keeps every ASCII code point (upper case aside), so a forbidden one
  // in the input is a failure either way; checking first also keeps a NUL
  // from cutting the text short on its way to libidn2.
  for (char c : domain) {
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return fail("invalid URL: forbidden domain code point");
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return fail("invalid URL: empty host");
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return fail("invalid URL: forbidden domain code point");
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace vexa::url::detail

namespace vexa::url {

std::string percent_decode(std::string_view in) {
  using detail::hex_value;
  using detail::is_ascii_hex;
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace vexa::url
