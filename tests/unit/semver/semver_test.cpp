// Strict semantic versions: parsing, precedence and the build-metadata order.

#include "support/semver/semver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace {

using vexa::semver::compare;
using vexa::semver::compare_with_build;
using vexa::semver::parse;
using vexa::semver::Version;

// Returns an empty value after recording a parse failure, so callers check for the member they
// need before indexing; reading a missing key of a constant JSON object is not a defined lookup.
vexa::Json load(const char* name) {
  std::ifstream in(std::string(VEXA_TESTDATA_DIR "/semver/") + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = vexa::parse_json(text.str());
  if (!parsed) ADD_FAILURE() << name << ": " << parsed.error();
  return parsed ? *parsed : vexa::Json();
}

// Reduces a comparison to -1, 0 or 1, because the test data stores exactly these values while the
// tests rely only on the sign of what compare returns.
int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// For texts that are expected to be valid. A refusal is recorded and a default version returned,
// since a fatal assertion cannot be used in a function that returns a value; later checks in the
// same test may then fail as a consequence.
Version must_parse(const std::string& text) {
  auto v = parse(text);
  if (!v) {
    ADD_FAILURE() << "parse(\"" << text << "\"): " << v.error();
    return Version{};
  }
  return *v;
}

// The official SemVer regular expression, as an independent judge of which
// texts are valid.
const std::regex& official_regex() {
  // Compiled once and kept, as building a std::regex is costly and several tests match against it
  // in loops.
  static const std::regex re = [] {
    const vexa::Json data = load("semver_spec_examples.json");
    const bool present = data.contains("official_regex_numbered_groups");
    if (!present) ADD_FAILURE() << "semver_spec_examples.json has no official regex";
    // The variant with numbered groups is needed because the ECMAScript grammar of std::regex has
    // no named groups. If the entry is missing, the fallback matches nothing but the empty string,
    // so the tests of valid texts fail visibly.
    return std::regex(present ? data["official_regex_numbered_groups"].get<std::string>() : std::string("^$"),
                      std::regex::ECMAScript);
  }();
  return re;
}

TEST(SemverPairs, PrecedenceMatchesEveryStrictPair) {
  const vexa::Json data = load("semver_pairs.json");
  ASSERT_TRUE(data.contains("pairs"));
  std::size_t compared = 0;
  std::size_t skipped = 0;
  for (const auto& p : data["pairs"]) {
    const std::string a = p["a"].get<std::string>();
    const std::string b = p["b"].get<std::string>();
    const int expected = p["sign"].get<int>();
    // Lenient forms ("v1.2.3", "= 1.2.3", spaces) are not SemVer; the strict
    // parser must refuse at least one side of each such pair.
    const bool loose = p.contains("node_semver_loose") && p["node_semver_loose"].get<bool>();
    const bool spec_valid = !p.contains("both_spec_valid") || p["both_spec_valid"].get<bool>();
    if (loose || !spec_valid) {
      ++skipped;
      // One refusal is enough, because a lenient pair may combine a proper version with a loose
      // one.
      EXPECT_TRUE(!parse(a) || !parse(b)) << "a lenient pair parsed strictly: " << a << " / " << b;
      continue;
    }
    const Version va = must_parse(a);
    const Version vb = must_parse(b);
    EXPECT_EQ(sign(compare(va, vb)), expected) << a << " vs " << b;
    // Comparing in the other direction must flip the sign, which also requires 0 in both
    // directions for equal versions.
    EXPECT_EQ(sign(compare(vb, va)), -expected) << b << " vs " << a;
    // Printing has to give back the exact input, so parsing may not normalise or drop any part.
    EXPECT_EQ(va.to_string(), a);
    EXPECT_EQ(vb.to_string(), b);
    ++compared;
  }
  // Each pair must land in one of the two counters, and the file's own count confirms that none
  // was lost.
  EXPECT_EQ(compared + skipped, data["count"].get<std::size_t>());
  // 120 strict pairs, 59 lenient ones.
  EXPECT_EQ(compared, 120u);
  // Fixed totals show when a pair moves from one kind to the other, which the sum above would not
  // reveal: 120 + 59 = 179 either way.
  EXPECT_EQ(skipped, 59u);
}

TEST(SemverSpecExamples, PrecedenceChainsAreStrictlyIncreasing) {
  const vexa::Json data = load("semver_spec_examples.json");
  ASSERT_TRUE(data.contains("precedence_chains"));
  for (const auto& chain : data["precedence_chains"]) {
    std::vector<Version> versions;
    for (const auto& text : chain["chain"]) versions.push_back(must_parse(text.get<std::string>()));
    // Every pair is compared and not just neighbours, so a chain of four versions gives six
    // comparisons. This catches an order that holds step by step but is not transitive.
    for (std::size_t i = 0; i < versions.size(); ++i) {
      for (std::size_t j = i + 1; j < versions.size(); ++j) {
        EXPECT_LT(compare(versions[i], versions[j]), 0) << chain["text"] << ": " << i << " < " << j;
        EXPECT_GT(compare(versions[j], versions[i]), 0) << chain["text"] << ": " << j << " > " << i;
        // The operator must agree with compare.
        EXPECT_TRUE(versions[i] < versions[j]);
      }
    }
  }
}

TEST(SemverSpecExamples, ValidExamplesParseAndPrintBack) {
  const vexa::Json data = load("semver_spec_examples.json");
  ASSERT_TRUE(data.contains("valid_examples"));
  for (const auto& [group, list] : data["valid_examples"].items()) {
    for (const auto& text : list) {
      const std::string s = text.get<std::string>();
      // Checks the test data and the regular expression against each other before the parser is
      // judged by the same text.
      EXPECT_TRUE(std::regex_match(s, official_regex())) << s;
      EXPECT_EQ(must_parse(s).to_string(), s) << group;
    }
  }
}

TEST(SemverSpecExamples, BuildMetadataIsIgnoredForPrecedenceOnly) {
  const vexa::Json data = load("semver_spec_examples.json");
  ASSERT_TRUE(data.contains("equal_precedence_derived_here"));
  // Each entry is an array of the first version, the second version and the expected sign.
  for (const auto& p : data["equal_precedence_derived_here"]["pairs"]) {
    const std::string a = p[0].get<std::string>();
    const std::string b = p[1].get<std::string>();
    const Version va = must_parse(a);
    const Version vb = must_parse(b);
    EXPECT_EQ(sign(compare(va, vb)), p[2].get<int>()) << a << " vs " << b;
    // Equality follows precedence, so two versions can be equal and still print differently. Code
    // that needs identical texts has to use compare_with_build or compare the strings.
    EXPECT_TRUE(va == vb) << a << " == " << b;
    // Each pair's first version carries build metadata, the second none.
    EXPECT_GT(compare_with_build(va, vb), 0) << a << " vs " << b;
    EXPECT_LT(compare_with_build(vb, va), 0) << b << " vs " << a;
  }
}

TEST(SemverParse, Components) {
  // Only the first hyphen after the patch number opens the pre-release; the one inside "x-y" is
  // part of the identifier.
  const Version v = must_parse("10.20.30-rc.1.x-y+build.007.sha");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 30u);
  ASSERT_EQ(v.pre.size(), 3u);
  EXPECT_EQ(v.pre[0].text, "rc");
  // The flag is set for identifiers made up of digits alone and selects numeric comparison.
  EXPECT_FALSE(v.pre[0].numeric);
  EXPECT_EQ(v.pre[1].text, "1");
  EXPECT_TRUE(v.pre[1].numeric);
  EXPECT_EQ(v.pre[2].text, "x-y");
  // Build identifiers are kept as text, so the zeros of 007 survive; the same form would be
  // refused in a pre-release.
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007", "sha"}));

  // The largest value that fits 64 bits, accepted in all three places. One more is refused in the
  // test of larger numbers below.
  const Version max = must_parse("18446744073709551615.18446744073709551615.18446744073709551615");
  EXPECT_EQ(max.major, UINT64_MAX);
  EXPECT_EQ(max.patch, UINT64_MAX);
}

// Holds the complete message, so that a refusal for the wrong reason fails as well.
struct Invalid {
  const char* text;
  const char* error;
};

TEST(SemverParse, InvalidInputsAreRefusedWithTheirReason) {
  // Parsing stops at the first problem, and the message says which part was being read. An
  // unexpected character gets a different wording inside a number than after it: "1.x.3" fails
  // while parsing the minor number, "1x.2.3" after the major one. Leading zeros are refused in the
  // three numbers and in numeric pre-release identifiers. Characters outside ASCII are shown by
  // code point, and invalid UTF-8 by byte value.
  const Invalid cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number, expected '-', '+' or the end"},
      {"1.2.3\n", "unexpected character U+000A after patch version number, expected '-', '+' or the end"},
      {"=1.2.3", "unexpected character '=' while parsing major version number"},
      {"1", "unexpected end of input after major version number, expected '.'"},
      {"1.2", "unexpected end of input after minor version number, expected '.'"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number, expected '-', '+' or the end"},
      {"1x.2.3", "unexpected character 'x' after major version number, expected '.'"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"-1.2.3", "unexpected character '-' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3-a.", "empty pre-release identifier"},
      {"1.2.3-+b", "empty pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' while parsing pre-release identifier"},
      {"1.2.3-\xc3\xa9", "unexpected character U+00E9 while parsing pre-release identifier"},
      {"1.2.3-a\xff", "unexpected character byte 0xFF while parsing pre-release identifier"},
      {"1.2.3+", "empty build metadata identifier"},
      {"1.2.3+a..b", "empty build metadata identifier"},
      {"1.2.3+a+b", "unexpected character '+' while parsing build metadata identifier"},
      {"1.2.3+a b", "unexpected character ' ' while parsing build metadata identifier"},
      {"1.2.3-a+b-c.", "empty build metadata identifier"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << '"' << c.text << "\" parsed as " << v->to_string();
    EXPECT_EQ(v.error(), c.error) << '"' << c.text << '"';
    // The official expression must refuse the same text, which shows that the parser is not
    // stricter than the grammar in these cases.
    EXPECT_FALSE(std::regex_match(std::string(c.text), official_regex())) << c.text;
  }
}

// The grammar has no bound on numbers; these are refused because a number
// must fit 64 bits.
TEST(SemverParse, NumbersBeyond64BitsAreRefused) {
  // The first value is one above the maximum. Read digit by digit, it still fits after the last
  // multiplication by ten, at 18446744073709551610, and overflows when 6 is added, whereas the
  // third already overflows in that multiplication. The official expression is not consulted here
  // because it accepts these texts.
  const Invalid cases[] = {
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"0.99999999999999999999.0", "value of minor version number exceeds 18446744073709551615"},
      {"0.0.18446744073709551620", "value of patch version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << '"' << c.text << "\" parsed as " << v->to_string();
    EXPECT_EQ(v.error(), c.error) << '"' << c.text << '"';
  }
}

// Forms at the edge of the grammar that are valid: zeros, identifiers that
// begin with digits or hyphens, leading zeros in build metadata.
TEST(SemverParse, EdgeFormsThatAreValid) {
  // "00a" is valid because the letter makes it alphanumeric, so the rule on leading zeros does not
  // apply. In "1.2.3--" the second hyphen is itself the identifier. The last text shows that the
  // 64-bit limit covers the three version numbers but not pre-release identifiers.
  for (const char* text : {"0.0.0", "0.0.0-0", "1.2.3-0a", "1.2.3-00a", "1.2.3--", "1.2.3--.-", "1.2.3+00",
                           "1.2.3+-", "1.2.3-a-b+c-d", "1.2.3-99999999999999999999999"}) {
    EXPECT_TRUE(std::regex_match(std::string(text), official_regex())) << text;
    auto v = parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(v->to_string(), text);
  }
}

struct Ordered {
  const char* lower;
  const char* higher;
};

TEST(SemverCompare, NumericIdentifiersCompareAsNumbersOfAnyLength) {
  // The second row differs only beyond 64 bits, so converting identifiers to integers would fail
  // or give a tie. A numeric identifier ranks below an alphanumeric one however large it is, and
  // alphanumeric ones compare by ASCII code, which puts "0a" and "A" before "a". When all shared
  // identifiers are equal, the longer list is higher. The major number decides before any
  // pre-release, so 10.0.0-0 is above 9.9.9.
  const Ordered cases[] = {
      {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616"},
      {"1.0.0-999", "1.0.0-99999999999999999999999"},
      {"1.0.0-99999999999999999999999", "1.0.0-a"},
      {"1.0.0-a.9", "1.0.0-a.10"},
      {"1.0.0-0a", "1.0.0-a"},
      {"1.0.0-A", "1.0.0-a"},
      {"1.0.0-rc.1", "1.0.0-rc.1.0"},
      {"9.9.9", "10.0.0-0"},
      {"1.18446744073709551614.0", "1.18446744073709551615.0"},
  };
  for (const auto& c : cases) {
    const Version lo = must_parse(c.lower);
    const Version hi = must_parse(c.higher);
    EXPECT_LT(compare(lo, hi), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare(hi, lo), 0) << c.higher << " > " << c.lower;
    // The operators are checked beside compare, so a mistake in any of them cannot hide behind a
    // correct compare.
    EXPECT_TRUE(lo < hi && hi > lo && lo != hi) << c.lower << " < " << c.higher;
  }
}

TEST(SemverCompare, BuildMetadataBreaksTies) {
  // A version without build metadata ranks lowest among equals, the reverse of the pre-release
  // rule, where 1.0.0-rc.1 is below 1.0.0. Identifiers otherwise follow the pre-release order:
  // numbers by value, numbers before letters, and the longer list higher.
  const Ordered cases[] = {
      {"1.0.0", "1.0.0+0"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+9", "1.0.0+10"},
      {"1.0.0+1", "1.0.0+01"},  // equal numbers, distinct texts: the longer is higher
      {"1.0.0+99", "1.0.0+a"},
      {"1.0.0+B", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.b"},
      {"1.0.0+a.2", "1.0.0+a.10"},
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2"},  // precedence decides before build metadata
      {"1.0.0-rc.1+zzz", "1.0.0+aaa"},
      {"1.0.0-rc.1", "1.0.0-rc.1+a"},
  };
  for (const auto& c : cases) {
    const Version lo = must_parse(c.lower);
    const Version hi = must_parse(c.higher);
    EXPECT_LT(compare_with_build(lo, hi), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare_with_build(hi, lo), 0) << c.higher << " > " << c.lower;
  }
  // Only identical build metadata gives 0 here; the leading zero alone must not create a
  // difference between equal texts.
  EXPECT_EQ(compare_with_build(must_parse("1.0.0-x+a.01"), must_parse("1.0.0-x+a.01")), 0);
  // The same two versions are ordered by compare_with_build in the table above, but plain
  // precedence treats them as equal.
  EXPECT_EQ(compare(must_parse("1.0.0+9"), must_parse("1.0.0+10")), 0);
}

}  // namespace
