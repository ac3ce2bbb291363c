#pragma once
// The read side of a translation store: texts by key in one named language, no fallback.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

/// Key to text.
using TranslationTable = std::unordered_map<std::string, std::string>;

class LocalizationStore {
 public:
  virtual ~LocalizationStore() = default;
  virtual std::optional<std::string> string(const std::string& key, const LanguageTag& language) const = 0;
  virtual bool containsKey(const std::string& key, const LanguageTag& language) const {
    return string(key, language).has_value();
  }
  virtual std::vector<std::string> allKeys(const LanguageTag& language) const = 0;
  virtual std::vector<LanguageTag> availableLanguages() const = 0;
};

}  // namespace ob::i18n
