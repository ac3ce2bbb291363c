#include "OBi18n/Language/OBLanguage.h"

#include <cctype>
#include <cstdio>

#include <unicode/unistr.h>

#include "OBCore/Localization/Localized.h"
#include "OBCore/Utilities/GeneratorUtils.h"

namespace ob::i18n {

namespace fs = std::filesystem;

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string newUUID() {
  auto b = GeneratorUtils::generateRandomBytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU answers with the identifier itself when it knows no name, which is the fallback wanted.
std::string nameOf(const std::string& code, const icu::Locale& in) {
  const icu::Locale l(code.c_str());
  icu::UnicodeString name;
  l.getDisplayName(in, name);
  std::string text = utf8(name);
  return text.empty() ? code : text;
}

std::optional<fs::path> findBundlePath(const std::string& raw, const std::string& code, const fs::path& resources) {
  std::vector<std::string> candidates;
  for (const auto& c : {raw, code, lprojFolderCode(code)}) {
    bool seen = false;
    for (const auto& e : candidates) seen = seen || e == c;
    if (!seen) candidates.push_back(c);
  }
  for (const auto& c : candidates) {
    if (!isPlainLanguageCode(c)) continue;
    std::error_code ec;
    const fs::path folder = resources / (c + ".lproj");
    if (fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}
}  // namespace

std::string normalizeLanguageCode(const std::string& code) {
  const std::string lowered = lower(code);
  if (lowered == "zh" || lowered == "zh-cn" || lowered == "zh-sg") return "zh-hans";
  for (const char* whole : {"zh-hans", "zh-hant", "sr-latn", "sr-cyrl", "uz-latn", "uz-cyrl"})
    if (lowered == whole) return lowered;
  const std::string first = lower(code.substr(0, code.find_first_of("-_")));
  return first.empty() ? lowered : first;
}

std::string lprojFolderCode(const std::string& code) {
  const std::string lowered = lower(code);
  if (lowered == "zh-hans") return "zh-Hans";
  if (lowered == "zh-hant") return "zh-Hant";
  return code;
}

std::optional<OBLanguage> OBLanguage::create(const std::string& code) {
  return create(code, OBTranslationProvider::resourceDirectory());
}

std::optional<OBLanguage> OBLanguage::create(const std::string& raw, const fs::path& resourceDirectory) {
  if (!isPlainLanguageCode(raw)) return std::nullopt;
  OBLanguage l;
  l.id = newUUID();
  l.languageCode = normalizeLanguageCode(raw);
  l.locale = icu::Locale(l.languageCode.c_str());
  l.displayName = nameOf(l.languageCode, icu::Locale::getDefault());
  l.nativeDisplayName = nameOf(l.languageCode, l.locale);
  l.isRTL = l.locale.isRightToLeft();
  l.bundlePath = findBundlePath(raw, l.languageCode, resourceDirectory);
  return l;
}

std::string OBLanguage::localizedString(const std::string& key, const std::optional<std::string>& tableName,
                                        const std::optional<std::string>& defaultValue) const {
  if (key.empty()) return defaultValue.value_or("");
  std::string result;
  if (bundlePath) {
    result = OBTranslationProvider::lookupInFolder(*bundlePath, key, tableName.value_or("Localizable"))
                 .value_or(defaultValue.value_or(key));
  } else {
    result = OBTranslationProvider::bundleLookup(key);
    if (result == key && defaultValue) result = *defaultValue;
  }
  if (result != key) return result;
  return defaultValue.value_or(key);
}

nlohmann::ordered_json OBLanguage::encode() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["languageCode"] = languageCode;
  j["displayName"] = displayName;
  j["nativeDisplayName"] = nativeDisplayName;
  j["locale"] = std::string(locale.getName());
  j["isRTL"] = isRTL;
  if (bundlePath) j["bundlePath"] = bundlePath->string();
  return j;
}

OBLanguage OBLanguage::decode(const nlohmann::json& j) {
  OBLanguage l;
  l.id = newUUID();
  l.languageCode = j.at("languageCode").get<std::string>();
  l.displayName = j.at("displayName").get<std::string>();
  l.nativeDisplayName = j.at("nativeDisplayName").get<std::string>();
  l.locale = icu::Locale(j.at("locale").get<std::string>().c_str());
  l.isRTL = j.at("isRTL").get<bool>();
  if (auto it = j.find("bundlePath"); it != j.end() && !it->is_null()) l.bundlePath = fs::path(it->get<std::string>());
  return l;
}

}  // namespace ob::i18n
