#pragma once
// URL patterns for the HTTP and opener scopes, decided component by
// component on the parsed URL (never on the text): scheme, host, port,
// path, query and fragment. "*" is the only wildcard and matches any run of
// characters within its component ("**" is the same as "*").
//
//   scheme "://" host [":" port] [path] ["?" query] ["#" fragment]
//   scheme ":" path ["?" query] ["#" fragment]        (no authority)
//
// - scheme and host are compared in lower case; a host without "*" is put
//   through the URL parser first, so it compares in the parser's form
//   (IDNA, IPv4 forms, percent-decoding).
// - a port that the pattern does not give must be absent from the URL
//   (default ports are absent after parsing); "*" admits any port or none.
// - a path that is not given, or only "/", admits any path; a query or a
//   fragment that is not given admits any (or none).
// - user name and password are not part of a pattern and not compared.
// - a pattern without an authority matches only URLs without a host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"
#include "support/patterns/glob.hpp"
#include "support/result/result.hpp"
#include "support/url/url.hpp"

namespace vexa::patterns {

class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const url::Url& url) const;
  // False when `url` does not parse.
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  Glob scheme_ = Glob::literal("");
  bool authority_ = false;
  Glob host_ = Glob::literal("");
  std::optional<Glob> port_;      // none: the URL must have no port
  std::optional<Glob> path_;      // none: any path
  std::optional<Glob> query_;     // none: any query
  std::optional<Glob> fragment_;  // none: any fragment
};

// HTTP plugin: `url` must match the "url" pattern of an allow entry and of
// no deny entry. Refusal: "url not allowed on the configured scope: <url>".
// A deny entry that cannot be read refuses every URL.
Result<void> check_http_url(std::string_view url, const std::vector<Json>& allow, const std::vector<Json>& deny);

// Opener, open_url: deny entries first, then allow entries. An allow entry
// fits when its "url" pattern matches and its "app" fits the application the
// call names: no "app" fits only a call naming none, a text "app" only a call
// naming exactly that text. A deny entry without "app" fits every call, so a
// denied URL stays denied whatever application is named.
// Refusal: "Not allowed to open url <url>" plus " with <app>" when one is named.
Result<void> check_open_url(std::string_view url, std::optional<std::string_view> app,
                            const std::vector<Json>& allow, const std::vector<Json>& deny);

}  // namespace vexa::patterns
