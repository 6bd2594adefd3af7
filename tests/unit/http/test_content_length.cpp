/*
 * Checks how the text of a Content-Length value becomes a number, with a table of inputs run
 * through one parameterised test, and how the header list looks up and removes names. An input
 * that is not accepted in full is expected to give nullopt, never a partly parsed number.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/http/http.hpp"

namespace {

using vexa::http::parse_content_length;

struct LengthCase {
  const char* text;
  std::optional<std::uint64_t> expected;
};

class ContentLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ContentLength, Parses) {
  EXPECT_EQ(parse_content_length(GetParam().text), GetParam().expected) << "value: \"" << GetParam().text << "\"";
}

// 18446744073709551615 is 2^64 - 1, the largest value the result type holds; one more must give
// nullopt, not wrap to 0. One leading plus sign is accepted, but no minus sign, not even in "-0".
INSTANTIATE_TEST_SUITE_P(
    Values, ContentLength,
    testing::Values(LengthCase{"0", 0}, LengthCase{"123", 123}, LengthCase{"+123", 123}, LengthCase{"00012", 12},
                    LengthCase{"+0", 0}, LengthCase{"18446744073709551615", 18446744073709551615ull},
                    LengthCase{"18446744073709551616", std::nullopt},
                    LengthCase{"99999999999999999999", std::nullopt}, LengthCase{"", std::nullopt},
                    LengthCase{"+", std::nullopt}, LengthCase{"-5", std::nullopt}, LengthCase{"-0", std::nullopt},
                    LengthCase{"12a", std::nullopt}, LengthCase{" 12", std::nullopt}, LengthCase{"12 ", std::nullopt},
                    LengthCase{"++1", std::nullopt}, LengthCase{"0x10", std::nullopt},
                    LengthCase{"1,2", std::nullopt}, LengthCase{"1.0", std::nullopt}));

TEST(Headers, LookupIsCaseInsensitiveAndFindsTheFirst) {
  vexa::http::Headers h{{"Set-Cookie", "a=1"}, {"content-TYPE", "text/plain"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(h.get("CONTENT-type"), "text/plain");
  EXPECT_EQ(h.get("set-cookie"), "a=1");
  EXPECT_FALSE(h.get("Content-Length").has_value());
  // Both spellings of the name go in one call, hence 2.
  EXPECT_EQ(h.remove("SET-COOKIE"), 2u);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.entries()[0].name, "content-TYPE");
}

}  // namespace
