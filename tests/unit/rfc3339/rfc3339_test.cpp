// RFC 3339 date-times: the shared format suite, ranges, leap seconds and the
// update client's text form.

#include "support/rfc3339/rfc3339.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/json/json.hpp"

namespace {

using vexa::rfc3339::DateTime;
using vexa::rfc3339::format_update_date;
using vexa::rfc3339::parse;

// Reads the shared cases in binary mode, so that no platform changes their line endings. A parse
// failure is recorded here and an empty value returned, which the caller's array check then turns
// into the end of the test.
vexa::Json load_suite() {
  std::ifstream in(VEXA_TESTDATA_DIR "/rfc3339/date-time.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = vexa::parse_json(text.str());
  if (!parsed) ADD_FAILURE() << "date-time.json: " << parsed.error();
  return parsed ? *parsed : vexa::Json();
}

TEST(Rfc3339Suite, EveryStringCaseMatchesItsVerdict) {
  const vexa::Json suite = load_suite();
  ASSERT_TRUE(suite.is_array());
  std::size_t checked = 0;
  std::size_t skipped = 0;
  for (const auto& group : suite) {
    for (const auto& t : group["tests"]) {
      // The suite's non-string cases check that a schema validator ignores
      // the format for other types; there is no text to parse.
      if (!t["data"].is_string()) {
        ++skipped;
        continue;
      }
      const std::string text = t["data"].get<std::string>();
      const bool valid = t["valid"].get<bool>();
      auto r = parse(text);
      // Only acceptance is compared, because the suite gives a verdict and no reason; the exact
      // refusal texts are pinned by a separate test below.
      EXPECT_EQ(r.has_value(), valid) << t["description"].get<std::string>() << ": \"" << text << "\""
                                      << (r ? std::string() : " refused: " + r.error());
      ++checked;
    }
  }
  // The totals guard against a suite that was cut short or whose groups are empty, in which case
  // the loops would pass without checking anything.
  EXPECT_EQ(checked, 27u);  // 8 valid, 19 invalid
  EXPECT_EQ(skipped, 6u);
}

// The expected DateTime is filled by position: year, month, day, hour, minute, second, nanosecond,
// offset in seconds. Reordering its members would silently shift the values in these tables.
struct Fields {
  const char* text;
  DateTime expected;
};

TEST(Rfc3339Parse, FieldsAsWritten) {
  // Fields keep the local time as written and are not moved to UTC; the offset is stored beside
  // them, so -08:00 gives -28800 and +23:59 gives 82800 + 3540 = 86340. A fraction is scaled to
  // nanoseconds, .87 becoming 870000000, and digits after the ninth are dropped without rounding,
  // so a long run of nines does not carry into the next second. Lower-case t and z are accepted.
  const Fields cases[] = {
      {"1963-06-19T08:30:06.283185Z", {1963, 6, 19, 8, 30, 6, 283185000, 0}},
      {"1937-01-01T12:00:27.87+00:20", {1937, 1, 1, 12, 0, 27, 870000000, 1200}},
      {"1990-12-31T15:59:50.123-08:00", {1990, 12, 31, 15, 59, 50, 123000000, -28800}},
      {"1985-04-12T00:59:59.999999999999999Z", {1985, 4, 12, 0, 59, 59, 999999999, 0}},
      {"2000-02-29t00:00:00.000000001z", {2000, 2, 29, 0, 0, 0, 1, 0}},
      {"0000-01-01T00:00:00-00:00", {0, 1, 1, 0, 0, 0, 0, 0}},
      {"9999-12-31T23:59:59+23:59", {9999, 12, 31, 23, 59, 59, 0, 86340}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    const DateTime& e = c.expected;
    // Members are compared one at a time so that a failure shows which one differs.
    EXPECT_EQ(r->year, e.year) << c.text;
    EXPECT_EQ(r->month, e.month) << c.text;
    EXPECT_EQ(r->day, e.day) << c.text;
    EXPECT_EQ(r->hour, e.hour) << c.text;
    EXPECT_EQ(r->minute, e.minute) << c.text;
    EXPECT_EQ(r->second, e.second) << c.text;
    EXPECT_EQ(r->nanosecond, e.nanosecond) << c.text;
    EXPECT_EQ(r->offset_seconds, e.offset_seconds) << c.text;
  }
}

struct Verdict {
  const char* text;
  bool valid;
};

TEST(Rfc3339Parse, DaysOfTheMonthIncludingLeapYears) {
  // February has 29 days in 2024, divisible by 4, and in 2000, divisible by 400, but not in 1900,
  // which is divisible by 100 only. The other rows cover months of 30 days and the values just
  // outside each range, such as day 00 and month 13.
  const Verdict cases[] = {
      {"2024-02-29T00:00:00Z", true},  {"2023-02-29T00:00:00Z", false}, {"2000-02-29T00:00:00Z", true},
      {"1900-02-29T00:00:00Z", false}, {"2023-02-28T00:00:00Z", true},  {"2024-02-30T00:00:00Z", false},
      {"2023-04-30T00:00:00Z", true},  {"2023-04-31T00:00:00Z", false}, {"2023-01-31T00:00:00Z", true},
      {"2023-06-31T00:00:00Z", false}, {"2023-09-31T00:00:00Z", false}, {"2023-11-31T00:00:00Z", false},
      {"2023-12-31T00:00:00Z", true},  {"2023-12-32T00:00:00Z", false}, {"2023-12-00T00:00:00Z", false},
      {"2023-00-10T00:00:00Z", false}, {"2023-13-10T00:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.valid) << c.text;
}

// Second 60 is valid only where the local time, moved to UTC, is 23:59.
TEST(Rfc3339Parse, LeapSecondOnlyAtTheLastMinuteOfTheUtcDay) {
  // The offset is subtracted and the result wraps around the day. 05:29 at +05:30 is minute 329 -
  // 330 = -1, which wraps to 1439, or 23:59, and is valid. 00:14 at -23:45 is 14 + 1425 = 1439,
  // valid too. 23:59 at +01:00 is 22:59 in UTC and is refused, although the local time looks
  // right. A fraction may follow second 60.
  const Verdict cases[] = {
      {"1998-12-31T23:59:60Z", true},
      {"1998-12-31T23:59:60+00:00", true},
      {"1998-12-31T23:59:60-00:00", true},
      {"1999-01-01T00:59:60+01:00", true},
      {"1999-01-01T05:29:60+05:30", true},
      {"1998-12-31T18:29:60-05:30", true},
      {"1998-12-31T00:14:60-23:45", true},
      {"1998-12-31T23:59:60+01:00", false},
      {"1998-12-31T23:59:60-01:00", false},
      {"1998-12-31T00:59:60Z", false},
      {"1998-12-31T23:59:60.5Z", true},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_EQ(r.has_value(), c.valid) << c.text << (r ? std::string() : ": " + r.error());
  }
  // The message has to mention UTC, since the time as written already reads 23:59:60.
  EXPECT_EQ(parse("1998-12-31T23:59:60+01:00").error(), "leap second is only valid at 23:59:60 UTC");
}

// The error is compared as a whole, so rewording a message in the parser means changing it here as
// well.
struct Invalid {
  const char* text;
  const char* error;
};

TEST(Rfc3339Parse, RefusalsNameTheirReason) {
  // Input is read from left to right and the first problem is the one reported: "2013-350T" stops
  // at month 35, before the stray 0 is reached. A character outside ASCII is decoded and named by
  // code point, as U+09EA for e0 a7 aa, while a byte that is not valid UTF-8 is named by its
  // value. The hex escapes end at T and Z because these are not hex digits; a digit or a letter
  // from A to F there would be absorbed into the escape.
  const Invalid cases[] = {
      {"", "empty string, expected an RFC 3339 date-time"},
      {"1963-6-19T08:30:06Z", "unexpected character '-' while parsing the month, expected 2 digits"},
      {"+11963-06-19T08:30:06Z", "unexpected character '+' while parsing the year, expected 4 digits"},
      {"2013-350T01:01:01", "month out of range: 35 (expected 01 to 12)"},
      {"1963-06-1\xe0\xa7\xaaT00:00:00Z", "unexpected character U+09EA while parsing the day, expected 2 digits"},
      {"1990-02-31T15:59:59Z", "day out of range: 31 (1990-02 has 28 days)"},
      {"1990-13-01T15:59:59Z", "month out of range: 13 (expected 01 to 12)"},
      {"1990-12-31 15:59:59Z", "unexpected character ' ' after the date, expected 'T'"},
      {"1990-12-31", "unexpected end of input after the date, expected 'T'"},
      {"1990-12-31T24:00:00Z", "hour out of range: 24 (expected 00 to 23)"},
      {"1990-12-31T15:60:00Z", "minute out of range: 60 (expected 00 to 59)"},
      {"1998-12-31T23:59:61Z", "second out of range: 61 (expected 00 to 60)"},
      {"1990-12-31T15:59Z", "unexpected character 'Z' after the minute, expected ':'"},
      {"1990-12-31T15:59:59", "unexpected end of input after the time, expected 'Z' or an offset such as +01:00"},
      {"1990-12-31T15:59:59.Z", "unexpected character 'Z' after '.', expected the fraction of the second"},
      {"1990-12-31T15:59:59,5Z",
       "unexpected character ',' after the time, expected 'Z' or an offset such as +01:00"},
      {"1990-12-31T15:59:59-24:00", "offset hour out of range: 24 (expected 00 to 23)"},
      {"1990-12-31T10:00:00+10:60", "offset minute out of range: 60 (expected 00 to 59)"},
      {"1985-04-12T23:20:50+01", "unexpected end of input after the offset hour, expected ':'"},
      {"1985-04-12T23:20:50+0100", "unexpected character '0' after the offset hour, expected ':'"},
      {"1963-06-19T08:30:06.28123+01:00Z", "unexpected character 'Z' after the offset"},
      {"1985-04-12T23:20:50Z\n", "unexpected character U+000A after the offset"},
      {" 1985-04-12T23:20:50Z", "unexpected character ' ' while parsing the year, expected 4 digits"},
      {"1985-04-12T23:20:50\xffZ", "unexpected character byte 0xFF after the time, expected 'Z' or an offset such as +01:00"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // The error may only be read from a failed result, so an accepted text must end the test
    // first.
    ASSERT_FALSE(r) << '"' << c.text << "\" was accepted";
    EXPECT_EQ(r.error(), c.error) << '"' << c.text << '"';
  }
}

struct Formatted {
  const char* text;
  const char* expected;
};

// Pins a text form that differs from the RFC 3339 input in its separators, its unpadded hour and
// an offset that always shows seconds.
TEST(Rfc3339Format, UpdateDateTextForm) {
  // The fraction loses its trailing zeros but keeps at least one digit, so .120 prints as .12 and
  // .000 as .0. The minus sign survives an hour of zero, as in -00:30, whereas -00:00 prints with
  // a plus because its stored offset is simply 0. Years are padded to four digits, and a leap
  // second prints as 60.
  const Formatted cases[] = {
      {"2025-03-04T09:05:00Z", "2025-03-04 9:05:00.0 +00:00:00"},
      {"2025-03-04T19:05:00.120+05:30", "2025-03-04 19:05:00.12 +05:30:00"},
      {"2025-03-04T00:00:00z", "2025-03-04 0:00:00.0 +00:00:00"},
      {"1990-12-31T15:59:50.123-08:00", "1990-12-31 15:59:50.123 -08:00:00"},
      {"1990-12-31T15:59:50.5-00:30", "1990-12-31 15:59:50.5 -00:30:00"},
      {"2001-01-01T01:02:03.000000001+14:00", "2001-01-01 1:02:03.000000001 +14:00:00"},
      {"2001-01-01T01:02:03.000+01:00", "2001-01-01 1:02:03.0 +01:00:00"},
      {"1985-04-12T00:59:59.999999999999999Z", "1985-04-12 0:59:59.999999999 +00:00:00"},
      {"1998-12-31T15:59:60.100-08:00", "1998-12-31 15:59:60.1 -08:00:00"},
      {"0001-02-03T23:59:59-00:00", "0001-02-03 23:59:59.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    // Each case passes through the parser first, so a wrong text can come from either step; the
    // parsed fields are checked on their own above.
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(format_update_date(*r), c.expected) << c.text;
  }
}

// An offset with seconds, which the parser never produces, still prints them.
TEST(Rfc3339Format, OffsetSecondsArePrinted) {
  // The offset is -3723 seconds. Its sign applies to the whole value and is printed once, after
  // which 3723 splits into 1 hour, 2 minutes and 3 seconds.
  DateTime dt{2020, 5, 6, 7, 8, 9, 0, -(3600 + 2 * 60 + 3)};
  EXPECT_EQ(format_update_date(dt), "2020-05-06 7:08:09.0 -01:02:03");
}

}  // namespace
