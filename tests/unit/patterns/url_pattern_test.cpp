/*
 * Checks URL patterns and the two scope checks built on them, one for HTTP requests and one for
 * opening a URL, optionally with a named application. A pattern is parsed into components and
 * compared with the parsed URL, so spelling tricks in the raw text do not decide the answer. The
 * scope checks take allow and deny lists of JSON entries: a matching or unreadable deny entry
 * refuses, and otherwise an allow entry has to match. Refusals carry a message that repeats the
 * URL as it was given.
 */
#include "support/patterns/url_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vexa::Json;
using vexa::patterns::check_http_url;
using vexa::patterns::check_open_url;
using vexa::patterns::UrlPattern;

// Wraps each pattern as an entry with only a "url" key. For the opener check, such an allow entry
// holds only for calls that name no application.
std::vector<Json> url_entries(std::initializer_list<const char*> patterns) {
  std::vector<Json> out;
  for (const char* p : patterns) out.push_back(Json{{"url", p}});
  return out;
}

struct Case {
  const char* pattern;
  const char* url;
  bool match;
};

TEST(UrlPattern, Table) {
  // Matching sees the URL after parsing. A backslash in an https URL counts as a slash, so in
  // "attacker.example\@example.com" the host is attacker.example. "%2e%2e" counts as "..", so
  // "/api/%2e%2e/admin" is compared as "/admin". 2130706433 is 127 * 16777216 + 1, which is the
  // address 127.0.0.1. A pattern without a port means the default port of the scheme, and "**" in
  // the host does not reach the port either.
  const Case cases[] = {
      // A host without path admits any path, query and fragment, but no other host or port.
      {"https://example.com", "https://example.com", true},
      {"https://example.com", "https://example.com/any/path?q=1#frag", true},
      {"https://example.com/", "https://example.com/any", true},
      {"https://example.com", "HTTPS://EXAMPLE.COM/", true},
      {"HTTPS://Example.COM", "https://example.com/", true},
      {"https://example.com", "https://exa%6Dple.com/", true},  // the parsed host is example.com
      {"https://example.com", "https://example.com:443/", true},
      {"https://example.com", "https://example.com:8443/", false},
      {"https://example.com", "http://example.com/", false},
      {"https://example.com", "https://example.com.attacker.example/", false},
      {"https://example.com", "https://example.com./", false},
      {"https://example.com", "https://example.com@attacker.example/", false},
      {"https://example.com", "https://attacker.example/?https://example.com", false},
      {"https://example.com", "https://attacker.example/#@example.com", false},
      {"https://example.com", "https://attacker.example\\@example.com/", false},
      {"https://example.com", "https://user:pw@example.com/", true},  // user information is not compared
      {"https://example.com", "https://sub.example.com/", false},
      // Wildcards stay inside their component.
      {"https://*.example.com/api/*", "https://a.example.com/api/x", true},
      {"https://*.example.com/api/*", "https://a.b.example.com/api/x/y", true},
      {"https://*.example.com/api/*", "https://example.com/api/x", false},
      {"https://*.example.com/api/*", "https://evil.example/.example.com/api/x", false},
      {"https://*.example.com/api/*", "https://a.example.com/apix", false},
      {"https://*.example.com/api/*", "https://a.example.com/other/../api/x", true},
      {"https://*.example.com/api/*", "https://a.example.com/api/%2e%2e/admin", false},
      {"https://*.example.com/api/*", "https://a.example.com/API/x", false},
      // Ports.
      {"http://localhost:8080/*", "http://localhost:8080/x", true},
      {"http://localhost:8080/*", "http://localhost:8081/x", false},
      {"http://localhost:8080/*", "http://localhost/x", false},
      {"http://localhost:080", "http://localhost/", true},  // 80 is http's default
      {"https://example.com:443", "https://example.com/", true},
      {"http://*:*", "http://example.com/", true},
      {"http://*:*", "http://example.com:1/", true},
      {"http://**", "http://example.com:1/", false},
      {"http://[::1]:*", "http://[::1]:3000/", true},
      {"http://[::1]:*", "http://[0:0::1]/", true},
      {"http://[::1]:*", "http://127.0.0.1/", false},
      {"http://127.0.0.1", "http://2130706433/", true},  // the parser's form of the address
      // Query and fragment.
      {"https://example.com/search?q=*", "https://example.com/search?q=abc", true},
      {"https://example.com/search?q=*", "https://example.com/search?x=1", false},
      {"https://example.com/search?q=*", "https://example.com/search", false},
      {"https://example.com/p#top", "https://example.com/p#top", true},
      {"https://example.com/p#top", "https://example.com/p#bottom", false},
      // Without an authority.
      {"mailto:*", "mailto:someone@example.com", true},
      {"mailto:*", "MAILTO:someone@example.com", true},
      {"mailto:*", "mailto://example.com", false},
      {"tel:*", "tel:+4912345", true},
      {"tel:*", "mailto:x", false},
      // Schemes.
      {"*://example.com", "ftp://example.com/", true},
      {"http*://example.com", "https://example.com/", true},
      {"https://**", "file:///etc/passwd", false},
      {"https://**", "javascript:alert(1)", false},
      {"https://**", "blob:https://example.com/uuid", false},
      {"https://**", "not a url", false},
      {"https://**", "", false},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::parse(c.pattern);
    // The error text is only read when the assertion fails, so a pattern that parsed is never
    // asked for an error.
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(std::string_view(c.url)), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, InvalidPatterns) {
  // The patterns fail for a missing or empty scheme, a space in the scheme or host, user
  // information, a bracket that is not closed or is followed by text, and a port that is above
  // 65535 or contains a letter.
  for (const char* bad : {"", "example.com", "://x", "ht tp://x", "https://user@example.com/", "https://[::1",
                          "https://[::1]x", "https://example.com:99999", "https://example.com:8a",
                          "https://exa mple.com/"}) {
    EXPECT_FALSE(UrlPattern::parse(bad)) << bad;
  }
}

TEST(UrlPattern, ManyStarsDoNotBlowUp) {
  std::string pattern = "https://example.com/";
  // The stars are in the path here, so this covers the matching of a single component. The URL has
  // no "b" until the last line adds one.
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  auto p = UrlPattern::parse(pattern);
  ASSERT_TRUE(p);
  const std::string url = "https://example.com/" + std::string(20000, 'a');
  EXPECT_FALSE(p->matches(std::string_view(url)));
  EXPECT_TRUE(p->matches(std::string_view(url + "b")));
}

TEST(HttpScope, PageEntries) {
  // The entries with "**" cover only the default ports. 8080 and 8443 pass because of the two
  // entries with ":*".
  const auto allow = url_entries({"http://**", "https://**", "http://*:*", "https://*:*"});
  for (const char* ok : {"http://example.com", "https://example.com/a/b?c=d#e", "http://127.0.0.1:8080/x",
                         "https://example.com:8443/", "HTTPS://EXAMPLE.COM/", "http://example.com:80/"}) {
    EXPECT_TRUE(check_http_url(ok, allow, {})) << ok;
  }
  // None of these has http or https as its whole scheme. "httpx" shows that a common beginning is
  // not enough, and text that does not parse as a URL is refused with the same message.
  for (const char* bad : {"file:///etc/passwd", "ftp://example.com/", "ws://example.com/", "data:text/plain,x",
                          "javascript:alert(1)", "httpx://example.com", "not a url", ""}) {
    auto r = check_http_url(bad, allow, {});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("url not allowed on the configured scope: ") + bad);
  }
}

TEST(HttpScope, DenyEntries) {
  const auto allow = url_entries({"https://**", "https://*:*"});
  const auto deny = url_entries({"https://internal.example"});
  // The allow list alone would admit both URLs, so the refusals come from the deny entry. The host
  // is compared without regard to case.
  EXPECT_FALSE(check_http_url("https://internal.example/x", allow, deny));
  EXPECT_FALSE(check_http_url("https://INTERNAL.example/", allow, deny));
  EXPECT_TRUE(check_http_url("https://internal.example:8443/", allow, deny));  // the deny entry gives no port
  EXPECT_TRUE(check_http_url("https://other.example/", allow, deny));
  // A deny entry that cannot be read refuses everything.
  EXPECT_FALSE(check_http_url("https://other.example/", allow, url_entries({"no scheme"})));
  EXPECT_FALSE(check_http_url("https://other.example/", allow, {Json{{"url", 3}}}));
  // An allow entry that cannot be read admits nothing.
  EXPECT_FALSE(check_http_url("https://other.example/", url_entries({"no scheme"}), {}));
  // An empty allow list admits nothing, even with an empty deny list.
  EXPECT_FALSE(check_http_url("https://other.example/", {}, {}));
}

TEST(OpenerScope, PageEntries) {
  // Entries with and without "app" do not stand in for each other, so each scheme is listed twice:
  // once for calls that name no application and once for inAppBrowser.
  std::vector<Json> allow = url_entries({"https://**", "http://**"});
  allow.push_back(Json{{"app", "inAppBrowser"}, {"url", "https://**"}});
  allow.push_back(Json{{"app", "inAppBrowser"}, {"url", "http://**"}});
  struct OpenCase {
    const char* url;
    // No application and an empty name are different cases. With nullopt the message ends after
    // the URL, while an empty name is treated as an application that no entry lists, and the
    // message ends in "with ".
    std::optional<std::string_view> app;
    const char* refusal;  // null: admitted
  } cases[] = {
      {"https://example.com/x", std::nullopt, nullptr},
      {"https://example.com/x", "inAppBrowser", nullptr},
      {"http://example.com/", "inAppBrowser", nullptr},
      {"HTTP://EXAMPLE.COM/", std::nullopt, nullptr},
      {"https://example.com/x", "firefox", "Not allowed to open url https://example.com/x with firefox"},
      {"https://example.com/x", "inappbrowser", "Not allowed to open url https://example.com/x with inappbrowser"},
      {"https://example.com/x", "", "Not allowed to open url https://example.com/x with "},
      {"https://example.com:8443/", std::nullopt, "Not allowed to open url https://example.com:8443/"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"file:///etc/passwd", "inAppBrowser", "Not allowed to open url file:///etc/passwd with inAppBrowser"},
      {"mailto:someone@example.com", std::nullopt, "Not allowed to open url mailto:someone@example.com"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"not a url", std::nullopt, "Not allowed to open url not a url"},
  };
  for (const auto& c : cases) {
    auto r = check_open_url(c.url, c.app, allow, {});
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.url;
    } else {
      // A refusal is asserted first, because only a failed result has an error to compare.
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

TEST(OpenerScope, DenyThenAllow) {
  // Both kinds of call are allowed for every https host on the default port, so each refusal below
  // has to come from the deny list.
  std::vector<Json> allow = url_entries({"https://**"});
  allow.push_back(Json{{"app", "inAppBrowser"}, {"url", "https://**"}});
  // A deny entry without "app" holds for every application.
  const auto deny = url_entries({"https://evil.example"});
  EXPECT_FALSE(check_open_url("https://evil.example/x", std::nullopt, allow, deny));
  EXPECT_FALSE(check_open_url("https://evil.example/x", "inAppBrowser", allow, deny));
  EXPECT_TRUE(check_open_url("https://good.example/x", "inAppBrowser", allow, deny));
  // One with "app" holds only for that application.
  const std::vector<Json> deny_app = {Json{{"app", "inAppBrowser"}, {"url", "https://**"}}};
  // The deny entry matches every https host on the default port, yet a call without an application
  // is not affected by it.
  EXPECT_TRUE(check_open_url("https://good.example/x", std::nullopt, allow, deny_app));
  EXPECT_FALSE(check_open_url("https://good.example/x", "inAppBrowser", allow, deny_app));
  // Entries without "url" (file entries of other commands) are not URL entries.
  EXPECT_TRUE(check_open_url("https://good.example/", std::nullopt, allow, {Json{{"path", "$HOME/**"}}}));
  // An entry whose "url" cannot be parsed refuses everything, unlike the one above without a "url"
  // key, which is passed over.
  EXPECT_FALSE(check_open_url("https://good.example/", std::nullopt, allow, {Json{{"url", "::"}}}));
}

TEST(OpenerScope, DefaultUrls) {
  const auto allow = url_entries({"mailto:*", "tel:*", "http://*", "https://*"});
  EXPECT_TRUE(check_open_url("mailto:someone@example.com", std::nullopt, allow, {}));
  EXPECT_TRUE(check_open_url("tel:123", std::nullopt, allow, {}));
  EXPECT_TRUE(check_open_url("https://example.com/deep/path", std::nullopt, allow, {}));
  EXPECT_FALSE(check_open_url("sms:123", std::nullopt, allow, {}));
  // The URL matches "mailto:*", but that entry names no application, so it does not admit a call
  // that asks for "mail".
  EXPECT_FALSE(check_open_url("mailto:someone@example.com", "mail", allow, {}));
}

}  // namespace
