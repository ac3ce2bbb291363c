#include "OBStorage/Database/Records/RecordCoding.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>


namespace ob {

namespace {

using namespace std::chrono;

// The engine's records read texts with a colon in the offset, no leap second, and any number
// of fraction digits (the first nine kept).
constexpr Iso8601Form kSecondsForm{.fraction = Iso8601Form::Fraction::forbidden, .longFraction = true,
                                   .offsetWithoutColon = false, .leapSecond = false};
constexpr Iso8601Form kFractionalForm{.fraction = Iso8601Form::Fraction::required, .longFraction = true,
                                      .offsetWithoutColon = false, .leapSecond = false};

}  // namespace

Timestamp wholeSeconds(Timestamp t) { return time_point_cast<system_clock::duration>(floor<seconds>(t)); }

std::string iso8601String(Timestamp t) { return iso8601Seconds(t); }

std::string iso8601FractionalString(Timestamp t) { return iso8601Milliseconds(t); }

std::optional<Timestamp> parseISO8601(std::string_view text) { return parseIso8601(text, kSecondsForm); }
std::optional<Timestamp> parseISO8601Fractional(std::string_view text) { return parseIso8601(text, kFractionalForm); }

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
