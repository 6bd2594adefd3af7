/*
 * Parses strict semantic versions, writes them back as text and orders them. Parser moves the
 * cursor pos_ over the text once, number and expect_dot taking the three numbers and identifiers
 * the lists after '-' and '+'; the first failure ends the parse. compare ranks the numbers and
 * then the pre-release, and compare_with_build adds the build metadata as a last tie-break. Both
 * take their lists through compare_lists, which works on texts, so identifiers longer than any
 * integer type still order by value.
 */
#include "support/semver/semver.hpp"

#include "support/text/text.hpp"

#include <algorithm>
#include <cstdio>

namespace vexa::semver {
namespace {

using text::describe_char;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    Version v;
    auto major = number("major version number");
    if (!major) return fail(major.error());
    v.major = *major;
    if (auto dot = expect_dot("major version number"); !dot) return fail(dot.error());
    auto minor = number("minor version number");
    if (!minor) return fail(minor.error());
    v.minor = *minor;
    if (auto dot = expect_dot("minor version number"); !dot) return fail(dot.error());
    auto patch = number("patch version number");
    if (!patch) return fail(patch.error());
    v.patch = *patch;

    if (at_end()) return v;
    // The order of the two tests matters: '-' is also an identifier character, so in "1.0.0+a-b"
    // it belongs to the build metadata and starts no pre-release.
    if (peek() == '-') {
      ++pos_;
      if (auto pre = identifiers(/*pre_release=*/true, v); !pre) return fail(pre.error());
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      if (auto build = identifiers(/*pre_release=*/false, v); !build) return fail(build.error());
    }
    // Text is left here only when something else follows the patch number, as in "1.2.3x":
    // identifiers() succeeds only at the end or, for a pre-release, at '+'.
    if (!at_end()) {
      return fail("unexpected character " + describe_char(text_, pos_) +
                  " after patch version number, expected '-', '+' or the end");
    }
    return v;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  Result<std::uint64_t> number(const char* part) {
    if (at_end()) return fail(std::string("unexpected end of input while parsing ") + part);
    if (!is_digit(peek())) {
      return fail("unexpected character " + describe_char(text_, pos_) + " while parsing " + part);
    }
    // A lone "0" passes, "01" does not.
    if (peek() == '0' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1])) {
      return fail(std::string("invalid leading zero in ") + part);
    }
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
      // 1844674407370955161 the digit 5 still fits and gives the maximum, while for 6 the limit
      // drops to 1844674407370955160 and the number is refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return fail(std::string("value of ") + part + " exceeds 18446744073709551615");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    return value;
  }

  Result<void> expect_dot(const char* after) {
    if (at_end()) return fail(std::string("unexpected end of input after ") + after + ", expected '.'");
    if (peek() != '.') {
      return fail("unexpected character " + describe_char(text_, pos_) + " after " + after + ", expected '.'");
    }
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to the end, or (for a pre-release) up to "+".
  Result<void> identifiers(bool pre_release, Version& v) {
    const char* kind = pre_release ? "pre-release identifier" : "build metadata identifier";
    for (;;) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      // '+' ends an identifier only in a pre-release; inside build metadata, as in "1.0.0+a+b", it
      // is an unexpected character.
      const bool stop = at_end() || peek() == '.' || (pre_release && peek() == '+');
      if (!stop) {
        return fail("unexpected character " + describe_char(text_, pos_) + " while parsing " + kind);
      }
      // Catches "1.0.0-", "1.0.0-a..b" and a trailing dot, where no character was consumed.
      if (id.empty()) return fail(std::string("empty ") + kind);
      if (pre_release) {
        const bool numeric = all_digits(id);
        // Build metadata skips this rule, so "1.0.0+01" is accepted.
        if (numeric && id.size() > 1 && id[0] == '0') {
          return fail(std::string("invalid leading zero in ") + kind);
        }
        v.pre.push_back(Identifier{std::string(id), numeric});
      } else {
        v.build.emplace_back(id);
      }
      if (at_end() || peek() != '.') return {};
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int compare_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Digits-only texts of any length as numbers. Leading zeros (possible only
// in build metadata) are skipped for the value; equal values then order by
// length so that distinct texts never compare equal.
int compare_numeric_text(std::string_view a, std::string_view b) {
  // For a text of zeros find_first_not_of gives npos, which min turns into the size, so the value
  // part is empty and shorter than that of any other number. "007" against "10" becomes "7"
  // against "10", and the length decides.
  const std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (a_digits.size() != b_digits.size()) return a_digits.size() < b_digits.size() ? -1 : 1;
  // With equal lengths and no leading zeros, character order is numeric order.
  if (const int c = a_digits.compare(b_digits); c != 0) return sign(c);
  return compare_u64(a.size(), b.size());
}

int compare_identifier(std::string_view a, bool a_numeric, std::string_view b, bool b_numeric) {
  if (a_numeric && b_numeric) return compare_numeric_text(a, b);
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return sign(a.compare(b));
}

// `text` must return a view into the element itself, not into a temporary. When one list begins
// the other, the shorter ranks lower: "alpha" is below "alpha.1".
template <class T, class Text, class Numeric>
int compare_lists(const std::vector<T>& a, const std::vector<T>& b, Text text, Numeric numeric) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int c = compare_identifier(text(a[i]), numeric(a[i]), text(b[i]), numeric(b[i]));
    if (c != 0) return c;
  }
  return compare_u64(a.size(), b.size());
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += pre[i].text;
  }
  for (std::size_t i = 0; i < build.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += build[i];
  }
  return out;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

int compare(const Version& a, const Version& b) {
  if (const int c = compare_u64(a.major, b.major); c != 0) return c;
  if (const int c = compare_u64(a.minor, b.minor); c != 0) return c;
  if (const int c = compare_u64(a.patch, b.patch); c != 0) return c;
  // A release ranks above every pre-release of the same version.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Both lists are empty or both are filled here. The step above is needed because compare_lists
  // would rank an empty list lowest.
  return compare_lists(
      a.pre, b.pre, [](const Identifier& id) -> std::string_view { return id.text; },
      [](const Identifier& id) { return id.numeric; });
}

int compare_with_build(const Version& a, const Version& b) {
  if (const int c = compare(a, b); c != 0) return c;
  // Missing metadata needs no special case, since an empty list already ranks lowest. Whether an
  // identifier is numeric is worked out again here, as build identifiers are stored as plain text.
  return compare_lists(
      a.build, b.build, [](const std::string& id) -> std::string_view { return id; },
      [](const std::string& id) { return all_digits(id); });
}

}  // namespace vexa::semver
