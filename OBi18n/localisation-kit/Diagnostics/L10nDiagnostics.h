#pragma once
// Lookup statistics and load bookkeeping of the localisation kit, as a plain value record.
// The facade keeps its live counters apart (atomics and a ring under its own lock) and hands
// out copies of this record. `report()` is the printable summary.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

struct L10nDiagnostics {
  struct MissingKeyEntry {
    std::string key;
    std::string language;
    std::chrono::system_clock::time_point timestamp;
  };
  static constexpr std::size_t kMissingKeyLimit = 100;

  std::int64_t missingKeyCount = 0;
  /// Oldest first; at most `kMissingKeyLimit`.
  std::deque<MissingKeyEntry> missingKeys;
  std::int64_t successfulLookups = 0;
  std::int64_t fallbackLookups = 0;
  std::vector<std::string> loadedLanguages;
  std::map<std::string, std::int64_t> keyCountPerLanguage;
  std::optional<std::chrono::system_clock::time_point> lastLanguageSwitch;

  void recordSuccessfulLookup(bool usedFallback);
  void recordMissingKey(const std::string& key, const LanguageTag& language,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  /// Clears the lookup statistics; the load bookkeeping and the last switch stay.
  void reset();
  std::string report() const;
};

}  // namespace ob::i18n
