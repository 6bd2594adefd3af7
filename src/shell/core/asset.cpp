/*
 * Turns an asset request into a file and a span of its bytes. The URL text is cut down and
 * percent-decoded to an absolute path, which locate checks against the scope before it touches the
 * disk. The size locate reports is what parse_range needs to fit a Range header to the file, and
 * content_range prints that answer. Nothing is kept between calls, and the file's content is not
 * read here.
 */
#include "shell/core/asset.hpp"

#include <sys/stat.h>

#include <limits>

#include "support/json/json.hpp"
#include "support/patterns/path_scope.hpp"
#include "support/url/url.hpp"

namespace vexa::shell::asset {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class Number { Ok, Invalid, Overflow };

// Overflow does not end the loop, so a later non-digit still counts: twenty nines followed by x is
// Invalid. On Invalid, out is left untouched; on Overflow it holds a partial value that callers
// must replace or drop.
Number parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return Number::Invalid;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return Number::Invalid;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  out = v;
  return overflow ? Number::Overflow : Number::Ok;
}

bool starts_with_bytes_unit(std::string_view s) {
  constexpr std::string_view unit = "bytes=";
  if (s.size() < unit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != unit[i]) return false;
  }
  return true;
}

}  // namespace

std::string path_of_url_path(std::string_view url_path) {
  // Dropped before decoding: /%2Fa%2Fb becomes %2Fa%2Fb and then /a/b, where keeping the slash
  // would give //a/b.
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string out = url::percent_decode(url_path);
  // The unencoded form asset://localhost/home/... names the same file.
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::string path_of_url(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  std::size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // Cut before decoding, so an escaped question mark stays in the name: /%2Fa%3Fb?x names /a?b.
  path = path.substr(0, path.find_first_of("?#"));
  return path_of_url_path(path);
}

Target locate(std::string_view path, const std::vector<std::string>& scope, const platform::Directories& dirs) {
  std::vector<Json> allow;
  for (const auto& p : scope) allow.push_back(Json{{"path", p}});
  patterns::PathScope checker(allow, {}, [&dirs](std::string_view v) { return dirs.resolve_variable(v); });
  Target t;
  auto admitted = checker.check(path);
  if (!admitted) {
    t.status = 403;
    return t;
  }
  struct stat st {};
  // Uses the path the checker returned, not the raw request, so the file examined is the one
  // admitted.
  if (::stat(admitted->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    t.status = 404;
    return t;
  }
  t.status = 200;
  t.path = std::move(*admitted);
  t.size = static_cast<std::uint64_t>(st.st_size);
  return t;
}

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeAnswer whole;
  RangeAnswer bad;
  bad.kind = RangeAnswer::Kind::Unsatisfiable;
  if (!header) return whole;
  std::string_view s = trim(*header);
  if (!starts_with_bytes_unit(s)) return whole;  // a unit we do not serve: the whole file
  std::string_view spec = trim(s.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return bad;
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));

  RangeAnswer out;
  out.kind = RangeAnswer::Kind::Partial;
  if (a.empty()) {  // the last n bytes
    std::uint64_t n = 0;
    Number r = parse_number(b, n);
    if (r == Number::Invalid) return bad;
    if (r == Number::Overflow) n = std::numeric_limits<std::uint64_t>::max();
    if (n == 0 || size == 0) return bad;
    // With n = 300, a file of 1000 bytes gives 700 to 999 and one of 200 bytes gives 0 to 199. The
    // check above keeps size - 1 from wrapping.
    out.range = {size > n ? size - n : 0, size - 1};
    return out;
  }
  std::uint64_t first = 0, last = std::numeric_limits<std::uint64_t>::max();
  Number r = parse_number(a, first);
  // A first byte too large for 64 bits lies past the end of any file, so overflow is refused here,
  // while an overflowing last byte is merely clamped.
  if (r != Number::Ok) return bad;
  if (!b.empty()) {
    Number q = parse_number(b, last);
    if (q == Number::Invalid) return bad;
    if (q == Number::Overflow) last = std::numeric_limits<std::uint64_t>::max();
    if (last < first) return bad;
  }
  // Also catches an empty file, so size - 1 below cannot wrap. For 200 bytes, 0-499 is shortened
  // to 0 to 199.
  if (first >= size) return bad;
  out.range = {first, std::min(last, size - 1)};
  return out;
}

std::string content_range(const RangeAnswer& answer, std::uint64_t size) {
  if (answer.kind == RangeAnswer::Kind::Partial)
    return "bytes " + std::to_string(answer.range.first) + "-" + std::to_string(answer.range.last) + "/" +
           std::to_string(size);
  return "bytes */" + std::to_string(size);
}

}  // namespace vexa::shell::asset
