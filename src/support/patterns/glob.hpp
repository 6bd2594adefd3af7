#pragma once
// Glob patterns over a single text (window and web-view labels, one path
// component, one URL component).
//
//   *      any run of bytes, the empty run included
//   ?      exactly one byte
//   [abc]  one byte of the class; ranges "a-z"; "[!...]" or "[^...]" negates;
//          a "]" right after the opening (or after the negation) is a member
//
// Any other byte stands for itself, so a pattern without these characters
// matches only the text equal to it. Matching is the greedy two-pointer
// algorithm: it remembers only the last "*", so its cost is bounded by
// pattern length times text length, whatever the number of stars.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::patterns {

class Glob {
 public:
  // Fails only for an unclosed "[" class.
  static Result<Glob> compile(std::string_view pattern);
  // A pattern whose bytes all stand for themselves.
  static Glob literal(std::string_view text);
  // A pattern where only "*" is special (URL components).
  static Glob stars_only(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }
  // True when the pattern has no wildcard and so matches exactly one text.
  bool is_literal() const;

 private:
  struct Token {
    enum class Kind : std::uint8_t { Byte, AnyByte, Class, Star };
    Kind kind;
    unsigned char byte = 0;
    std::size_t cls = 0;  // index into classes_ for Kind::Class
  };
  struct Class {
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    bool contains(unsigned char c) const;
  };
  bool one(const Token& t, unsigned char c) const;

  std::string text_;
  std::vector<Token> tokens_;
  std::vector<Class> classes_;
};

}  // namespace vexa::patterns
