/*
 * Turns the URL patterns of scope entries into globs, one per component, and decides from them
 * whether a call may reach a URL. UrlPattern::parse cuts the pattern text into scheme, authority,
 * path, query and fragment, and matches() tests those globs against a parsed URL. The two check
 * functions parse the requested URL once, run it past the deny entries and then need one fitting
 * allow entry, so an empty allow list refuses everything. Both read entries through url_entry, and
 * a URL that does not parse or a deny entry that cannot be read ends in a refusal.
 */
#include "support/patterns/url_pattern.hpp"

#include <charconv>

namespace vexa::patterns {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects a lower-case scheme. A scheme not named here gives no value, which compares unequal to
// every number, so parse() then keeps the port.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Runs on the lowered scheme, so upper-case letters need no case here.
bool valid_scheme_pattern(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '*';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  UrlPattern p;
  p.text_ = std::string(pattern);
  auto bad = [&](std::string_view why) { return fail("invalid URL pattern: " + std::string(why)); };

  std::size_t colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0) return bad("no scheme");
  std::string scheme = lower(pattern.substr(0, colon));
  if (!valid_scheme_pattern(scheme)) return bad("invalid scheme");
  p.scheme_ = Glob::stars_only(scheme);
  std::string_view rest = pattern.substr(colon + 1);

  // Fragment, then query, are split off first: neither may hold the other's delimiter before it.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    p.fragment_ = Glob::stars_only(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query_ = Glob::stars_only(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    p.authority_ = true;
    rest.remove_prefix(2);
    // "//a.b:81/x*" gives the authority "a.b:81" and the path "/x*". Without a slash `end` is
    // npos, so substr takes the whole rest and the path stays empty.
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");
    std::string_view host = authority, port;
    bool has_port = false;
    // An IPv6 address holds colons itself, so the port is looked for only after the bracket:
    // "[::1]:81" gives the host "[::1]" and the port "81".
    if (!authority.empty() && authority.front() == '[') {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return bad("unclosed IPv6 address");
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return bad("invalid host");
        port = after.substr(1);
        has_port = true;
      }
    } else if (auto c = authority.find(':'); c != std::string_view::npos) {
      // A second colon ends up in the port and fails its digit check, as in "a:1:2".
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
      has_port = true;
    }
    std::string host_text = lower(host);
    if (host_text.find('*') == std::string::npos && !host_text.empty()) {
      // A literal host compares in the parser's form.
      auto parsed = url::parse("http://" + host_text + "/");
      if (!parsed || !parsed->host) return bad("invalid host");
      host_text = *parsed->host;
    }
    p.host_ = Glob::stars_only(host_text);
    // A bare trailing colon counts as no port given.
    if (has_port && !port.empty()) {
      if (port.find('*') != std::string_view::npos) {
        for (char c : port)
          if (c != '*' && (c < '0' || c > '9')) return bad("invalid port");
        p.port_ = Glob::stars_only(port);
      } else {
        // from_chars stops at the first character that is not part of the number, so ptr must have
        // reached the end: "80a" is refused. Writing the value back as text drops leading zeros,
        // "08080" becoming "8080", which is the form matches() compares with.
        int value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || ptr != port.data() + port.size() || value > 65535) return bad("invalid port");
        // The parser drops a scheme's default port, so such a pattern port means "none".
        if (default_port(scheme) != value) p.port_ = Glob::literal(std::to_string(value));
      }
    }
    if (!path.empty() && path != "/") p.path_ = Glob::stars_only(path);
  } else {
    if (!path.empty()) p.path_ = Glob::stars_only(path);
  }
  return p;
}

bool UrlPattern::matches(const url::Url& u) const {
  if (!scheme_.matches(u.scheme)) return false;
  if (authority_) {
    if (!u.host || !host_.matches(*u.host)) return false;
    // A missing port becomes an empty text, so a "*" glob can admit it while a numeric one cannot.
    const std::string port = u.port ? std::to_string(*u.port) : std::string();
    if (port_ ? !port_->matches(port) : !port.empty()) return false;
  } else if (u.host) {
    return false;
  }
  if (path_ && !path_->matches(u.pathname())) return false;
  // An absent query and an empty one look the same to the glob.
  if (query_ && !query_->matches(u.query.value_or(""))) return false;
  if (fragment_ && !fragment_->matches(u.fragment.value_or(""))) return false;
  return true;
}

bool UrlPattern::matches(std::string_view text) const {
  auto u = url::parse(text);
  return u && matches(*u);
}

namespace {

// Skip is an object without "url"; Unreadable is a non-object, a "url" that is not a string, or a
// pattern that parse() refuses. The deny loops treat the two differently, the allow loops pass
// over both.
enum class Entry { Skip, Unreadable, Pattern };

// The "url" member of a scope entry.
Entry url_entry(const Json& e, std::optional<UrlPattern>& out) {
  if (!e.is_object()) return Entry::Unreadable;
  auto it = e.find("url");
  if (it == e.end()) return Entry::Skip;
  if (!it->is_string()) return Entry::Unreadable;
  auto p = UrlPattern::parse(it->get_ref<const std::string&>());
  if (!p) return Entry::Unreadable;
  out = std::move(*p);
  return Entry::Pattern;
}

}  // namespace

Result<void> check_http_url(std::string_view url_text, const std::vector<Json>& allow, const std::vector<Json>& deny) {
  auto refused = [&] { return fail("url not allowed on the configured scope: " + std::string(url_text)); };
  auto u = url::parse(url_text);
  if (!u) return refused();
  for (const auto& e : deny) {
    std::optional<UrlPattern> p;
    switch (url_entry(e, p)) {
      case Entry::Skip:
        continue;
      case Entry::Unreadable:
        return refused();
      case Entry::Pattern:
        if (p->matches(*u)) return refused();
    }
  }
  for (const auto& e : allow) {
    std::optional<UrlPattern> p;
    if (url_entry(e, p) == Entry::Pattern && p->matches(*u)) return {};
  }
  return refused();
}

Result<void> check_open_url(std::string_view url_text, std::optional<std::string_view> app,
                            const std::vector<Json>& allow, const std::vector<Json>& deny) {
  auto refused = [&] {
    std::string text = "Not allowed to open url " + std::string(url_text);
    if (app) text += " with " + std::string(*app);
    return fail(std::move(text));
  };
  // 1: the entry names this application; 0: it names another; -1: it names none.
  auto names = [&](const Json& e) -> int {
    // find() needs an object here, which holds because names() is called only after url_entry has
    // answered Pattern.
    auto it = e.find("app");
    if (it == e.end() || it->is_null()) return -1;
    return it->is_string() && app && it->get_ref<const std::string&>() == *app ? 1 : 0;
  };
  auto u = url::parse(url_text);
  if (!u) return refused();
  for (const auto& e : deny) {
    std::optional<UrlPattern> p;
    switch (url_entry(e, p)) {
      case Entry::Skip:
        continue;
      case Entry::Unreadable:
        return refused();
      case Entry::Pattern:
        // An entry for another application does not deny: with its "app" set to "x", a call naming
        // "y" or no application goes on to the next entry.
        if (p->matches(*u) && names(e) != 0) return refused();
    }
  }
  for (const auto& e : allow) {
    std::optional<UrlPattern> p;
    if (url_entry(e, p) != Entry::Pattern || !p->matches(*u)) continue;
    int n = names(e);
    if ((n == -1 && !app) || n == 1) return {};
  }
  return refused();
}

}  // namespace vexa::patterns
