#pragma once
// The one logging entry of the system.
//
// Every component logs through `Log()` (the shared `AppLogger`), one call per event with a
// level, a category and the caller's location; the OB_LOG_* macros fill in the location.
// An accepted record goes first to the system log (journal), then to the rotating log
// files. Logging is off unless the standard user default "enableLogger" is true.
// Key material is only ever logged through `LogRedaction`; request parameters handed to
// `logRequest` are logged only in that redacted form, since they may carry tokens or keys.
// Private ("Secure") records reach the system log only, never the files. The minimum level
// filters nothing. Thread-safe: any thread may log; the internal lock is never held while a
// sink is written.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob::platform {
class UnifiedLog;
class UnifiedLogHandle;
class UserDefaults;
enum class UnifiedLogType;
}  // namespace ob::platform

namespace ob {

template <class T>
class NeverDestroyed;

enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, critical = 5 };

std::optional<LogLevel> logLevelFromRaw(int raw);
std::string_view emoji(LogLevel level);
std::string_view label(LogLevel level);
inline bool operator<(LogLevel a, LogLevel b) { return static_cast<int>(a) < static_cast<int>(b); }
/// The system-log record type of a level (debug, debug, info, default, error, fault).
platform::UnifiedLogType osLogType(LogLevel level);

class LogCategory {
 public:
  virtual ~LogCategory() = default;
  virtual std::string subsystem() const = 0;
  virtual std::string category() const = 0;
};

class AppLogCategory final : public LogCategory {
 public:
  enum Case { network, sync, auth, sso, transfer, database, ui, vault, security, file, user, general };
  AppLogCategory(Case c) : case_(c) {}  // NOLINT: implicit by design, `AppLogCategory::sync`
  static std::optional<AppLogCategory> fromRaw(std::string_view raw);
  static const std::vector<AppLogCategory>& allCases();
  std::string subsystem() const override { return "com.ombrix"; }
  std::string category() const override;
  std::string rawValue() const { return category(); }
  Case value() const { return case_; }
  bool operator==(const AppLogCategory& o) const { return case_ == o.case_; }

 private:
  Case case_;
};

class CustomLogCategory final : public LogCategory {
 public:
  CustomLogCategory(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
  explicit CustomLogCategory(std::string category) : CustomLogCategory("com.ombrix", std::move(category)) {}
  std::string subsystem() const override { return subsystem_; }
  std::string category() const override { return category_; }

 private:
  std::string subsystem_, category_;
};

struct LogRedaction {
  static std::string redacted(const std::optional<ByteView>& data, std::string_view label);
  static std::string redacted(const std::optional<std::string_view>& text, std::string_view label);
};

class AppLogger {
 public:
  /// Receives each accepted public record for the log files.
  using FileSink = std::function<void(std::string_view text, LogLevel level)>;

  static AppLogger& shared();
  /// A logger on its own sinks (tests; the shared one uses the journal, the program's
  /// standard user defaults and `FileLogManager::shared()`).
  AppLogger(std::shared_ptr<platform::UnifiedLog> unifiedLog, std::shared_ptr<platform::UserDefaults> defaults,
            FileSink fileSink);
  AppLogger(const AppLogger&) = delete;
  AppLogger& operator=(const AppLogger&) = delete;

  /// Swaps the sinks (tests that watch what a component logs through `Log()`); the handle
  /// cache is cleared. Null arguments keep the present sink.
  void replaceSinks(std::shared_ptr<platform::UnifiedLog> unifiedLog, FileSink fileSink);

  /// The system-log handle of the category's subsystem and category, made once per pair.
  std::shared_ptr<platform::UnifiedLogHandle> logger(const LogCategory& category);

  bool enableLogger() const;
  void setEnableLogger(bool on);
  void setMinimumLevel(LogLevel level);
  LogLevel getMinimumLevel() const;
  void setIncludeSourceLocation(bool on);

  void log(LogLevel level, std::string_view message, const LogCategory& category, bool isPrivate,
           const char* file, const char* function, int line);

  void verbose(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void debug(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void info(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void warning(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void error(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void critical(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void debugSecure(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void infoSecure(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void warningSecure(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);
  void errorSecure(std::string_view m, const LogCategory& c, const char* file, const char* fn, int line);

  /// Logs `context + ": " + description of the error` (or the description alone) at error.
  void error(const std::exception& e, const std::optional<std::string>& context, const LogCategory& c,
             const char* file, const char* fn, int line);
  void logRequest(std::string_view method, std::string_view endpoint,
                  const std::optional<std::string>& parameters, const char* file, const char* fn, int line);
  void logResponse(int statusCode, std::string_view endpoint, std::optional<double> durationSeconds,
                   const char* file, const char* fn, int line);

  static std::string redactedData(const std::optional<ByteView>& d, std::string_view label) {
    return LogRedaction::redacted(d, label);
  }
  static std::string redactedString(const std::optional<std::string_view>& s, std::string_view label) {
    return LogRedaction::redacted(s, label);
  }

 private:
  template <class>
  friend class NeverDestroyed;  // the shared instance
  AppLogger();
  void emit(LogLevel level, std::string_view message, const LogCategory& category, bool isPrivate);
  std::shared_ptr<platform::UnifiedLog> unifiedLog_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  FileSink fileSink_;
  std::map<std::string, std::shared_ptr<platform::UnifiedLogHandle>> loggers_;
  mutable std::mutex lock_;
  LogLevel minimumLevel_ = LogLevel::verbose;
  bool includeSourceLocation_ = true;
  bool enableLogger_ = false;
};

inline AppLogger& Log() { return AppLogger::shared(); }

/// Lets the macros take a bare case (`AppLogCategory::vault`) as well as any category.
inline const LogCategory& logCategory(const LogCategory& c) { return c; }
inline AppLogCategory logCategory(AppLogCategory::Case c) { return AppLogCategory(c); }

}  // namespace ob

#define OB_LOG_VERBOSE(category, message) ::ob::Log().verbose((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_DEBUG(category, message) ::ob::Log().debug((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_INFO(category, message) ::ob::Log().info((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_WARNING(category, message) ::ob::Log().warning((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_ERROR(category, message) ::ob::Log().error((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_CRITICAL(category, message) ::ob::Log().critical((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
// Private records: the system log marks them private and they never reach the log files.
#define OB_LOG_DEBUG_SECURE(category, message) ::ob::Log().debugSecure((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_INFO_SECURE(category, message) ::ob::Log().infoSecure((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_WARNING_SECURE(category, message) ::ob::Log().warningSecure((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
#define OB_LOG_ERROR_SECURE(category, message) ::ob::Log().errorSecure((message), ::ob::logCategory(category), __FILE__, __func__, __LINE__)
