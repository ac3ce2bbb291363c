#include "OBSync/Exchange/ExchangeTime.h"

#include <date/date.h>

namespace ob::sync {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Years a nanosecond time point holds without overflow, with a margin for the zone offset.
constexpr int kMinYear = 1678;
constexpr int kMaxYear = 2261;

}  // namespace

std::optional<ExchangeDate> parseExchangeTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second) || s[19] != '.')
    return std::nullopt;
  std::size_t i = 20;
  std::int64_t nanos = 0;
  int fractionDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (fractionDigits < 9) {
      nanos = nanos * 10 + (s[i] - '0');
      ++fractionDigits;
    }
    ++i;
  }
  if (fractionDigits == 0) return std::nullopt;
  for (int k = fractionDigits; k < 9; ++k) nanos *= 10;
  int offsetMinutes = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offsetMinutes = (s[i] == '+' ? 1 : -1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (year < kMinYear || year > kMaxYear || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  const auto days = date::sys_days(ymd);
  const auto local = std::chrono::time_point_cast<std::chrono::nanoseconds>(days) + std::chrono::hours(hour) +
                     std::chrono::minutes(minute) + std::chrono::seconds(second) + std::chrono::nanoseconds(nanos);
  return std::chrono::time_point_cast<ExchangeDate::duration>(local - std::chrono::minutes(offsetMinutes));
}

std::string formatExchangeTime(ExchangeDate d) {
  const auto ms = date::floor<std::chrono::milliseconds>(d);
  return date::format("%Y-%m-%dT%H:%M:%SZ", ms);
}

}  // namespace ob::sync
