#pragma once
// The sign-in area's log lines, in the subsystem "com.obfeatures.sso" (categories
// "Authentication" and "Network"). Callers pass names of items and operations, never token,
// code or verifier text: no function here takes one. Thread-safe.

#include <exception>
#include <optional>
#include <string>

#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/StepStatus.h"

namespace ob::features {

class SSOLogger {
 public:
  static void logAuth(const std::string& message, LogLevel level = LogLevel::info);
  static void logStep(int step, const std::string& description, StepStatus status,
                      const std::optional<std::string>& details = std::nullopt);
  static void logError(const std::string& operation, const std::exception& error,
                       const std::optional<std::string>& context = std::nullopt);
  static void logError(const std::string& operation, const std::string& errorText,
                       const std::optional<std::string>& context = std::nullopt);
  static void logNetwork(const std::string& method, const std::string& url, const std::string& description,
                         LogLevel level = LogLevel::info);
  /// `tokenPreview` is never a part of a token; the flag says whether the operation succeeded.
  static void logToken(const std::string& operation, bool success);
  static void logOAuthCallback(bool hasCode, const std::optional<std::string>& state,
                               const std::optional<std::string>& error, const std::optional<std::string>& errorDescription);
};

}  // namespace ob::features
