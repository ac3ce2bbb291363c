#include "OBSync/Exchange/TransferLogger.h"

#include <array>
#include <initializer_list>

#include "OBCore/Foundation/Errors.h"

namespace ob::sync {

namespace {

constexpr const char* kSubsystem = "com.obsync.transfer";

void write(LogLevel level, const std::string& message, const LogCategory& category) {
  Log().log(level, message, category, false, __FILE__, __func__, __LINE__);
}

bool containsAny(const std::string& message, std::initializer_list<const char*> markers) {
  for (const char* m : markers)
    if (message.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace

const CustomLogCategory& TransferLogger::flowCategory() {
  static const CustomLogCategory c(kSubsystem, "TransferFlow");
  return c;
}
const CustomLogCategory& TransferLogger::keyExchangeCategory() {
  static const CustomLogCategory c(kSubsystem, "KeyExchange");
  return c;
}
const CustomLogCategory& TransferLogger::dataExchangeCategory() {
  static const CustomLogCategory c(kSubsystem, "DataExchange");
  return c;
}
const CustomLogCategory& TransferLogger::authCategory() {
  static const CustomLogCategory c(kSubsystem, "Authentication");
  return c;
}
const CustomLogCategory& TransferLogger::networkCategory() {
  static const CustomLogCategory c(kSubsystem, "Network");
  return c;
}
const CustomLogCategory& TransferLogger::errorCategory() {
  static const CustomLogCategory c(kSubsystem, "Error");
  return c;
}

TransferLogger::Classification TransferLogger::classify(const std::string& m) {
  if (containsAny(m, {"\U0001F511", "Key Exchange", "KeyExchange"})) return {&keyExchangeCategory(), LogLevel::info};
  if (containsAny(m, {"\U0001F4E6", "Data Exchange", "DataExchange", "package"}))
    return {&dataExchangeCategory(), LogLevel::info};
  if (containsAny(m, {"\U0001F510", "Auth", "password"})) return {&authCategory(), LogLevel::info};
  if (containsAny(m, {"\U0001F310", "Network", "API"})) return {&networkCategory(), LogLevel::info};
  if (containsAny(m, {"\u274C", "Failed", "Error"})) return {&errorCategory(), LogLevel::error};
  if (containsAny(m, {"\u2705", "Success"})) return {&flowCategory(), LogLevel::info};
  if (containsAny(m, {"\u23F9\uFE0F", "stopped", "Stopped"})) return {&flowCategory(), LogLevel::info};
  if (containsAny(m, {"\U0001F389", "Complete", "completed"})) return {&flowCategory(), LogLevel::info};
  if (containsAny(m, {"\u23F1\uFE0F", "Polling", "polling"})) return {&dataExchangeCategory(), LogLevel::info};
  return {&flowCategory(), LogLevel::info};
}

void TransferLogger::log(const std::string& message) {
  const auto c = classify(message);
  write(c.level, message, *c.category);
}

void TransferLogger::logFlow(const std::string& m, LogLevel) { write(LogLevel::info, m, flowCategory()); }
void TransferLogger::logKeyExchange(const std::string& m, LogLevel) { write(LogLevel::info, m, keyExchangeCategory()); }
void TransferLogger::logDataExchange(const std::string& m, LogLevel) {
  write(LogLevel::info, m, dataExchangeCategory());
}
void TransferLogger::logAuth(const std::string& m, LogLevel) { write(LogLevel::info, m, authCategory()); }
void TransferLogger::logNetwork(const std::string& m, LogLevel) { write(LogLevel::info, m, networkCategory()); }

void TransferLogger::logError(const std::string& operation, const std::exception& error,
                              const std::optional<std::string>& context) {
  const auto* localized = dynamic_cast<const LocalizedError*>(&error);
  std::string line = "\u274C " + operation + " failed: " + (localized ? localized->localizedDescription() : error.what());
  if (context) line += " (Context: " + *context + ")";
  write(LogLevel::error, line, errorCategory());
}

void TransferLogger::logStep(const std::string& step, StepStatus status, const std::optional<std::string>& details) {
  static constexpr std::array<const char*, 3> kSigns{"\U0001F504", "\u2705", "\u274C"};
  std::string line = std::string(kSigns[static_cast<std::size_t>(status)]) + " " + step;
  if (details) line += " - " + *details;
  write(status == StepStatus::failed ? LogLevel::error : LogLevel::info, line, flowCategory());
}

void TransferLogger::logOperation(const std::string& operation, bool success, const std::optional<std::string>& details,
                                  LogCategory category) {
  std::string line = std::string(success ? "\u2705" : "\u274C") + " " + operation;
  if (details) line += " - " + *details;
  const CustomLogCategory* c = &flowCategory();
  switch (category) {
    case LogCategory::flow: c = &flowCategory(); break;
    case LogCategory::keyExchange: c = &keyExchangeCategory(); break;
    case LogCategory::dataExchange: c = &dataExchangeCategory(); break;
    case LogCategory::auth: c = &authCategory(); break;
    case LogCategory::network: c = &networkCategory(); break;
  }
  write(success ? LogLevel::info : LogLevel::error, line, *c);
}

}  // namespace ob::sync
