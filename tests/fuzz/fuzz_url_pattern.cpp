// URL patterns of the HTTP and opener scopes. The input is
// "<pattern>\n<url>[\n<app>]". Matching a text and matching its parsed URL
// agree; a pattern written from a URL's own components (no wildcard) matches
// that URL; the scope checks agree with the single pattern. Run with a time
// bound per input (-timeout): matching must stay linear-ish in the sizes.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "support/json/json.hpp"
#include "support/patterns/url_pattern.hpp"
#include "support/url/url.hpp"

using vexa::Json;
using vexa::patterns::UrlPattern;

namespace {

// "scheme://host[:port]path[?query][#fragment]" of a special URL with a host.
std::optional<std::string> literal_pattern_of(const vexa::url::Url& u) {
  static const char* kSchemes[] = {"http", "https", "ws", "wss", "ftp"};
  bool special = false;
  for (const char* s : kSchemes) special = special || u.scheme == s;
  if (!special || !u.host || !u.username.empty() || !u.password.empty()) return std::nullopt;
  std::string p = u.scheme + "://" + u.host_with_port() + u.pathname();
  if (u.query) p += "?" + *u.query;
  if (u.fragment) p += "#" + *u.fragment;
  if (p.find('*') != std::string::npos) return std::nullopt;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = vexa::fuzz::split(vexa::fuzz::as_text(data, size), "\n", 3);
  while (parts.size() < 2) parts.emplace_back();
  const std::string_view pattern_text = parts[0];
  const std::string_view url_text = parts[1];
  const std::optional<std::string_view> app =
      parts.size() == 3 ? std::optional<std::string_view>(parts[2]) : std::nullopt;

  auto url = vexa::url::parse(url_text);
  auto pattern = UrlPattern::parse(pattern_text);
  if (pattern) {
    const bool by_text = pattern->matches(url_text);
    FUZZ_CHECK(!by_text || url, "matched a text that is not a URL");
    if (url) FUZZ_CHECK(by_text == pattern->matches(*url), "text and parsed URL disagree");
    if (url) FUZZ_CHECK(by_text == pattern->matches(url->href()), "URL and its serialisation disagree");

    const std::vector<Json> allow = {Json{{"url", std::string(pattern_text)}}};
    const std::vector<Json> none;
    auto http = vexa::patterns::check_http_url(url_text, allow, none);
    FUZZ_CHECK(http.has_value() == by_text, "HTTP scope and pattern disagree");
    auto denied = vexa::patterns::check_http_url(url_text, allow, allow);
    FUZZ_CHECK(!denied && denied.error() == "url not allowed on the configured scope: " + std::string(url_text));
    auto open = vexa::patterns::check_open_url(url_text, std::nullopt, allow, none);
    FUZZ_CHECK(open.has_value() == by_text, "opener scope and pattern disagree");
    if (app) {
      const std::vector<Json> named = {Json{{"url", std::string(pattern_text)}, {"app", std::string(*app)}}};
      auto with_app = vexa::patterns::check_open_url(url_text, app, named, none);
      FUZZ_CHECK(with_app.has_value() == by_text, "opener scope with an application disagrees");
      auto other_app = vexa::patterns::check_open_url(url_text, app, allow, none);
      FUZZ_CHECK(!other_app, "an entry without an application admitted a named one");
      FUZZ_CHECK(other_app.error().ends_with(" with " + std::string(*app)), other_app.error());
    }
  }
  if (url) {
    if (auto literal = literal_pattern_of(*url)) {
      auto p = UrlPattern::parse(*literal);
      FUZZ_CHECK(p.has_value(), "a URL's own form is not a pattern:", *literal, p ? "" : p.error());
      FUZZ_CHECK(p->matches(*url), "a URL's own form does not match it:", *literal, url->href());
    }
  }
  return 0;
}
