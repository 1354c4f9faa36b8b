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
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void append_digits(std::string& out, std::uint64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// The timestamp text straight into the line: it is ASCII and needs no escaping.
void append_log_timestamp(std::string& out, std::uint64_t unix_ms) {
  if (unix_ms > kLastShownMs) return;
  const std::uint64_t seconds = unix_ms / 1000;
  const std::uint64_t of_day = seconds % 86400;
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  append_digits(out, static_cast<std::uint64_t>(date.year), 4);
  out.push_back('-');
  append_digits(out, date.month, 2);
  out.push_back('-');
  append_digits(out, date.day, 2);
  out.push_back('T');
  append_digits(out, of_day / 3600, 2);
  out.push_back(':');
  append_digits(out, of_day / 60 % 60, 2);
  out.push_back(':');
  append_digits(out, of_day % 60, 2);
  out.push_back('.');
  append_digits(out, unix_ms % 1000, 3);
  out.push_back('Z');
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
  append_runtime_log_event(event, out);
  out += '}';
}

}  // namespace kestrova::log
