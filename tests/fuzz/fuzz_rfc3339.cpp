// RFC 3339 date-times: accepted values are in range, written again in the
// strict form they parse to the same fields, and the update client's text
// form is well made.

#include <cstdio>
#include <string>

#include "fuzz_support.hpp"
#include "support/rfc3339/rfc3339.hpp"

namespace {

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

std::string write_strict(const vexa::rfc3339::DateTime& t) {
  char buf[64];
  const int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.nanosecond, t.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa::fuzz::as_text(data, size);
  auto t = vexa::rfc3339::parse(text);
  if (!t) {
    FUZZ_CHECK(!t.error().empty());
    return 0;
  }
  const std::string input(text);
  FUZZ_CHECK(t->year >= 0 && t->year <= 9999, input);
  FUZZ_CHECK(t->month >= 1 && t->month <= 12, input);
  FUZZ_CHECK(t->day >= 1 && t->day <= days_in_month(t->year, t->month), input);
  FUZZ_CHECK(t->hour >= 0 && t->hour <= 23 && t->minute >= 0 && t->minute <= 59, input);
  FUZZ_CHECK(t->second >= 0 && t->second <= 60, input);
  FUZZ_CHECK(t->nanosecond < 1'000'000'000u, input);
  FUZZ_CHECK(t->offset_seconds % 60 == 0 && t->offset_seconds > -86400 && t->offset_seconds < 86400, input);
  if (t->second == 60) {
    // A leap second is the last second of a UTC day.
    const int utc_minutes = ((t->hour * 60 + t->minute - t->offset_seconds / 60) % 1440 + 1440) % 1440;
    FUZZ_CHECK(utc_minutes == 23 * 60 + 59, "leap second outside 23:59 UTC:", input);
  }

  const std::string strict = write_strict(*t);
  auto again = vexa::rfc3339::parse(strict);
  FUZZ_CHECK(again.has_value(), "rewritten form refused:", input, strict);
  FUZZ_CHECK(again->year == t->year && again->month == t->month && again->day == t->day &&
                 again->hour == t->hour && again->minute == t->minute && again->second == t->second &&
                 again->nanosecond == t->nanosecond && again->offset_seconds == t->offset_seconds,
             "fields changed:", input, strict);

  const std::string shown = vexa::rfc3339::format_update_date(*t);
  // "YYYY-MM-DD H:MM:SS.F +hh:mm:ss": no trailing zero in the fraction unless it is the only digit.
  const std::size_t dot = shown.find('.');
  const std::size_t space = shown.rfind(' ');
  FUZZ_CHECK(dot != std::string::npos && space != std::string::npos && space > dot + 1, shown);
  const std::string fraction = shown.substr(dot + 1, space - dot - 1);
  FUZZ_CHECK(fraction == "0" || fraction.back() != '0', shown);
  FUZZ_CHECK(shown.substr(0, 10) == strict.substr(0, 10), shown, strict);
  return 0;
}
