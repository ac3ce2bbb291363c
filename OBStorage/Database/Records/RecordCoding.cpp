#include "OBStorage/Database/Records/RecordCoding.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include <date/date.h>

namespace ob {

namespace {

using namespace std::chrono;

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// YYYY-MM-DDTHH:MM:SS[.fff...](Z|±HH:MM); `fraction` says whether a fraction must (true) or
// must not (false) be present.
std::optional<Timestamp> parse(std::string_view s, bool fraction) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    if (!fraction) return std::nullopt;
    ++pos;
    std::size_t start = pos;
    std::int64_t ns = 0;
    int scale = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    while (scale++ < 9) ns *= 10;
    frac = nanoseconds(ns);
  } else if (fraction) {
    return std::nullopt;
  }
  minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = hours(oh) + minutes(om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  auto ymd = date::year(y) / date::month(static_cast<unsigned>(mo)) / date::day(static_cast<unsigned>(d));
  if (!ymd.ok()) return std::nullopt;
  auto tp = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + frac - offset;
  return time_point_cast<system_clock::duration>(tp);
}

}  // namespace

Timestamp wholeSeconds(Timestamp t) { return time_point_cast<system_clock::duration>(floor<seconds>(t)); }

std::string iso8601String(Timestamp t) { return date::format("%FT%TZ", floor<seconds>(t)); }

std::string iso8601FractionalString(Timestamp t) { return date::format("%FT%TZ", floor<milliseconds>(t)); }

std::optional<Timestamp> parseISO8601(std::string_view text) { return parse(text, false); }
std::optional<Timestamp> parseISO8601Fractional(std::string_view text) { return parse(text, true); }

std::string makeUUIDString() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random generator unavailable");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

const std::string* rowText(const DatabaseRow& row, const char* column) {
  auto it = row.find(column);
  return it == row.end() ? nullptr : it->second.text();
}

std::optional<std::int64_t> rowInteger(const DatabaseRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->second.integer()) return std::nullopt;
  return *it->second.integer();
}

nlohmann::ordered_json timestampJSON(Timestamp t) { return iso8601FractionalString(t); }

Timestamp timestampFromJSON(const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (auto t = parseISO8601Fractional(s)) return *t;
    if (auto t = parseISO8601(s)) return *t;
  }
  throw std::invalid_argument("timestamp is not ISO-8601 text");
}

}  // namespace ob
