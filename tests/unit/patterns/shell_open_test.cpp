#include "support/patterns/shell_open.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ShellOpen, BuiltInRule) {
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://example.com", true},
      {"http://example.com/x", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"http://ab", true},
      {"http://a!", true},      // "\w+" then any character
      {"http://a", false},      // nothing after the word character
      {"https://", false},
      {"http:///etc/passwd", false},
      {"http://.evil", false},  // first character after the prefix is not a word character
      {"http://a\n", false},    // "." does not take a line feed
      {"http://ab\n", true},    // "\w+" = "a", "." = "b"
      {"mailto:", false},
      {"tel:+123", false},
      {"HTTPS://example.com", false},  // case as written
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"xhttps://example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vexa::patterns::shell_open_allowed(c.target), c.allowed) << c.target;
}

}  // namespace
