#include "OBi18n/localisation-kit/Diagnostics/L10nDiagnostics.h"

namespace ob::i18n {

void L10nDiagnostics::recordSuccessfulLookup(bool usedFallback) {
  ++successfulLookups;
  if (usedFallback) ++fallbackLookups;
}

void L10nDiagnostics::recordMissingKey(const std::string& key, const LanguageTag& language,
                                       std::chrono::system_clock::time_point now) {
  ++missingKeyCount;
  missingKeys.push_back({key, language.code(), now});
  while (missingKeys.size() > kMissingKeyLimit) missingKeys.pop_front();
}

void L10nDiagnostics::reset() {
  missingKeyCount = 0;
  missingKeys.clear();
  successfulLookups = 0;
  fallbackLookups = 0;
}

std::string L10nDiagnostics::report() const {
  std::string rule;
  for (int i = 0; i < 43; ++i) rule += "═";
  std::string out = rule + "\nL10n Diagnostics Report\n" + rule + "\n";
  out += "Languages loaded: ";
  for (std::size_t i = 0; i < loadedLanguages.size(); ++i) out += (i ? ", " : "") + loadedLanguages[i];
  std::int64_t total = 0;
  for (const auto& [code, count] : keyCountPerLanguage) total += count;
  out += "\nTotal keys: " + std::to_string(total);
  out += "\n\nLookups:\n  - Successful: " + std::to_string(successfulLookups);
  out += "\n  - Fallback used: " + std::to_string(fallbackLookups);
  out += "\n  - Missing keys: " + std::to_string(missingKeyCount);
  out += "\n\nMissing keys (last 10):\n";
  const std::size_t first = missingKeys.size() > 10 ? missingKeys.size() - 10 : 0;
  for (std::size_t i = first; i < missingKeys.size(); ++i) {
    if (i != first) out += "\n";
    out += "  - " + missingKeys[i].key + " [" + missingKeys[i].language + "]";
  }
  out += "\n" + rule;
  return out;
}

}  // namespace ob::i18n
