// The Content-Length rule against a plain reading of it: one or more ASCII
// digits, optionally after one "+", fitting an unsigned 64-bit integer.
// Also the header list's case-insensitive look-up and removal.

#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "support/http/http.hpp"

namespace {

std::optional<std::uint64_t> reference(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa::fuzz::as_text(data, size);
  const auto got = vexa::http::parse_content_length(text);
  const auto want = reference(text);
  FUZZ_CHECK(got == want, "Content-Length rule differs:", std::string(text),
             got ? std::to_string(*got) : "unknown");

  // "<name>:<value>" lines: look-up by a differently cased name finds the first.
  const auto parts = vexa::fuzz::split(text, ":", 2);
  if (parts.size() == 2 && !parts[0].empty()) {
    std::string other(parts[0]);
    for (char& c : other) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : lower(c);
    FUZZ_CHECK(vexa::http::iequals(parts[0], other), std::string(parts[0]));
    vexa::http::Headers headers;
    headers.add(std::string(parts[0]), std::string(parts[1]));
    headers.add("X-Second", "2");
    headers.add(std::string(parts[0]), "later");
    auto v = headers.get(other);
    FUZZ_CHECK(v && *v == parts[1], std::string(parts[0]));
    const std::size_t removed = headers.remove(other);
    FUZZ_CHECK(removed >= 2 && !headers.contains(parts[0]), std::string(parts[0]));
  }
  return 0;
}
