// Placeholder until the sinks land: records are accepted and dropped while logging is off.
#include "OBCore/Logging/AppLogger.h"

namespace ob {

namespace {
constexpr const char* kCategoryNames[] = {"Network", "Sync", "Auth", "SSO", "Transfer", "Database",
                                          "UI", "Vault", "Security", "File", "User", "General"};
}

std::optional<LogLevel> logLevelFromRaw(int raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<LogLevel>(raw);
}
std::string_view emoji(LogLevel level) {
  static constexpr std::string_view e[] = {"\U0001F4DD", "\U0001F50D", "\u2139\uFE0F", "\u26A0\uFE0F", "\u274C", "\U0001F525"};
  return e[static_cast<int>(level)];
}
std::string_view label(LogLevel level) {
  static constexpr std::string_view l[] = {"VERBOSE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
  return l[static_cast<int>(level)];
}

std::string AppLogCategory::category() const { return kCategoryNames[case_]; }
std::optional<AppLogCategory> AppLogCategory::fromRaw(std::string_view raw) {
  for (int i = 0; i <= general; ++i)
    if (raw == kCategoryNames[i]) return AppLogCategory(static_cast<Case>(i));
  return std::nullopt;
}
const std::vector<AppLogCategory>& AppLogCategory::allCases() {
  static const std::vector<AppLogCategory> all = [] {
    std::vector<AppLogCategory> v;
    for (int i = 0; i <= general; ++i) v.emplace_back(static_cast<Case>(i));
    return v;
  }();
  return all;
}

std::string LogRedaction::redacted(const std::optional<ByteView>& data, std::string_view label) {
  std::string l(label.empty() ? "key-material" : label);
  if (!data) return "<redacted:" + l + " nil>";
  return "<redacted:" + l + " bytes=" + std::to_string(data->size()) + ">";
}
std::string LogRedaction::redacted(const std::optional<std::string_view>& text, std::string_view label) {
  std::string l(label.empty() ? "key-material" : label);
  if (!text) return "<redacted:" + l + " nil>";
  return "<redacted:" + l + " chars=" + std::to_string(text->size()) + ">";
}

AppLogger::AppLogger() = default;
AppLogger& AppLogger::shared() {
  static AppLogger instance;
  return instance;
}
bool AppLogger::enableLogger() const { std::lock_guard g(lock_); return enableLogger_; }
void AppLogger::setEnableLogger(bool on) { std::lock_guard g(lock_); enableLogger_ = on; }
void AppLogger::setMinimumLevel(LogLevel level) { std::lock_guard g(lock_); minimumLevel_ = level; }
LogLevel AppLogger::getMinimumLevel() const { std::lock_guard g(lock_); return minimumLevel_; }
void AppLogger::setIncludeSourceLocation(bool on) { std::lock_guard g(lock_); includeSourceLocation_ = on; }

void AppLogger::log(LogLevel, std::string_view, const LogCategory&, bool, const char*, const char*, int) {}

#define OB_LEVEL_FN(name, level, priv)                                                              \
  void AppLogger::name(std::string_view m, const LogCategory& c, const char* f, const char* fn, int l) { \
    log(LogLevel::level, m, c, priv, f, fn, l);                                                     \
  }
OB_LEVEL_FN(verbose, verbose, false)
OB_LEVEL_FN(debug, debug, false)
OB_LEVEL_FN(info, info, false)
OB_LEVEL_FN(warning, warning, false)
OB_LEVEL_FN(error, error, false)
OB_LEVEL_FN(critical, critical, false)
OB_LEVEL_FN(debugSecure, debug, true)
OB_LEVEL_FN(infoSecure, info, true)
OB_LEVEL_FN(warningSecure, warning, true)
OB_LEVEL_FN(errorSecure, error, true)
#undef OB_LEVEL_FN

void AppLogger::error(const std::exception& e, const std::optional<std::string>& context, const LogCategory& c,
                      const char* f, const char* fn, int l) {
  log(LogLevel::error, context ? *context + ": " + e.what() : std::string(e.what()), c, false, f, fn, l);
}
void AppLogger::logRequest(std::string_view, std::string_view, const std::optional<std::string>&, const char*,
                           const char*, int) {}
void AppLogger::logResponse(int, std::string_view, std::optional<double>, const char*, const char*, int) {}

}  // namespace ob
