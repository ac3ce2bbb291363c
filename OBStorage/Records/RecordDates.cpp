#include "OBStorage/Records/RecordDates.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ob {
namespace {

using namespace std::chrono;

constexpr double kReferenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z
// Timestamp counts nanoseconds in 64 bits: about 292 years either side of 1970. Dates beyond
// (a stored "1012-01-01T00:00:00Z", or 1e300 seconds) cannot be held and are unreadable.
constexpr std::int64_t kLimitUnixSeconds = 9'200'000'000;

std::string formatDate(Timestamp t, bool withMillis) {
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{ms - day};
  char buf[40];
  if (withMillis) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), long(tod.hours().count()), long(tod.minutes().count()),
                  static_cast<long long>(tod.seconds().count()));
    std::string s(buf);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(tod.subseconds().count()));
    s.insert(s.size() - 1, frac);
    return s;
  }
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(tod.hours().count()), long(tod.minutes().count()),
                static_cast<long long>(tod.seconds().count()));
  return buf;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<Timestamp> parseIso8601(std::string_view s, const Iso8601Form& form) {
  using Fraction = Iso8601Form::Fraction;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  size_t pos = 19;
  nanoseconds sub{0};
  if (pos < s.size() && s[pos] == '.') {
    if (form.fraction == Fraction::forbidden) return std::nullopt;
    ++pos;
    size_t start = pos;
    long long value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) value = value * 10 + (s[pos++] - '0');
    const size_t n = pos - start;
    if (n == 0) return std::nullopt;
    if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (!form.longFraction) return std::nullopt;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    }
    for (size_t i = n; i < 9; ++i) value *= 10;
    sub = nanoseconds{value};
  } else if (form.fraction == Fraction::required) {
    return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    const bool negative = s[pos] == '-';
    if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
    size_t mpos = pos + 3;
    if (mpos < s.size() && s[mpos] == ':')
      ++mpos;
    else if (!form.offsetWithoutColon)
      return std::nullopt;
    if (!digits(s, mpos, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (negative) offset = -offset;
    pos = mpos + 2;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > (form.leapSecond ? 60 : 59)) return std::nullopt;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  const auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - offset;
  const auto unixSeconds = duration_cast<seconds>(tp.time_since_epoch()).count();
  if (unixSeconds <= -kLimitUnixSeconds || unixSeconds >= kLimitUnixSeconds) return std::nullopt;
  return time_point_cast<Timestamp::duration>(tp + sub);
}

std::string iso8601Seconds(Timestamp t) { return formatDate(t, false); }
std::string iso8601Milliseconds(Timestamp t) { return formatDate(t, true); }
std::optional<Timestamp> parseIso8601Seconds(std::string_view text) { return parseIso8601(text, {}); }
std::optional<Timestamp> parseIso8601Fractional(std::string_view text) {
  return parseIso8601(text, {.fraction = Iso8601Form::Fraction::required});
}

double secondsSinceReferenceDate(Timestamp t) {
  return duration<double>(t.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

Timestamp fromSecondsSinceReferenceDate(double s) {
  return Timestamp{} + round<microseconds>(duration<double>(s + kReferenceDateUnixSeconds));
}

std::optional<Timestamp> checkedFromSecondsSinceReferenceDate(double s) {
  const double unixSeconds = s + kReferenceDateUnixSeconds;
  if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) >= static_cast<double>(kLimitUnixSeconds))
    return std::nullopt;
  return fromSecondsSinceReferenceDate(s);
}

}  // namespace ob
