#pragma once
// URL parsing and serialisation after the WHATWG URL Standard (basic URL
// parser, UTF-8 only, no state overrides).
//
// A parsed URL keeps its components in their serialised forms: the host is
// the serialised host (an IPv6 address in brackets), the path segments and
// query are already percent-encoded. `href()` puts them back together.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username, password;
  std::optional<std::string> host;         // serialised host (IPv6 in brackets)
  std::optional<uint16_t> port;            // absent when default for the scheme or not given
  std::vector<std::string> path;           // list path (empty when opaque_path is set)
  std::optional<std::string> opaque_path;  // set when the URL has an opaque path
  std::optional<std::string> query, fragment;

  std::string href() const;            // the full serialisation
  std::string origin() const;          // ASCII serialisation of the origin ("null" if opaque)
  std::string pathname() const;        // opaque path, or "/" + segments joined by "/"
  std::string search() const;          // "" or "?" + query
  std::string hash() const;            // "" or "#" + fragment
  std::string host_with_port() const;  // host, plus ":" + port when a port is set
  bool is_special() const;             // ftp, file, http, https, ws, wss
};

// Parses `input`, resolving it against `base` when one is given. A failure
// reads "invalid URL: <reason>" and never quotes the input.
vexa::Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; a base that does not parse is a failure.
vexa::Result<Url> parse(std::string_view input, std::string_view base);

// The percent-encode sets. Every set holds the C0 controls and all bytes above
// 0x7E; query < special_query, query < path < userinfo < component.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

// Appends `input` (UTF-8) to `out`, percent-encoding every byte in `set`.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// Percent-decodes bytes: every "%" followed by two hex digits becomes that byte.
std::string percent_decode(std::string_view input);

}  // namespace vexa::url
