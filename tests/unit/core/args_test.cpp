/*
 * Reads typed arguments out of a command's payload and checks the exact failure texts. A test
 * wraps a payload, either parsed JSON or raw bytes, in an ArgReader together with the command
 * name, then asks for a key as required or optional. The command name serves the messages, which
 * also name the key and what was found in place of the expected type.
 */
#include <gtest/gtest.h>

#include "shell/core/args.hpp"

using namespace vexa;
using namespace vexa::shell;

namespace {

// One expected text serves both outcomes; ok tells whether it is compared with the value or with
// the error.
struct StringCase {
  const char* payload;
  const char* expected;  // the answer, or the failure text
  bool ok;
};

// An absent key and a null key fail differently here: {} reports a missing key, while null is
// reported as a value of the wrong type.
TEST(ArgReader, RequiredTextAnswersOrNamesTheProblem) {
  const StringCase cases[] = {
      {R"({"id":"a-1"})", "a-1", true},
      {R"({})", "command cancel_download missing required key id", false},
      {R"({"id":null})", "invalid args `id` for command `cancel_download`: invalid type: null, expected a string", false},
      {R"({"id":5})", "invalid args `id` for command `cancel_download`: invalid type: integer `5`, expected a string", false},
      {R"({"id":-5})", "invalid args `id` for command `cancel_download`: invalid type: integer `-5`, expected a string", false},
      {R"({"id":true})", "invalid args `id` for command `cancel_download`: invalid type: boolean `true`, expected a string", false},
      {R"({"id":[1]})", "invalid args `id` for command `cancel_download`: invalid type: sequence, expected a string", false},
      {R"({"id":{}})", "invalid args `id` for command `cancel_download`: invalid type: map, expected a string", false},
      {R"({"id":1.5})", "invalid args `id` for command `cancel_download`: invalid type: floating point `1.5`, expected a string", false},
      // A payload that is not an object has no keys.
      {R"("x")", "command cancel_download missing required key id", false},
  };
  for (const auto& c : cases) {
    Payload p(*parse_json(c.payload));
    ArgReader args("cancel_download", p);
    auto r = args.required<std::string>("id");
    // Must stop on a mismatch, because the next line reads the value or the error according to ok,
    // and just one of them exists.
    ASSERT_EQ(r.has_value(), c.ok) << c.payload;
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected) << c.payload;
  }
}

// For an optional key, absent and null both succeed with nothing. A wrong type is still an error,
// and a bad value inside the map is reported under the outer key: "accept":1 names `headers`, not
// `accept`.
TEST(ArgReader, OptionalHeadersMustBeAnObjectOfTexts) {
  struct Case {
    const char* payload;
    bool ok;
    std::size_t count;
    const char* error;
  } cases[] = {
      {R"({})", true, 0, ""},
      {R"({"headers":null})", true, 0, ""},
      {R"({"headers":{"accept":"*/*","x-a":"1"}})", true, 2, ""},
      {R"({"headers":["accept"]})", false, 0,
       "invalid args `headers` for command `download_file`: invalid type: sequence, expected a map"},
      {R"({"headers":{"accept":1}})", false, 0,
       "invalid args `headers` for command `download_file`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Payload p(*parse_json(c.payload));
    ArgReader args("download_file", p);
    auto r = args.optional<StringPairs>("headers");
    ASSERT_EQ(r.has_value(), c.ok) << c.payload;
    if (c.ok) {
      // There are two layers: r says whether reading succeeded, and the optional inside it whether
      // headers were given. Headers not given count as 0.
      EXPECT_EQ(r->has_value() ? (*r)->size() : 0u, c.count) << c.payload;
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Order of the given headers is kept.
  Payload p(*parse_json(R"({"headers":{"b":"2","a":"1"}})"));
  auto r = ArgReader("download_file", p).optional<StringPairs>("headers");
  ASSERT_TRUE(r && *r);
  // One star opens the result, the second the optional. Sorting by name would have put "a" first.
  EXPECT_EQ((**r)[0].first, "b");
}

// With a bytes payload even an optional key is an error, unlike a JSON payload that merely lacks
// the key.
TEST(ArgReader, BytesPayloadHasNoKeys) {
  Payload p(Bytes{1, 2, 3});
  ArgReader args("cancel_download", p);
  auto r = args.required<std::string>("id");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command cancel_download expected a value for key id but the IPC call used a bytes payload");
  EXPECT_FALSE(args.optional<std::string>("token"));
}

// -1 is a number but out of range, so it is an invalid value; "3" is a text and is not converted,
// so it is an invalid type.
TEST(ArgReader, UnsignedNumbers) {
  Payload p(*parse_json(R"({"a":3,"b":-1,"c":"3"})"));
  ArgReader args("x", p);
  EXPECT_EQ(*args.required<std::uint64_t>("a"), 3u);
  EXPECT_EQ(args.required<std::uint64_t>("b").error(), "invalid args `b` for command `x`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(args.required<std::uint64_t>("c").error(), "invalid args `c` for command `x`: invalid type: string \"3\", expected u64");
}

}  // namespace
