#pragma once
// The theme: the 38 text styles of the application and its two theme colours, through one
// shared instance. It also keeps the table of token tables registered by token-set type
// name, which control token sets consult before their defaults; nothing registers one, so
// the lookup answers none and the sets use their defaults.
//
// `font` and `color` keep no state and may be called from any thread.

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "OBUI/Color/Color.h"
#include "OBUI/Font/AppFont.h"
#include "OBUI/Generated/DesignTokens.h"

namespace ob::ui {

class OBTheme {
 public:
  using ColorToken = gen::ThemeColorToken;
  using TypographyToken = gen::TypographyToken;

  OBTheme() = default;
  /// The shared theme, created on first use (thread-safe) and kept for the process.
  static OBTheme& shared();

  /// The application font of the style's size and weight.
  FontSpec font(TypographyToken token) const;
  /// `textFontColor`: the default colour row "defaultFont"; `backgroundColor`: "defaultBackground".
  Color color(ColorToken token) const;

  /// The token table registered for the token-set type `typeName`, when one of type `Table`
  /// is registered; none otherwise (always, in this application).
  template <class Table>
  std::optional<Table> registeredTokenTable(std::string_view typeName) const {
    auto it = controlTokenSets_.find(typeName);
    if (it == controlTokenSets_.end()) return std::nullopt;
    if (const Table* table = std::any_cast<Table>(&it->second)) return *table;
    return std::nullopt;
  }

 private:
  std::map<std::string, std::any, std::less<>> controlTokenSets_;
};

}  // namespace ob::ui
