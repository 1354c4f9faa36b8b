/*
 * Turns RFC 3339 text into milliseconds since 1970, and such milliseconds into local time text for
 * the log window. Parsing does its own calendar arithmetic and needs no time zone data, while the
 * output side takes the zone and its daylight saving from localtime_r. That call need not read TZ
 * by itself, so run_log_window calls tzset before the window starts. No state is kept between
 * calls.
 */
#include "log/log_time.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace kestrova::log {
namespace {

// Milliseconds of 262143-01-01T00:00:00Z before 1970 and of the end of 262142 after it:
// the calendar range of a date-time of the log.
constexpr std::int64_t kMinDisplayMs = -8334601228800000;
constexpr std::int64_t kMaxDisplayMs = 8210266876799999;

// Counts days from 1970-01-01 in the Gregorian calendar. The year is taken to start in March,
// which puts the leap day last and lets one formula give the day of the year. For 1970-01-01, y is
// 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 gives y = -1, so era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr bool is_leap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(int y, unsigned m) noexcept {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The index needs m from 1 to 12; the parser tests the month earlier in the same condition.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) noexcept {
  // On failure neither `pos` nor `out` has changed.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) noexcept {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::string format_tm(const struct tm& local, int millis) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                        static_cast<int>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, millis);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) noexcept {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month)) {
    return std::nullopt;
  }
  // A leap second (60) is allowed and counts as the last instant of its minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the third are passed over without rounding: .0429 gives 42.
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Fills up a short fraction: .5 is 5 after the loop, then 50, then 500.
    for (std::size_t i = digits; i < 3; ++i) millis *= 10;
  }

  std::int64_t offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int off_hour = 0, off_minute = 0;
    if (!read_digits(text, pos, 2, off_hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, off_minute) ||
        off_hour > 23 || off_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = (off_hour * 60 + off_minute) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // The given fraction is dropped, so 23:59:60.250 becomes 23:59:59.999 and does not run into the
  // next minute.
  if (second == 60) {
    second = 59;
    millis = 999;
  }
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is how far the written time is ahead of UTC, so it is taken off: 07:05+08:00 is
  // 23:05 UTC of the day before.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::optional<std::string> format_local_time(std::int64_t unix_ms) {
  if (unix_ms < kMinDisplayMs || unix_ms > kMaxDisplayMs) return std::nullopt;
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t millis = unix_ms % 1000;
  // Division rounds towards zero, so a time before 1970 needs a step down: -1 gives 0 s and -1 ms,
  // which become -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return format_tm(local, static_cast<int>(millis));
}

std::string current_local_time() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return format_local_time(ms).value_or(std::string(kNoDisplayTime));
}

std::string local_utc_offset_text() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  long offset = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
  const char sign = offset < 0 ? '-' : '+';
  // The sign is already kept, so the divisions work on a positive number: -12600 s gives 210
  // minutes and "-03:30".
  if (offset < 0) offset = -offset;
  const long minutes = offset / 60;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return buffer;
}

}  // namespace kestrova::log
