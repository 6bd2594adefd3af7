#pragma once
// Semantic versions (SemVer 2.0.0), parsed strictly.
//
// A version is major.minor.patch, an optional pre-release after "-" and
// optional build metadata after "+". Numbers and numeric pre-release
// identifiers have no leading zeros; nothing else (a leading "v", spaces) is
// accepted. Callers that tolerate such forms strip them before parsing.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::semver {

// One dot-separated pre-release identifier. Numeric identifiers (digits
// only) keep their text, so any length compares correctly.
struct Identifier {
  std::string text;
  bool numeric = false;

  friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre;     // empty: a release
  std::vector<std::string> build;  // empty: no build metadata

  // The canonical text: what parse() read, for any version it accepted.
  std::string to_string() const;
};

Result<Version> parse(std::string_view text);

// SemVer precedence: <0, 0 or >0. Build metadata is ignored, so
// 1.0.0+a and 1.0.0+b compare equal.
int compare(const Version& a, const Version& b);

// Precedence, then build metadata as a tie-break: no metadata ranks below
// any, and identifiers compare one by one like pre-release ones (digits-only
// identifiers as numbers and below the others, the others in ASCII order, a
// shorter list below a longer one it begins). Digits-only identifiers that
// are equal as numbers ("1", "01") are ordered by length, so 0 means the
// two versions are the same.
int compare_with_build(const Version& a, const Version& b);

// Comparison operators order by precedence (compare()), so == holds between
// versions that differ only in build metadata.
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::weak_ordering operator<=>(const Version& a, const Version& b) {
  const int c = compare(a, b);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace vexa::semver
