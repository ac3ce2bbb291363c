#pragma once
// Log lines of device-to-device transfer, all under the unified-log subsystem
// "com.obsync.transfer". `log` reads the category and level from the line's own signs and
// words (first matching marker group wins, case-sensitive); the other operations name their
// category. Stateless; any thread.

#include <exception>
#include <optional>
#include <string>

#include "OBCore/Logging/AppLogger.h"

namespace ob::sync {

class TransferLogger {
 public:
  enum class StepStatus { starting, complete, failed };
  enum class LogCategory { flow, keyExchange, dataExchange, auth, network };

  TransferLogger() = delete;

  static const CustomLogCategory& flowCategory();
  static const CustomLogCategory& keyExchangeCategory();
  static const CustomLogCategory& dataExchangeCategory();
  static const CustomLogCategory& authCategory();
  static const CustomLogCategory& networkCategory();
  static const CustomLogCategory& errorCategory();

  /// The category and level the marker table gives `message`.
  struct Classification {
    const CustomLogCategory* category;
    LogLevel level;
  };
  static Classification classify(const std::string& message);

  static void log(const std::string& message);
  // The category loggers write at info whatever level they are given.
  static void logFlow(const std::string& message, LogLevel level = LogLevel::info);
  static void logKeyExchange(const std::string& message, LogLevel level = LogLevel::info);
  static void logDataExchange(const std::string& message, LogLevel level = LogLevel::info);
  static void logAuth(const std::string& message, LogLevel level = LogLevel::info);
  static void logNetwork(const std::string& message, LogLevel level = LogLevel::info);
  static void logError(const std::string& operation, const std::exception& error,
                       const std::optional<std::string>& context = std::nullopt);
  static void logStep(const std::string& step, StepStatus status, const std::optional<std::string>& details = std::nullopt);
  static void logOperation(const std::string& operation, bool success, const std::optional<std::string>& details,
                           LogCategory category);
};

}  // namespace ob::sync
