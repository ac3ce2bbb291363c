#pragma once
// Typed translation keys: a value backed by its key text whose texts come from the shared
// facade (current language, fallback chain and missing-key behaviour included).
// `formatted` fills the looked-up text through the checked `L10nFormatter`; when the text and
// the arguments disagree it returns the text unfilled and warns once through the kit's
// logger. Any thread.

#include <initializer_list>
#include <string>

#include "OBi18n/localisation-kit/Keys/L10nFormatter.h"

namespace ob::i18n {

class LocalizedKey {
 public:
  explicit LocalizedKey(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  virtual ~LocalizedKey() = default;

  const std::string& rawValue() const { return rawValue_; }
  virtual std::string key() const { return rawValue_; }

  /// `L10n::shared().string(key())`.
  std::string localized() const;
  /// The looked-up text, or `defaultText` when the lookup gave the key itself back.
  std::string localized(const std::string& defaultText) const;
  std::string formatted(std::initializer_list<FormatArgument> args) const;
  template <class... Args>
  std::string formatted(const Args&... args) const {
    return formatted({FormatArgument(args)...});
  }

 private:
  std::string rawValue_;
};

/// Namespace for key constants (the generated ones live in `Keys`).
namespace L10nKeys {}

}  // namespace ob::i18n
