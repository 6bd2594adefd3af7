/*
 * Keeps header fields in one vector that is scanned from the front, so order and repeats survive,
 * and lookup and removal share one case-insensitive comparison. The length parser stands apart and
 * answers nothing rather than a partial number.
 */
#include <limits>

#include "support/http/http.hpp"

namespace vexa::http {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void Headers::add(std::string name, std::string value) {
  entries_.push_back(Header{std::move(name), std::move(value)});
}

std::size_t Headers::remove(std::string_view name) {
  std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const Header& h) { return iequals(h.name, name); });
  return before - entries_.size();
}

// The view points into the stored field, so a later add or remove can leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Header& h : entries_) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 is refused.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace vexa::http
