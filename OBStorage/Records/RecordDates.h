#pragma once
// Timestamp texts of the stored records.
//
// Rows keep timestamps as ISO-8601 text in UTC. Most columns use whole seconds
// ("2025-01-02T03:04:05Z"); a few keep milliseconds ("2025-01-02T03:04:05.678Z"). Each
// reader accepts only its own form, so a whole-second text does not parse as a fractional
// one and the other way round. The manifest JSON of the pending-update queue carries
// timestamps as seconds since 2001-01-01 00:00:00 UTC.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ob {

using Timestamp = std::chrono::system_clock::time_point;

/// "2025-01-02T03:04:05Z": the fraction of a second is dropped.
std::string iso8601Seconds(Timestamp t);
/// "2025-01-02T03:04:05.678Z": milliseconds, always three digits.
std::string iso8601Milliseconds(Timestamp t);

/// What one stored form of ISO-8601 text accepts beyond "YYYY-MM-DDTHH:MM:SS" and a zone of
/// "Z" or "±HH:MM". The record families grew apart, and each keeps reading exactly what it
/// always read; one parser serves them all, so every form refuses a date a Timestamp cannot
/// hold.
struct Iso8601Form {
  enum class Fraction { forbidden, required };
  Fraction fraction = Fraction::forbidden;
  /// Digits past the ninth are read and dropped (otherwise such a text is refused).
  bool longFraction = false;
  /// "+0100" beside "+01:00".
  bool offsetWithoutColon = true;
  /// A seconds field of 60 (it rolls into the next minute).
  bool leapSecond = true;
};
std::optional<Timestamp> parseIso8601(std::string_view text, const Iso8601Form& form);

/// Internet date-time without a fraction; the zone is "Z" or a numeric offset (+01:00).
/// Both parsers give nothing for a date a Timestamp cannot hold (before 1679 or after 2261).
std::optional<Timestamp> parseIso8601Seconds(std::string_view text);
/// Internet date-time that must carry a fraction of a second (1 to 9 digits).
std::optional<Timestamp> parseIso8601Fractional(std::string_view text);

/// Seconds since 2001-01-01T00:00:00Z, fractions kept.
double secondsSinceReferenceDate(Timestamp t);
Timestamp fromSecondsSinceReferenceDate(double seconds);
/// The same for outside input: nothing for a value that is not finite or that a Timestamp
/// cannot hold.
std::optional<Timestamp> checkedFromSecondsSinceReferenceDate(double seconds);

}  // namespace ob
