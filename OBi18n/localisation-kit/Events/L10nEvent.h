#pragma once
// Events of the localisation kit, the notification names it posts, and the state of a
// translation sync provider.

#include <cstdint>
#include <string>
#include <variant>

#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

namespace event {
struct LanguageChanged {
  LanguageTag from;
  LanguageTag to;
};
struct TranslationsLoaded {
  LanguageTag language;
  std::int64_t keyCount = 0;
};
struct MissingKey {
  std::string key;
  LanguageTag language;
};
struct Error {
  L10nError error;
};
}  // namespace event

using L10nEvent = std::variant<event::LanguageChanged, event::TranslationsLoaded, event::MissingKey, event::Error>;

/// Names posted on the default notification centre.
namespace notification_name {
/// Posted by the facade at every language switch, with the new `LanguageTag` as payload.
inline constexpr const char* l10nLanguageDidChange = "L10n.languageDidChange";
/// Posted by the remote translation sync after it applied new translations.
inline constexpr const char* l10nTranslationsUpdated = "L10n.translationsUpdated";
/// Declared for subscribers; nothing in the kit posts them.
inline constexpr const char* l10nTranslationsLoaded = "L10n.translationsLoaded";
inline constexpr const char* l10nMissingKey = "L10n.missingKey";
}  // namespace notification_name

class L10nSyncState {
 public:
  enum class Kind { idle, loading, ready, updating, error };
  L10nSyncState() : L10nSyncState(Kind::idle, {}) {}
  static L10nSyncState idle() { return L10nSyncState(Kind::idle, {}); }
  static L10nSyncState loading() { return L10nSyncState(Kind::loading, {}); }
  static L10nSyncState ready() { return L10nSyncState(Kind::ready, {}); }
  static L10nSyncState updating() { return L10nSyncState(Kind::updating, {}); }
  static L10nSyncState error(std::string message) { return L10nSyncState(Kind::error, std::move(message)); }
  Kind kind() const { return kind_; }
  /// The error's message (empty for the other states).
  const std::string& message() const { return message_; }
  /// The default `isReady` of a sync provider.
  bool isReady() const { return kind_ == Kind::ready || kind_ == Kind::updating; }
  bool operator==(const L10nSyncState& o) const { return kind_ == o.kind_ && message_ == o.message_; }

 private:
  L10nSyncState(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace ob::i18n
