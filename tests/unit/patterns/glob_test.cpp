/*
 * Runs pattern and text pairs through the wildcard matcher and compares the answers. A pattern is
 * compiled first and may be refused, so the result is tested before it is used, while the literal
 * and stars_only forms hand back a matcher directly. The last test guards the running time on a
 * pattern with many stars.
 */
#include "support/patterns/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vexa::patterns::Glob;

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(Glob, Table) {
  // A pattern has to cover the whole text. In "a*b*c" against "abcbc" the first star can be empty
  // and the second takes "cb". A "]" right after "[" or "[!" is a member of the class, and the
  // reversed range "9-0" still takes 5.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything/at all", true},
      {"m*", "main", true},
      {"m*", "xmain", false},
      {"*n", "main", true},
      {"*n", "mains", false},
      {"m*n", "mn", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*b*c", "abcbc", true},
      {"a*bc", "abcbc", true},
      {"a*bcd", "abcbcbcd", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"[mw]ain", "wain", true},
      {"[mw]ain", "rain", false},
      {"[!mw]ain", "rain", true},
      {"[^mw]ain", "main", false},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[9-0]", "w5", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"**", "x", true},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, UnclosedClassIsAnError) {
  EXPECT_FALSE(Glob::compile("win[dow"));
  EXPECT_FALSE(Glob::compile("["));
  EXPECT_FALSE(Glob::compile("[!"));
}

TEST(Glob, LiteralAndStarsOnly) {
  EXPECT_TRUE(Glob::literal("a*[b]?").matches("a*[b]?"));
  EXPECT_FALSE(Glob::literal("a*").matches("ab"));
  // Here "?" stands for itself while "*" stays a wildcard.
  EXPECT_TRUE(Glob::stars_only("a?*").matches("a?zz"));
  EXPECT_FALSE(Glob::stars_only("a?*").matches("ab"));
  EXPECT_TRUE(Glob::compile("main")->is_literal());
  EXPECT_FALSE(Glob::compile("ma*")->is_literal());
}

// A backtracking matcher needs exponential time on this pair; the two-pointer
// matcher answers at once.
TEST(Glob, ManyStarsDoNotBlowUp) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  // The text has no "b", so the first answer must be no even though every "*a" can be satisfied.
  pattern += "*b";
  const std::string text(20000, 'a');
  auto g = Glob::compile(pattern);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->matches(text));
  EXPECT_TRUE(g->matches(text + "b"));
}

}  // namespace
