#include "support/patterns/shell_open.hpp"

#include <array>

namespace vexa::patterns {

namespace {

bool word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool shell_open_allowed(std::string_view target) {
  constexpr std::array<std::string_view, 4> prefixes = {"mailto:", "tel:", "http://", "https://"};
  for (auto prefix : prefixes) {
    if (target.substr(0, prefix.size()) != prefix) continue;
    const std::size_t i = prefix.size();
    // "\w+" may stop after its first character, so ".+" needs only the next one,
    // which must not be a line feed: a word character never is, and any other
    // character is taken by "." itself.
    if (i + 1 < target.size() && word(target[i]) && target[i + 1] != '\n') return true;
  }
  return false;
}

}  // namespace vexa::patterns
