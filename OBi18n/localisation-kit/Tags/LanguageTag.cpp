#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

#include <vector>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

LanguageTag::LanguageTag(std::string_view language, std::optional<std::string> script,
                         std::optional<std::string> region)
    : language_(text::lowerCased(language)),
      script_(std::move(script)),
      region_(region ? std::optional<std::string>(text::upperCased(*region)) : std::nullopt) {
  buildCode();
}

LanguageTag::LanguageTag(std::string_view text) : LanguageTag(parse(text)) {}

LanguageTag LanguageTag::verbatim(std::string language, std::optional<std::string> script,
                                  std::optional<std::string> region) {
  LanguageTag t;
  t.language_ = std::move(language);
  t.script_ = std::move(script);
  t.region_ = std::move(region);
  t.buildCode();
  return t;
}

LanguageTag LanguageTag::parse(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
  switch (parts.size()) {
    case 1:
      return LanguageTag(parts[0], std::nullopt, std::nullopt);
    case 2:
      if (text::characterCount(parts[1]) == 4) return LanguageTag(parts[0], std::string(parts[1]), std::nullopt);
      return LanguageTag(parts[0], std::nullopt, std::string(parts[1]));
    case 3:
      return LanguageTag(parts[0], std::string(parts[1]), std::string(parts[2]));
    default:
      return LanguageTag(text, std::nullopt, std::nullopt);
  }
}

void LanguageTag::buildCode() {
  code_ = language_;
  if (script_) code_ += "-" + *script_;
  if (region_) code_ += "-" + *region_;
}

std::size_t LanguageTag::hash() const {
  // Presence markers keep an absent part apart from an empty one.
  std::size_t h = std::hash<std::string>{}(language_);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(script_ ? 1 : 0);
  if (script_) mix(std::hash<std::string>{}(*script_));
  mix(region_ ? 1 : 0);
  if (region_) mix(std::hash<std::string>{}(*region_));
  return h;
}

#define OB_PREDEFINED_TAG(name, code)        \
  const LanguageTag& LanguageTag::name() {   \
    static const LanguageTag tag = parse(code); \
    return tag;                              \
  }
OB_PREDEFINED_TAG(english, "en")
OB_PREDEFINED_TAG(vietnamese, "vi")
OB_PREDEFINED_TAG(japanese, "ja")
OB_PREDEFINED_TAG(korean, "ko")
OB_PREDEFINED_TAG(french, "fr")
OB_PREDEFINED_TAG(german, "de")
OB_PREDEFINED_TAG(spanish, "es")
OB_PREDEFINED_TAG(chineseSimplified, "zh-Hans")
OB_PREDEFINED_TAG(chineseTraditional, "zh-Hant")
#undef OB_PREDEFINED_TAG

void to_json(nlohmann::json& j, const LanguageTag& tag) {
  j = nlohmann::json::object();
  j["language"] = tag.language();
  if (tag.script()) j["script"] = *tag.script();
  if (tag.region()) j["region"] = *tag.region();
}

void from_json(const nlohmann::json& j, LanguageTag& tag) {
  if (!j.is_object()) throw DecodingError(DecodingError::Code::typeMismatch, "Expected an object for LanguageTag");
  auto lang = j.find("language");
  if (lang == j.end()) throw DecodingError(DecodingError::Code::keyNotFound, "No value for key \"language\"");
  if (!lang->is_string()) throw DecodingError(DecodingError::Code::typeMismatch, "Expected a text for key \"language\"");
  auto optionalText = [&j](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
      throw DecodingError(DecodingError::Code::typeMismatch, std::string("Expected a text for key \"") + key + "\"");
    return it->get<std::string>();
  };
  auto script = optionalText("script");
  auto region = optionalText("region");
  tag = LanguageTag::verbatim(lang->get<std::string>(), std::move(script), std::move(region));
}

}  // namespace ob::i18n
