#pragma once
// RFC 3339 date-times ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00").
//
// Strict: four-digit year, two-digit fields, "T" (or "t") between date and
// time, "Z" (or "z") or a numeric offset ±hh:mm, nothing before or after.
// Days are checked against the month, leap years included. A leap second
// (second 60) is accepted only where it falls at 23:59:60 UTC once the offset
// is taken off; the date is not checked against the published leap seconds.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result/result.hpp"

namespace vexa::rfc3339 {

// The date and time as written, local to `offset_seconds` (not converted).
struct DateTime {
  int year = 0;      // 0000-9999
  int month = 0;     // 1-12
  int day = 0;       // 1-31, valid for the month
  int hour = 0;      // 0-23
  int minute = 0;    // 0-59
  int second = 0;    // 0-60
  std::uint32_t nanosecond = 0;  // the fraction's first nine digits; further digits are dropped
  std::int32_t offset_seconds = 0;  // east of UTC positive; "Z" and "-00:00" are 0
};

Result<DateTime> parse(std::string_view text);

// The update client's text form: "2025-03-04 9:05:00.0 +00:00:00". Date as
// YYYY-MM-DD, hours without a leading zero, the fraction without trailing
// zeros (at least one digit), the offset as sign and hh:mm:ss.
std::string format_update_date(const DateTime& value);

}  // namespace vexa::rfc3339
