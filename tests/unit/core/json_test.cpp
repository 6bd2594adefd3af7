/*
 * Checks that repeated object members are reported by their place in the document, and that floats
 * JSON cannot express become null.
 */
#include <gtest/gtest.h>

#include "support/json/json.hpp"

using namespace vexa;

// The last value wins. In the pointers, array members appear by index and a slash inside a key is
// written ~1, so "a/b" becomes a~1b. The same name on different levels is no duplicate.
TEST(Json, DuplicateMembersAreNamedByPointer) {
  auto r = parse_json_tracking_duplicates(
      R"({"request":{"url":"a","url":"b","headers":[["x","y"]]},"list":[{"k":1,"k":2},{"k":3}],"a/b":{"c":0,"c":1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value["request"]["url"], "b");
  EXPECT_EQ(r->duplicates, (std::vector<std::string>{"/request/url", "/list/0/k", "/a~1b/c"}));
  auto clean = parse_json_tracking_duplicates(R"([1,{"a":{"a":1}},"x"])");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->duplicates.empty());
  EXPECT_FALSE(parse_json_tracking_duplicates("{\"a\":"));
}

TEST(Json, NonFiniteFloatsAreNull) {
  EXPECT_TRUE(finite_or_null(0.0 / 0.0).is_null());
  EXPECT_TRUE(finite_or_null(1.0 / 0.0).is_null());
  EXPECT_EQ(dump_json(finite_or_null(50.0)), "50.0");
}
