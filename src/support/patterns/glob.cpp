/*
 * Turns a pattern into a flat list of tokens and matches texts against it byte by byte. Three
 * builders fill the same list and differ only in which characters they treat as special; class
 * tokens refer to a side table of byte ranges. The matcher handles stars itself and leaves every
 * other token to a one-byte test.
 */
#include "support/patterns/glob.hpp"

namespace vexa::patterns {

bool Glob::Class::contains(unsigned char c) const {
  bool in = false;
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  // Negation flips the result, so "[!a-c]" takes "d" and refuses "b".
  return in != negated;
}

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.text_ = std::string(pattern);
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '*') {
      // Runs of stars behave as one.
      if (g.tokens_.empty() || g.tokens_.back().kind != Token::Kind::Star) g.tokens_.push_back({Token::Kind::Star});
    } else if (c == '?') {
      g.tokens_.push_back({Token::Kind::AnyByte});
    } else if (c == '[') {
      Class cls;
      std::size_t j = i + 1;
      if (j < n && (pattern[j] == '!' || pattern[j] == '^')) {
        cls.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < n) {
        auto lo = static_cast<unsigned char>(pattern[j]);
        // A "]" in first place falls through and becomes a member: "[]a]" holds "]" and "a".
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        // A "-" just before the closing "]" makes no range, so "[a-]" holds "a" and "-".
        if (j + 2 < n && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          auto hi = static_cast<unsigned char>(pattern[j + 2]);
          // A reversed range such as "z-a" is read as "a-z"; unswapped it would contain nothing.
          if (hi < lo) std::swap(lo, hi);
          cls.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          cls.ranges.emplace_back(lo, lo);
          ++j;
        }
      }
      if (!closed) return fail("invalid glob pattern: unclosed character class");
      g.classes_.push_back(std::move(cls));
      // An index, not a pointer, so the token stays valid when classes_ grows or the Glob is
      // moved.
      g.tokens_.push_back({Token::Kind::Class, 0, g.classes_.size() - 1});
      // Leaves i on the closing "]"; the loop's own increment steps past it.
      i = j;
    } else {
      g.tokens_.push_back({Token::Kind::Byte, c});
    }
  }
  return g;
}

Glob Glob::literal(std::string_view text) {
  Glob g;
  g.text_ = std::string(text);
  g.tokens_.reserve(text.size());
  for (char c : text) g.tokens_.push_back({Token::Kind::Byte, static_cast<unsigned char>(c)});
  return g;
}

Glob Glob::stars_only(std::string_view pattern) {
  Glob g;
  g.text_ = std::string(pattern);
  for (char c : pattern) {
    if (c == '*') {
      if (g.tokens_.empty() || g.tokens_.back().kind != Token::Kind::Star) g.tokens_.push_back({Token::Kind::Star});
    } else {
      g.tokens_.push_back({Token::Kind::Byte, static_cast<unsigned char>(c)});
    }
  }
  return g;
}

bool Glob::is_literal() const {
  // An empty pattern counts as literal too: it matches just the empty text.
  for (const auto& t : tokens_)
    if (t.kind != Token::Kind::Byte) return false;
  return true;
}

bool Glob::one(const Token& t, unsigned char c) const {
  switch (t.kind) {
    case Token::Kind::Byte:
      return t.byte == c;
    case Token::Kind::AnyByte:
      return true;
    case Token::Kind::Class:
      return classes_[t.cls].contains(c);
    case Token::Kind::Star:
      // A star is consumed in matches() before this test is reached.
      return false;
  }
  return false;
}

bool Glob::matches(std::string_view text) const {
  const std::size_t m = tokens_.size();
  const std::size_t n = text.size();
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t p = 0, t = 0, star_p = none, star_t = 0;
  // With "a*bc" on "abxbc" the star first takes nothing and "b" matches, but "x" is not "c". The
  // star then takes "b", then "x", and the remaining "bc" matches.
  while (t < n) {
    if (p < m && tokens_[p].kind == Token::Kind::Star) {
      star_p = p++;
      star_t = t;
    } else if (p < m && one(tokens_[p], static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star_p != none) {
      // Let the last star take one more byte and retry from there.
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < m && tokens_[p].kind == Token::Kind::Star) ++p;
  // Once the text is used up, any token left other than a star still needs a byte, so the match
  // fails.
  return p == m;
}

}  // namespace vexa::patterns
