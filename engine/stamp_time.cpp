// Stamps to time: the civil calendar in microseconds since 1970.

#include "engine/stamp_time.h"

#include <cstdio>

namespace tidewell {

namespace {

constexpr const char* kMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table; both parsers test it first.
int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and yearOfEra 399.
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 61 for May.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days; 719468 days lie between 0000-03-01 and 1970-01-01.
  return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

// Rounds down where plain division rounds toward zero, so a time before 1970 falls on its own day:
// -1 microsecond is day -1, not day 0.
std::int64_t FloorDiv(std::int64_t value, std::int64_t by) {
  return value / by - (value % by != 0 && (value < 0) != (by < 0));
}

}  // namespace

// Checks from the year down and reports only the first field that fails. The month is tested
// before the day because both the day limit and the message index tables by it.
StartTime StampTime(const Stamps& stamps) {
  StartTime start;
  const int yy = stamps[0], month = stamps[1], day = stamps[2];
  const int hour = stamps[3], minute = stamps[4], second = stamps[5];
  if (yy > 99) {
    start.why = "year " + std::to_string(yy);
    return start;
  }
  const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
  if (month < 1 || month > 12) {
    start.why = "month " + std::to_string(month);
  } else if (day < 1 || day > DaysInMonth(year, month)) {
    start.why =
        "day " + std::to_string(day) + " of " + kMonthNames[month - 1] + " " + std::to_string(year);
  } else if (hour > 23) {
    start.why = "hour " + std::to_string(hour);
  } else if (minute > 59) {
    start.why = "minute " + std::to_string(minute);
  } else if (second > 59) {
    start.why = "second " + std::to_string(second);
  }
  if (!start.why.empty()) return start;
  const std::int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  start.valid = true;
  start.micros = seconds * kMicroseconds;
  return start;
}

CivilDate DateOf(std::int64_t micros) {
  // H. Hinnant's civil_from_days.
  const std::int64_t days = FloorDiv(micros, kDayMicroseconds);
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  // Taking out the leap days first makes every year 365 days long for the division. Day 1460, the
  // 29 February that ends year 3, becomes 1459 and gives 3; undivided by this correction it would
  // give 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil, 0 being March: day 31 gives mp 1, and the next
  // line makes it 1 April.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Needs date.month already set: January and February go back to the following civil year.
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2));
  // Counted afresh from 1 January, since the local dayOfYear starts in March.
  date.dayOfYear = static_cast<int>(days - DaysFromCivil(date.year, 1, 1) + 1);
  return date;
}

std::int64_t MidnightOf(int year, int month, int day) {
  return DaysFromCivil(year, month, day) * kDayMicroseconds;
}

// Reads left to right with one cursor that the two lambdas share, so the order of the calls is the
// grammar. micros is written only on success.
bool ParseIsoTime(const std::string& text, std::int64_t& micros) {
  std::size_t at = 0;
  // `count` decimal digits at the cursor, as a number; -1 when they are not there.
  const auto digits = [&](std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
      value = value * 10 + (text[at] - '0');
    }
    return value;
  };
  const auto take = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const int year = digits(4);
  // A missing dash becomes -1, which the range test below rejects before DaysInMonth can index
  // with it.
  const int month = take('-') ? digits(2) : -1;
  const int day = take('-') ? digits(2) : -1;
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  int hour = 0, minute = 0, second = 0;
  std::int64_t fraction = 0;
  if (take('T')) {
    hour = digits(2);
    minute = take(':') ? digits(2) : -1;
    // Seconds are optional and stay 0 when absent; a fraction is looked for only after them.
    if (take(':')) {
      second = digits(2);
      if (take('.')) {
        const std::size_t first = at;
        std::int64_t scale = kMicroseconds;
        // Each digit is worth a tenth of the one before: ".25" adds 200000 and 50000. A seventh
        // digit stays unread and fails the end-of-text test.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 6) {
          scale /= 10;
          fraction += (text[at++] - '0') * scale;
        }
        if (at == first) return false;
      }
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
      return false;
    }
  }
  // The Z may be absent, so the result is ignored; any other leftover text is caught by the next
  // line.
  take('Z');
  if (at != text.size()) return false;
  micros = MidnightOf(year, month, day) +
           (std::int64_t{hour} * 3600 + minute * 60 + second) * kMicroseconds + fraction;
  return true;
}

// A time exactly at midnight moves on a whole day: 0 gives 86400000000, while -1 gives 0.
std::int64_t NextMidnight(std::int64_t micros) {
  return (FloorDiv(micros, kDayMicroseconds) + 1) * kDayMicroseconds;
}

std::string IsoTime(std::int64_t micros) {
  const CivilDate date = DateOf(micros);
  // Flooring keeps this from 0 up to a day even before 1970: -1 leaves 86399999999 and prints as
  // 1969-12-31T23:59:59.999999Z.
  const std::int64_t inDay = micros - FloorDiv(micros, kDayMicroseconds) * kDayMicroseconds;
  const std::int64_t seconds = inDay / kMicroseconds;
  const std::int64_t fraction = inDay % kMicroseconds;
  char text[48];
  const int hour = static_cast<int>(seconds / 3600), minute = static_cast<int>(seconds / 60 % 60);
  const int second = static_cast<int>(seconds % 60);
  if (fraction == 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", date.year, date.month,
                  date.day, hour, minute, second);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", date.year, date.month,
                  date.day, hour, minute, second, static_cast<int>(fraction));
  }
  return text;
}

}  // namespace tidewell
