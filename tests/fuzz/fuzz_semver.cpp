// Semantic versions: an accepted text is its own canonical form, and the two
// orders are consistent. The input is up to three versions, one per line.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "support/semver/semver.hpp"

using vexa::semver::compare;
using vexa::semver::compare_with_build;
using vexa::semver::Version;

namespace {

// Reduces a result to -1, 0 or 1, so that two orders can be compared by equality and a swapped
// call by negation.
int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Version> versions;
  // At most three parts, which keeps the triple loop below to 27 rounds. A fourth line stays
  // inside the third part, line break included.
  for (std::string_view line : vexa::fuzz::split(vexa::fuzz::as_text(data, size), "\n", 3)) {
    auto v = vexa::semver::parse(line);
    // Refused lines are skipped, so between zero and three versions reach the loops.
    if (!v) {
      FUZZ_CHECK(!v.error().empty(), std::string(line));
      continue;
    }
    FUZZ_CHECK(v->to_string() == line, "canonical text differs:", std::string(line), v->to_string());
    FUZZ_CHECK(compare(*v, *v) == 0 && compare_with_build(*v, *v) == 0, std::string(line));
    versions.push_back(std::move(*v));
  }
  // Visits every ordered pair, each version with itself included, so both directions of a
  // comparison are covered.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      const Version& a = versions[i];
      const Version& b = versions[j];
      const int p = sign(compare(a, b));
      const int w = sign(compare_with_build(a, b));
      FUZZ_CHECK(p == -sign(compare(b, a)), "precedence is not antisymmetric:", a.to_string(), b.to_string());
      FUZZ_CHECK(w == -sign(compare_with_build(b, a)), "build order is not antisymmetric:", a.to_string(),
                 b.to_string());
      // The build order refines precedence, and only equal texts tie in it.
      FUZZ_CHECK(p == 0 || w == p, "build order contradicts precedence:", a.to_string(), b.to_string());
      // For 1.0.0+a and 1.0.0+b precedence gives 0, but the build order must not, since the texts
      // differ. Two equal lines must tie.
      FUZZ_CHECK((w == 0) == (a.to_string() == b.to_string()), "tie of different versions:", a.to_string(),
                 b.to_string());
      for (std::size_t k = 0; k < versions.size(); ++k) {
        const Version& c = versions[k];
        // Testing "<=" is enough, because the loops also visit the same three versions in every
        // other order.
        if (compare(a, b) <= 0 && compare(b, c) <= 0)
          FUZZ_CHECK(compare(a, c) <= 0, "precedence is not transitive:", a.to_string(), b.to_string(),
                     c.to_string());
        if (compare_with_build(a, b) <= 0 && compare_with_build(b, c) <= 0)
          FUZZ_CHECK(compare_with_build(a, c) <= 0, "build order is not transitive:", a.to_string(), b.to_string(),
                     c.to_string());
      }
    }
  }
  return 0;
}
