#pragma once
// One-line log records of the user service under the subsystem "com.obfeatures.user".
//
// Every text handed in is written unchanged: callers pass ids, URLs and counts, never key
// material, tokens or PINs (key texts go through `LogRedaction` first).

#include <exception>
#include <optional>
#include <string>

#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/StepStatus.h"

namespace ob::features {

struct UserLogger {
  static constexpr const char* subsystem = "com.obfeatures.user";
  static const CustomLogCategory& service();   // "UserService"
  static const CustomLogCategory& auth();      // "Authentication"
  static const CustomLogCategory& network();   // "Network"
  static const CustomLogCategory& database();  // "Database"
  static const CustomLogCategory& keys();      // "PublicKeys"
  static const CustomLogCategory& error();     // "Error"

  // The message texts, kept apart so callers and tests see exactly what is written.
  static std::string stepMessage(const std::string& step, StepStatus status, const std::optional<std::string>& details);
  static std::string serviceMessage(const std::string& operation, bool success,
                                    const std::optional<std::string>& details);
  static std::string databaseMessage(const std::string& operation, const std::optional<std::string>& userId,
                                     bool success, const std::optional<std::string>& details);
  static std::string keysMessage(const std::string& operation, std::optional<long long> keyCount, bool success,
                                 const std::optional<std::string>& details);
  static std::string authMessage(const std::string& operation, const std::optional<std::string>& userId,
                                 bool success, const std::optional<std::string>& details);
  static std::string errorMessage(const std::string& operation, const std::string& errorDescription,
                                  const std::optional<std::string>& context);
  static std::string networkMessage(const std::string& method, const std::string& url,
                                    const std::string& description);
  static std::string networkResponseMessage(std::optional<int> statusCode, bool success,
                                            const std::optional<std::string>& error);

  static void logStep(const std::string& step, StepStatus status, const std::optional<std::string>& details = {});
  /// Info on success, error on failure.
  static void logService(const std::string& operation, bool success, const std::optional<std::string>& details = {});
  static void logDatabase(const std::string& operation, const std::optional<std::string>& userId, bool success,
                          const std::optional<std::string>& details = {});
  static void logKeys(const std::string& operation, std::optional<long long> keyCount, bool success,
                      const std::optional<std::string>& details = {});
  static void logAuth(const std::string& operation, const std::optional<std::string>& userId, bool success,
                      const std::optional<std::string>& details = {});
  static void logError(const std::string& operation, const std::exception& error,
                       const std::optional<std::string>& context = {});
  static void logError(const std::string& operation, const std::string& errorDescription,
                       const std::optional<std::string>& context = {});
  /// Always at info level.
  static void logNetwork(const std::string& method, const std::string& url, const std::string& description);
  /// Error level when an error text is present, else info.
  static void logNetworkResponse(std::optional<int> statusCode, bool success,
                                 const std::optional<std::string>& error = {});
};

}  // namespace ob::features
