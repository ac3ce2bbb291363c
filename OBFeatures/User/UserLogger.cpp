#include "OBFeatures/User/UserLogger.h"

#include "OBCore/Foundation/Errors.h"

namespace ob::features {
namespace {

const char* sign(bool success) { return success ? "✅" : "❌"; }

std::string tail(const std::optional<std::string>& details) { return details ? " - " + *details : std::string(); }


void write(bool error, const std::string& message, const LogCategory& category) {
  if (error) Log().error(message, category, __FILE__, "UserLogger", __LINE__);
  else Log().info(message, category, __FILE__, "UserLogger", __LINE__);
}

}  // namespace

#define OB_USER_CATEGORY(fn, name)                                          \
  const CustomLogCategory& UserLogger::fn() {                               \
    static const CustomLogCategory c(UserLogger::subsystem, name);          \
    return c;                                                               \
  }
OB_USER_CATEGORY(service, "UserService")
OB_USER_CATEGORY(auth, "Authentication")
OB_USER_CATEGORY(network, "Network")
OB_USER_CATEGORY(database, "Database")
OB_USER_CATEGORY(keys, "PublicKeys")
OB_USER_CATEGORY(error, "Error")
#undef OB_USER_CATEGORY

std::string UserLogger::stepMessage(const std::string& step, StepStatus status,
                                    const std::optional<std::string>& details) {
  const char* s = status == StepStatus::starting ? "🔄" : status == StepStatus::complete ? "✅" : "❌";
  return std::string(s) + " " + step + tail(details);
}

std::string UserLogger::serviceMessage(const std::string& operation, bool success,
                                       const std::optional<std::string>& details) {
  return std::string(sign(success)) + " " + operation + tail(details);
}

std::string UserLogger::databaseMessage(const std::string& operation, const std::optional<std::string>& userId,
                                        bool success, const std::optional<std::string>& details) {
  std::string m = std::string(sign(success)) + " Database " + operation;
  if (userId) m += " (User: " + *userId + ")";
  return m + tail(details);
}

std::string UserLogger::keysMessage(const std::string& operation, std::optional<long long> keyCount, bool success,
                                    const std::optional<std::string>& details) {
  std::string m = std::string(sign(success)) + " Key " + operation;
  if (keyCount) m += " (" + std::to_string(*keyCount) + " keys)";
  return m + tail(details);
}

std::string UserLogger::authMessage(const std::string& operation, const std::optional<std::string>& userId,
                                    bool success, const std::optional<std::string>& details) {
  std::string m = std::string(sign(success)) + " " + operation;
  if (userId) m += " (User: " + *userId + ")";
  return m + tail(details);
}

std::string UserLogger::errorMessage(const std::string& operation, const std::string& errorDescription,
                                     const std::optional<std::string>& context) {
  std::string m = "❌ " + operation + " failed: " + errorDescription;
  if (context) m += " (Context: " + *context + ")";
  return m;
}

std::string UserLogger::networkMessage(const std::string& method, const std::string& url,
                                       const std::string& description) {
  return "🌐 " + method + " " + description + ": " + url;
}

std::string UserLogger::networkResponseMessage(std::optional<int> statusCode, bool success,
                                               const std::optional<std::string>& error) {
  std::string m = std::string(sign(success)) + " Response";
  if (statusCode) m += ": " + std::to_string(*statusCode);
  if (error) m += " - Error: " + *error;
  return m;
}

void UserLogger::logStep(const std::string& step, StepStatus status, const std::optional<std::string>& details) {
  write(status == StepStatus::failed, stepMessage(step, status, details), service());
}
void UserLogger::logService(const std::string& operation, bool success, const std::optional<std::string>& details) {
  write(!success, serviceMessage(operation, success, details), service());
}
void UserLogger::logDatabase(const std::string& operation, const std::optional<std::string>& userId, bool success,
                             const std::optional<std::string>& details) {
  write(!success, databaseMessage(operation, userId, success, details), database());
}
void UserLogger::logKeys(const std::string& operation, std::optional<long long> keyCount, bool success,
                         const std::optional<std::string>& details) {
  write(!success, keysMessage(operation, keyCount, success, details), keys());
}
void UserLogger::logAuth(const std::string& operation, const std::optional<std::string>& userId, bool success,
                         const std::optional<std::string>& details) {
  write(!success, authMessage(operation, userId, success, details), auth());
}
void UserLogger::logError(const std::string& operation, const std::exception& error,
                          const std::optional<std::string>& context) {
  logError(operation, localizedDescriptionOf(error), context);
}
void UserLogger::logError(const std::string& operation, const std::string& errorDescription,
                          const std::optional<std::string>& context) {
  write(true, errorMessage(operation, errorDescription, context), UserLogger::error());
}
void UserLogger::logNetwork(const std::string& method, const std::string& url, const std::string& description) {
  write(false, networkMessage(method, url, description), network());
}
void UserLogger::logNetworkResponse(std::optional<int> statusCode, bool success,
                                    const std::optional<std::string>& error) {
  write(error.has_value(), networkResponseMessage(statusCode, success, error), network());
}

}  // namespace ob::features
