#include "OBi18n/Startup/OBi18nManager.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Localization/Localized.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/RemoteConfig/RemoteConfigService.h"
#include "OBi18n/Language/OBLanguageManager.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Remote/L10nHTTPClient.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::i18n {

namespace {
constexpr const char* kPrefix = "🌐 [OBi18nManager] ";

std::mutex gLock;
std::vector<Subscription>& cancellables() {
  static auto* subscriptions = new std::vector<Subscription>();
  return *subscriptions;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void info(const std::string& message) { OB_LOG_INFO(AppLogCategory::general, kPrefix + message); }

void handleLanguageChange(const OBLanguage& language) {
  MainQueue::shared().post([language] {
    OB_LOG_DEBUG(AppLogCategory::general,
                 kPrefix + std::string("Language changed to: ") + language.languageCode + ", updating L10n...");
    L10n::shared().switchTo(OBi18nManager::kitLanguageCode(language.languageCode));
    OBLanguageManager::shared().refreshLocalizedContent();
  });
}

void handleRemoteSyncReady(const std::string& preferredLanguage) {
  const std::string code = OBi18nManager::kitLanguageCode(preferredLanguage);
  info("S3 sync ready - switching L10n to: " + code);
  L10n::shared().switchTo(code);
  OBLanguageManager::shared().refreshLocalizedContent();
}

// Whole seconds toward zero, when the interval fits a 64-bit count.
std::optional<std::int64_t> wholeSeconds(double interval) {
  if (!std::isfinite(interval) || interval >= 9223372036854775808.0 || interval <= -9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(interval);
}
}  // namespace

std::string OBi18nManager::kitLanguageCode(const std::string& code) {
  return lower(code) == "zh-hans" ? std::string("zh") : code;
}

void OBi18nManager::configure(const std::string& s3BaseURL, bool isEnabled, const std::string& preferredLanguage,
                              const std::map<std::string, std::string>& bundledFileNames, double autoSyncInterval) {
  info(std::string("configure() START — isEnabled=") + (isEnabled ? "true" : "false"));
  std::vector<Subscription> ended;
  {
    std::lock_guard g(gLock);
    ended.swap(cancellables());
  }
  ended.clear();  // outside the lock: ending a subscription waits for a running delivery

  if (!isEnabled) {
    info("Remote localization DISABLED — using selected bundle fallback");
    OBTranslationProvider::set(&OBi18nManager::bundleFallbackTranslation);
    NotificationCenter::defaultCenter().post(kLocalizationConfiguredNotification);
    return;
  }

  L10n::configure([](L10nConfiguration& c) {
    c.defaultLanguage = LanguageTag::english();
    c.fallbackLanguage = LanguageTag::english();
    c.missingKeyBehavior = missing::ReturnKey{};
    c.debugMode = true;
  });
  OBTranslationProvider::set(&OBi18nManager::kitTranslation);
  info("Phase 1 DONE — OBTranslationProvider wired to L10n");
  L10n::shared().switchTo(kitLanguageCode(preferredLanguage));
  {
    auto subscription = OBLanguageManager::languageDidChange().subscribe(&handleLanguageChange);
    std::lock_guard g(gLock);
    cancellables().push_back(std::move(subscription));
  }
  NotificationCenter::defaultCenter().post(kLocalizationConfiguredNotification);

  auto sync = L10n::setupS3Sync(s3BaseURL, preferredLanguage, bundledFileNames, OBTranslationProvider::resourceDirectory());
  sync->onReady = [preferredLanguage] { handleRemoteSyncReady(preferredLanguage); };
  const auto seconds = wholeSeconds(autoSyncInterval);
  if (!seconds) {
    OB_LOG_WARNING(AppLogCategory::general,
                   kPrefix + std::string("Auto-sync interval is not a usable number of seconds; no periodic sync"));
    return;
  }
  sync->startAutoSync(autoSyncInterval);
  info("Phase 2 started — S3 auto-sync every " + std::to_string(*seconds) + "s");
}

void OBi18nManager::configureForApplication() {
  const std::string url = AppConfiguration::i18nBaseURL();
  if (url.empty() || refuseTranslationURL(url)) {
    OB_LOG_WARNING(AppLogCategory::general,
                   kPrefix + std::string("I18N_BASE_URL is missing or not a usable URL; texts come from the bundle"));
    NotificationCenter::defaultCenter().post(kLocalizationConfiguredNotification);
    return;
  }
  const bool enabled = RemoteConfigService::shared().isRemoteLocalizationEnabled();
  const std::string language = kitLanguageCode(OBLanguageManager::shared().currentLanguage().languageCode);
  configure(url, enabled, language, {{"en", "base_en"}, {"vi", "base_vi"}}, 300);
}

std::string OBi18nManager::kitTranslation(const std::string& key) {
  std::string text = L10n::key(key);
  if (text == key) return bundleFallbackTranslation(key);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string OBi18nManager::bundleFallbackTranslation(const std::string& key) {
  const std::string code =
      platform::UserDefaults::standard()->stringForKey(kCurrentLanguageDefaultsKey).value_or("en");
  std::string text = lookupInLanguageBundles(key, code);
  if (text != key) return text;
  return lookupInLanguageBundles(key, "en");
}

std::string OBi18nManager::lookupInLanguageBundles(const std::string& key, const std::string& languageCode) {
  const auto resources = OBTranslationProvider::resourceDirectory();
  for (const auto& code : bundleCandidateCodes(languageCode)) {
    if (!isPlainLanguageCode(code)) continue;  // a stored code must never name a path
    auto text = OBTranslationProvider::lookupInFolder(resources / (code + ".lproj"), key);
    if (text && *text != key) return *text;
  }
  return OBTranslationProvider::bundleLookup(key);
}

std::vector<std::string> OBi18nManager::bundleCandidateCodes(const std::string& code) {
  const std::string lowered = lower(code);
  const std::string norm = normalizeLanguageCode(code);
  std::vector<std::string> start = lowered == norm ? std::vector<std::string>{norm} : std::vector<std::string>{lowered, norm};
  std::vector<std::string> result;
  auto add = [&](const std::string& c) {
    for (const auto& r : result)
      if (r == c) return;
    result.push_back(c);
  };
  for (const auto& y : start) {
    add(lprojFolderCode(y));
    add(y);
  }
  return result;
}

}  // namespace ob::i18n
