#pragma once

// The time a record file's stamps name, and the days of a time in microseconds.

#include <cstdint>
#include <string>

#include "engine/record_file.h"

namespace tidewell {

// Microseconds in a second: times are counted in microseconds since 1970-01-01 UTC, as libmseed
// counts them.
inline constexpr std::int64_t kMicroseconds = 1000000;
inline constexpr std::int64_t kDayMicroseconds = 86400 * kMicroseconds;

// The start of a record file from its stamps, or why they are no time.
struct StartTime {
  bool valid = false;
  std::int64_t micros = 0;  // since 1970-01-01 00:00:00 UTC
  std::string why;          // when not valid: "month 13", "day 31 of April 2015", ...
};

// The stamps read as yy mm dd hh mm ss in UTC; a two-digit year takes its century as POSIX %y
// does: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
StartTime StampTime(const Stamps& stamps);

// A time as ISO 8601 in UTC, to the second, with fractions only where it has them:
// "2015-03-27T08:05:09Z", "2015-03-27T08:05:09.250000Z".
std::string IsoTime(std::int64_t micros);

// The calendar date of a time: year, month 1-12, day of month 1-31, day of year 1-366.
struct CivilDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  int dayOfYear = 1;
};
CivilDate DateOf(std::int64_t micros);

// The first microsecond of the day after the one `micros` falls on.
std::int64_t NextMidnight(std::int64_t micros);

// The first microsecond of a date (month 1-12, day 1-31), in UTC.
std::int64_t MidnightOf(int year, int month, int day);

// A time typed as ISO 8601 in UTC: a date, YYYY-MM-DD, then optionally THH:MM, :SS and a
// fraction of up to six digits, and a Z. False for anything else, or a date or time that does
// not exist (31 April, hour 24).
bool ParseIsoTime(const std::string& text, std::int64_t& micros);

}  // namespace tidewell
