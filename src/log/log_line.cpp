/*
 * Formats one log record as a JSON object, with the timestamp both as text and as a number. The
 * calendar date is computed by integer arithmetic, and the timestamp text is filled from its last
 * character backwards. The event's own members come last.
 */
#include "log/log_line.h"

#include "log/json_text.h"

namespace kestrova::log {
namespace {

constexpr std::uint64_t kLastShownMs = 185480451503999999ULL;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 to 0000-03-01. Day 0 of 1970 becomes 719468, which is era 4, day 135080 of the
  // era, year 369 of the era and day 306 of that year, so 1970-01-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day at the end of the year; values 10 and 11 are
  // January and February and belong to the next calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Writes `value` as exactly `width` digits ending just before `end`; gives the start.
char* put_digits(char* end, std::uint64_t value, int width) {
  // Pads with zeros and drops higher digits: 42 with width 3 gives "042".
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

// The timestamp text straight into the line: it is ASCII and needs no escaping.
void append_log_timestamp(std::string& out, std::uint64_t unix_ms) {
  // Past the limit nothing is appended, so the line carries an empty "timestamp" while
  // "timestampMs" still holds the number.
  if (unix_ms > kLastShownMs) return;
  const std::uint64_t seconds = unix_ms / 1000;
  const std::uint64_t of_day = seconds % 86400;
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  // Years past 9999 keep all their digits.
  int year_digits = 4;
  for (std::int64_t y = date.year; y >= 10000; y /= 10) ++year_digits;
  char text[40];
  char* end = text + year_digits + 20;  // "-MM-DDTHH:MM:SS.mmmZ" is 20 bytes
  char* p = end;
  *--p = 'Z';
  p = put_digits(p, unix_ms % 1000, 3);
  *--p = '.';
  p = put_digits(p, of_day % 60, 2);
  *--p = ':';
  // For second 25509 of the day, the three time fields come out as 9, then 425 % 60 = 5, then 7,
  // which reads 07:05:09.
  p = put_digits(p, of_day / 60 % 60, 2);
  *--p = ':';
  p = put_digits(p, of_day / 3600, 2);
  *--p = 'T';
  p = put_digits(p, date.day, 2);
  *--p = '-';
  p = put_digits(p, date.month, 2);
  *--p = '-';
  put_digits(p, static_cast<std::uint64_t>(date.year), year_digits);
  out.append(text, end);
}

}  // namespace

std::string format_log_timestamp(std::uint64_t unix_ms) {
  std::string out;
  append_log_timestamp(out, unix_ms);
  return out;
}

void serialize_log_line(std::string& out, std::uint64_t unix_ms, std::string_view source, std::string_view session_id,
                        std::uint32_t pid, const Event& event) {
  out += "{\"timestamp\":\"";
  append_log_timestamp(out, unix_ms);
  out += "\",\"source\":";
  append_json_string(out, source);
  out += ",\"timestampMs\":";
  append_json_number(out, unix_ms);
  out += ",\"sessionId\":";
  append_json_string(out, session_id);
  out += ",\"pid\":";
  append_json_number(out, std::uint64_t{pid});
  // No comma is written here, so the event's text has to bring its own separator.
  append_runtime_log_event(event, out);
  out += '}';
}

}  // namespace kestrova::log
