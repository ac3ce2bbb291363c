#pragma once
// Texts of byte counts and of recovery keys.

#include <cstdint>
#include <string>

namespace ob {

struct ByteCountUtils {
  /// "0 KB" for zero or less; otherwise decimal units in the file style ("999 bytes",
  /// "12 KB", "1.5 MB", "1.23 GB").
  static std::string fileString(std::int64_t bytes);
};

struct FormatString {
  /// Groups of 8 separated by spaces, a line break after every fifth group.
  static std::string formatRecoveryKey(const std::string& key);
  /// Removes spaces, "\n" and "\r".
  static std::string unformatRecoveryKey(const std::string& key);
  /// At most ten groups on two lines, then " ..." when there are more.
  static std::string truncateRecoveryKeyForDisplay(const std::string& key);
};

}  // namespace ob
