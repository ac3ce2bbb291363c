#pragma once
// Times of the exchange records: ISO 8601 internet date-time with a fraction of a second,
// "2025-03-01T10:15:30.123Z". Reading accepts exactly that form (zone "Z" or "+hh:mm" /
// "-hh:mm"); the same time without a fraction does not parse, nor does a date a time point
// cannot hold. Writing is UTC with three fraction digits. Stateless; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ob::sync {

using ExchangeDate = std::chrono::system_clock::time_point;

std::optional<ExchangeDate> parseExchangeTime(std::string_view text);
std::string formatExchangeTime(ExchangeDate date);

}  // namespace ob::sync
