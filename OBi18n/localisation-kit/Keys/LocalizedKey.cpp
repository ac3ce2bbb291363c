#include "OBi18n/localisation-kit/Keys/LocalizedKey.h"

#include <vector>

#include "OBi18n/localisation-kit/Facade/L10n.h"

namespace ob::i18n {

std::string LocalizedKey::localized() const { return L10n::shared().string(key()); }

std::string LocalizedKey::localized(const std::string& defaultText) const {
  const std::string text = L10n::shared().string(key());
  return text == key() ? defaultText : text;
}

std::string LocalizedKey::formatted(std::initializer_list<FormatArgument> args) const {
  const std::string text = localized();
  const std::vector<FormatArgument> list(args);
  std::string problem;
  if (auto filled = L10nFormatter::format(text, list, &problem)) return *filled;
  L10n::shared().config().logger->warning("Format mismatch for key '" + key() + "': " + problem);
  return text;
}

std::string L10n::operator[](const LocalizedKey& key) const { return string(key.key()); }

}  // namespace ob::i18n
