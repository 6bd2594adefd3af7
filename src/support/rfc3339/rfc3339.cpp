/*
 * Reads a strict date-time text into numeric fields and writes such fields out in the update
 * client's form. Parser walks the text once from left to right with the cursor pos_: digits and
 * expect consume one piece each, and run() checks each field's range before going on, the first
 * failure ending the parse. The fields stay local to the offset; only the leap second check brings
 * the time to UTC.
 */
#include "support/rfc3339/rfc3339.hpp"

#include "support/text/text.hpp"

#include <cstdio>
#include <cstdlib>

namespace vexa::rfc3339 {
namespace {

using text::describe_char;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leap_year(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `month` indexes the table, so it must already be known to lie in 1 to 12; run() checks it before
// it looks at the day.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Good for one run() only, since pos_ is never set back. text_ is a view, so the caller's
// characters must stay alive until run() returns.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<DateTime> run() {
    if (text_.empty()) return fail("empty string, expected an RFC 3339 date-time");
    DateTime dt;
    if (auto r = digits(4, "year", dt.year); !r) return fail(r.error());
    if (auto r = expect("-", "after the year", "'-'"); !r) return fail(r.error());
    if (auto r = digits(2, "month", dt.month); !r) return fail(r.error());
    if (dt.month < 1 || dt.month > 12) return fail(out_of_range("month", dt.month, "01 to 12"));
    if (auto r = expect("-", "after the month", "'-'"); !r) return fail(r.error());
    if (auto r = digits(2, "day", dt.day); !r) return fail(r.error());
    if (dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "day out of range: %02d (%04d-%02d has %d days)", dt.day, dt.year, dt.month,
                    days_in_month(dt.year, dt.month));
      return fail(buf);
    }
    if (auto r = expect("Tt", "after the date", "'T'"); !r) return fail(r.error());
    if (auto r = digits(2, "hour", dt.hour); !r) return fail(r.error());
    if (dt.hour > 23) return fail(out_of_range("hour", dt.hour, "00 to 23"));
    if (auto r = expect(":", "after the hour", "':'"); !r) return fail(r.error());
    if (auto r = digits(2, "minute", dt.minute); !r) return fail(r.error());
    if (dt.minute > 59) return fail(out_of_range("minute", dt.minute, "00 to 59"));
    if (auto r = expect(":", "after the minute", "':'"); !r) return fail(r.error());
    if (auto r = digits(2, "second", dt.second); !r) return fail(r.error());
    // 60 passes here for now, because a leap second can be judged only once the offset has been
    // read.
    if (dt.second > 60) return fail(out_of_range("second", dt.second, "00 to 60"));

    if (!at_end() && peek() == '.') {
      ++pos_;
      if (at_end() || !is_digit(peek())) {
        return fail(at_end() ? std::string("unexpected end of input after '.', expected the fraction of the second")
                             : "unexpected character " + describe_char(text_, pos_) +
                                   " after '.', expected the fraction of the second");
      }
      // Each digit is added at its own decimal place: ".52" gives 5 * 100000000 + 2 * 10000000 =
      // 520000000. After the ninth digit the scale has been divided down to 0, so further digits
      // are consumed but add nothing and cannot overflow.
      std::uint32_t scale = 100000000;
      while (!at_end() && is_digit(peek())) {
        dt.nanosecond += static_cast<std::uint32_t>(peek() - '0') * scale;
        scale /= 10;
        ++pos_;
      }
    }

    if (auto r = offset(dt); !r) return fail(r.error());
    if (!at_end()) return fail("unexpected character " + describe_char(text_, pos_) + " after the offset");

    // Adding 1440 before the second remainder turns a negative result positive. 15:59:60-08:00
    // gives 959 + 480 = 1439, which is 23:59; 00:59:60+01:00 gives 59 - 60 = -1, which wraps to
    // 1439 as well.
    if (dt.second == 60) {
      // The minute in UTC, on a 24-hour clock.
      const int utc_minute = ((dt.hour * 60 + dt.minute - dt.offset_seconds / 60) % 1440 + 1440) % 1440;
      if (utc_minute != 23 * 60 + 59) return fail("leap second is only valid at 23:59:60 UTC");
    }
    return dt;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  static std::string out_of_range(const char* field, int value, const char* range) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s out of range: %02d (expected %s)", field, value, range);
    return buf;
  }

  // Takes exactly `count` digits and leaves the cursor behind them. An extra digit is caught by
  // whatever is expected next, so a five-digit year fails at the '-'. The counts used, two and
  // four, cannot overflow an int.
  Result<void> digits(int count, const char* field, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return fail(std::string("unexpected end of input while parsing the ") + field);
      if (!is_digit(peek())) {
        return fail("unexpected character " + describe_char(text_, pos_) + " while parsing the " + field +
                    ", expected " + std::to_string(count) + " digits");
      }
      out = out * 10 + (peek() - '0');
      ++pos_;
    }
    return {};
  }

  // One of the characters in `accepted`.
  Result<void> expect(std::string_view accepted, const char* where, const char* wanted) {
    if (at_end()) return fail(std::string("unexpected end of input ") + where + ", expected " + wanted);
    if (accepted.find(peek()) == std::string_view::npos) {
      return fail("unexpected character " + describe_char(text_, pos_) + " " + where + ", expected " + wanted);
    }
    ++pos_;
    return {};
  }

  Result<void> offset(DateTime& dt) {
    static constexpr const char* wanted = "'Z' or an offset such as +01:00";
    if (at_end()) return fail(std::string("unexpected end of input after the time, expected ") + wanted);
    const char c = peek();
    if (c == 'Z' || c == 'z') {
      ++pos_;
      dt.offset_seconds = 0;
      return {};
    }
    if (c != '+' && c != '-') {
      return fail("unexpected character " + describe_char(text_, pos_) + " after the time, expected " + wanted);
    }
    ++pos_;
    int hours = 0;
    int minutes = 0;
    if (auto r = digits(2, "offset hour", hours); !r) return r;
    if (hours > 23) return fail(out_of_range("offset hour", hours, "00 to 23"));
    if (auto r = expect(":", "after the offset hour", "':'"); !r) return r;
    if (auto r = digits(2, "offset minute", minutes); !r) return r;
    if (minutes > 59) return fail(out_of_range("offset minute", minutes, "00 to 59"));
    // West is negative: "-08:00" gives -(8 * 3600) = -28800.
    dt.offset_seconds = (c == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parse(std::string_view text) { return Parser(text).run(); }

std::string format_update_date(const DateTime& value) {
  char fraction[16];
  // Zero padding to nine places keeps the digits at their place value: 50000000 becomes
  // "050000000" and is then cut to "05". A zero fraction is cut to "0", as the loop stops at one
  // digit.
  std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(value.nanosecond % 1000000000u));
  int digits = 9;
  while (digits > 1 && fraction[digits - 1] == '0') --digits;
  fraction[digits] = '\0';

  // The sign is printed on its own, so the parts are taken from the absolute value; -1800 gives
  // "-00:30:00", which a signed hour of 0 could not show.
  const long offset = std::labs(static_cast<long>(value.offset_seconds));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02ld:%02ld:%02ld", value.year, value.month,
                value.day, value.hour, value.minute, value.second, fraction, value.offset_seconds < 0 ? '-' : '+',
                offset / 3600, offset / 60 % 60, offset % 60);
  return buf;
}

}  // namespace vexa::rfc3339
