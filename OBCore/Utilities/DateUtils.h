#pragma once
// Date texts. Dates in records and on the wire are ISO-8601 in UTC. The parser accepts the
// internet date-time form with or without fractional seconds, with "Z" or a numeric offset,
// so everything `toISO8601UTCString` writes reads back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ob {

struct DateUtils {
  using Date = std::chrono::system_clock::time_point;
  /// "yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC.
  static std::string getDateFormated(Date date);
  static std::string getCurrentDate();
  /// "2025-10-25T10:00:00Z" (whole seconds).
  static std::string toISO8601UTCString(Date date);
  static std::optional<Date> dateFromISO8601String(std::string_view text);
};

}  // namespace ob
