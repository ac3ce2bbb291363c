#include "OBFeatures/Auth/SSOLogger.h"

#include "OBCore/Foundation/Errors.h"

namespace ob::features {
namespace {
const CustomLogCategory& authCategory() {
  static const CustomLogCategory c("com.obfeatures.sso", "Authentication");
  return c;
}
const CustomLogCategory& networkCategory() {
  static const CustomLogCategory c("com.obfeatures.sso", "Network");
  return c;
}
}  // namespace

void SSOLogger::logAuth(const std::string& message, LogLevel level) {
  Log().log(level, message, authCategory(), false, __FILE__, __func__, __LINE__);
}

void SSOLogger::logStep(int step, const std::string& description, StepStatus status,
                        const std::optional<std::string>& details) {
  const char* mark = status == StepStatus::starting ? "⏳" : status == StepStatus::complete ? "✅" : "❌";
  std::string line = std::string(mark) + " Step " + std::to_string(step) + ": " + description;
  if (details) line += " - " + *details;
  logAuth(line, status == StepStatus::failed ? LogLevel::error : LogLevel::info);
}

void SSOLogger::logError(const std::string& operation, const std::exception& error,
                         const std::optional<std::string>& context) {
  logError(operation, localizedDescriptionOf(error), context);
}

void SSOLogger::logError(const std::string& operation, const std::string& errorText,
                         const std::optional<std::string>& context) {
  std::string line = "❌ " + operation + " failed: " + errorText;
  if (context) line += " (" + *context + ")";
  logAuth(line, LogLevel::error);
}

void SSOLogger::logNetwork(const std::string& method, const std::string& url, const std::string& description,
                           LogLevel level) {
  Log().log(level, "🌐 " + method + " " + description + ": " + url, networkCategory(), false, __FILE__, __func__,
            __LINE__);
}

void SSOLogger::logToken(const std::string& operation, bool success) {
  logAuth(std::string(success ? "🔑 Token " : "❌ Token ") + operation + (success ? " succeeded" : " failed"));
}

void SSOLogger::logOAuthCallback(bool hasCode, const std::optional<std::string>& state,
                                 const std::optional<std::string>& error,
                                 const std::optional<std::string>& errorDescription) {
  // The state is public (it travels in the browser's address bar); the code never is.
  logAuth(std::string("🔗 OAuth callback - code: ") + (hasCode ? "present" : "absent") +
          ", state: " + state.value_or("nil") + ", error: " + error.value_or("nil") +
          ", description: " + errorDescription.value_or("nil"));
}

}  // namespace ob::features
