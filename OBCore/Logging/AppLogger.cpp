#include "OBCore/Logging/AppLogger.h"

#include <cstdio>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/FileLogManager.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Logging/UnifiedLog.h"

namespace ob {

namespace {
constexpr const char* kCategoryNames[] = {"Network", "Sync", "Auth", "SSO", "Transfer", "Database",
                                          "UI", "Vault", "Security", "File", "User", "General"};
constexpr const char* kEnableLoggerKey = "enableLogger";

// Keeps letters, marks and numbers (any script) and "_" "-"; drops everything else,
// including malformed UTF-8.
std::string cleanLabel(std::string_view label) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(label.data());
  const int32_t length = static_cast<int32_t>(label.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    const bool keep = c == '_' || c == '-' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (keep) out.append(label.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out.empty() ? std::string("key-material") : out;
}

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::size_t count = 0;
  if (U_SUCCESS(status) && it) {
    it->setText(ut, status);
    if (U_SUCCESS(status)) {
      it->first();
      while (it->next() != icu::BreakIterator::DONE) ++count;
    }
  }
  utext_close(ut);
  return count;
}
}  // namespace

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
platform::UnifiedLogType osLogType(LogLevel level) {
  switch (level) {
    case LogLevel::verbose:
    case LogLevel::debug: return platform::UnifiedLogType::debug;
    case LogLevel::info: return platform::UnifiedLogType::info;
    case LogLevel::warning: return platform::UnifiedLogType::defaultType;
    case LogLevel::error: return platform::UnifiedLogType::error;
    case LogLevel::critical: return platform::UnifiedLogType::fault;
  }
  return platform::UnifiedLogType::defaultType;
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
  const std::string l = cleanLabel(label);
  if (!data) return "<redacted:" + l + " nil>";
  return "<redacted:" + l + " bytes=" + std::to_string(data->size()) + ">";
}
std::string LogRedaction::redacted(const std::optional<std::string_view>& text, std::string_view label) {
  const std::string l = cleanLabel(label);
  if (!text) return "<redacted:" + l + " nil>";
  return "<redacted:" + l + " chars=" + std::to_string(graphemeCount(*text)) + ">";
}

AppLogger::AppLogger()
    : AppLogger(platform::JournalUnifiedLog::shared(), platform::UserDefaults::standard(),
                [](std::string_view text, LogLevel level) { FileLogManager::shared().writeToFile(text, level); }) {}

AppLogger::AppLogger(std::shared_ptr<platform::UnifiedLog> unifiedLog, std::shared_ptr<platform::UserDefaults> defaults,
                     FileSink fileSink)
    : unifiedLog_(std::move(unifiedLog)), defaults_(std::move(defaults)), fileSink_(std::move(fileSink)) {
  if (defaults_) enableLogger_ = defaults_->strictBool(kEnableLoggerKey).value_or(false);
}

// Never destroyed: connections closed by other statics and worker threads still log while the
// process exits.
AppLogger& AppLogger::shared() {
  static NeverDestroyed<AppLogger> instance;
  return instance.get();
}

bool AppLogger::enableLogger() const { std::lock_guard g(lock_); return enableLogger_; }
void AppLogger::setEnableLogger(bool on) {
  {
    std::lock_guard g(lock_);
    enableLogger_ = on;
  }
  if (defaults_) {
    try {
      defaults_->set(kEnableLoggerKey, on);
    } catch (const std::exception&) {
      // The switch still holds for this run; it only fails to survive a restart.
    }
  }
}
void AppLogger::setMinimumLevel(LogLevel level) { std::lock_guard g(lock_); minimumLevel_ = level; }
LogLevel AppLogger::getMinimumLevel() const { std::lock_guard g(lock_); return minimumLevel_; }
void AppLogger::setIncludeSourceLocation(bool on) { std::lock_guard g(lock_); includeSourceLocation_ = on; }

void AppLogger::replaceSinks(std::shared_ptr<platform::UnifiedLog> unifiedLog, FileSink fileSink) {
  std::lock_guard g(lock_);
  if (unifiedLog) unifiedLog_ = std::move(unifiedLog);
  if (fileSink) fileSink_ = std::move(fileSink);
  loggers_.clear();
}

std::shared_ptr<platform::UnifiedLogHandle> AppLogger::logger(const LogCategory& category) {
  const std::string key = category.subsystem() + "." + category.category();
  std::lock_guard g(lock_);
  auto it = loggers_.find(key);
  if (it != loggers_.end()) return it->second;
  auto handle = unifiedLog_ ? unifiedLog_->makeHandle(category.subsystem(), category.category()) : nullptr;
  loggers_.emplace(key, handle);
  return handle;
}

void AppLogger::emit(LogLevel level, std::string_view message, const LogCategory& category, bool isPrivate) {
  auto handle = logger(category);
  std::string text;
  text.reserve(message.size() + 24);
  text.append(emoji(level)).append(" [").append(category.category()).append("] ").append(message);
  const auto type = osLogType(level);
  if (handle && handle->isEnabled(type)) handle->emit(type, text, isPrivate);
  FileSink sink;
  {
    std::lock_guard g(lock_);
    sink = fileSink_;
  }
  if (!isPrivate && sink) sink(text, level);
}

void AppLogger::log(LogLevel level, std::string_view message, const LogCategory& category, bool isPrivate, const char*,
                    const char*, int) {
  if (!enableLogger()) return;
  emit(level, message, category, isPrivate);
}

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
  const std::string description = localizedDescriptionOf(e);
  log(LogLevel::error, context ? *context + ": " + description : description, c, false, f, fn, l);
}

void AppLogger::logRequest(std::string_view method, std::string_view endpoint,
                           const std::optional<std::string>& parameters, const char* f, const char* fn, int l) {
  std::string message = "\U0001F4E4 " + std::string(method) + " " + std::string(endpoint);
  // Parameters can hold credentials, tokens or key material: only their size is logged.
  if (parameters) message += " | Params: " + LogRedaction::redacted(std::optional<std::string_view>(*parameters), "parameters");
  log(LogLevel::info, message, AppLogCategory(AppLogCategory::network), false, f, fn, l);
}

void AppLogger::logResponse(int statusCode, std::string_view endpoint, std::optional<double> durationSeconds,
                            const char* f, const char* fn, int l) {
  std::string message = "\U0001F4E5 " + std::to_string(statusCode) + " " + std::string(endpoint);
  if (durationSeconds) {
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.0f", *durationSeconds * 1000.0);
    message += std::string(" (") + ms + "ms)";
  }
  log(statusCode >= 400 ? LogLevel::error : LogLevel::info, message, AppLogCategory(AppLogCategory::network), false, f,
      fn, l);
}

}  // namespace ob
