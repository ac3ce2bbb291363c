#include "OBFeatures/Auth/SSOCallbackHandler.h"

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Logging/AppLogger.h"

namespace ob::features {
namespace {
void info(const std::string& line) { OB_LOG_INFO(AppLogCategory::sso, line); }
}  // namespace

SSOCallbackHandler& SSOCallbackHandler::shared() {
  static SSOCallbackHandler handler;
  return handler;
}

SSOCallbackHandler::SSOCallbackHandler(std::string urlScheme, NotificationCenter* center)
    : urlScheme_(std::move(urlScheme)), center_(center) {}

std::string SSOCallbackHandler::scheme() const {
  return urlScheme_.empty() ? AppConfiguration::urlScheme() : urlScheme_;
}

void SSOCallbackHandler::registerInterceptor(const std::string& state, Interceptor handler) {
  std::lock_guard g(lock_);
  interceptors_[state] = std::move(handler);
}

void SSOCallbackHandler::removeInterceptor(const std::string& state) {
  std::lock_guard g(lock_);
  interceptors_.erase(state);
}

bool SSOCallbackHandler::isCallbackURL(const std::string& url, const std::string& scheme) {
  auto c = URLComponents::parse(url);
  return c && c->scheme == scheme && (c->host == "auth" || c->host == "step-up");
}

void SSOCallbackHandler::handleSSOCallback(const std::string& url) {
  const std::string shown = urlWithoutQuery(url);
  info("📱 Received SSO callback URL: " + shown);
  const std::string expected = scheme();
  const auto colon = url.find(':');
  const std::optional<std::string> givenScheme =
      colon == std::string::npos ? std::nullopt : std::optional<std::string>(url.substr(0, colon));
  auto parsed = URLComponents::parse(url);
  const bool schemeOk = givenScheme == expected;
  const bool hostOk = parsed && (parsed->host == "auth" || parsed->host == "step-up");
  if (!schemeOk || !hostOk || (parsed && parsed->scheme != expected)) {
    info("⚠️ Invalid SSO callback URL format: " + shown);
    info("   Expected scheme: '" + expected + "', got: '" + givenScheme.value_or("nil") + "'");
    return;
  }
  if (!parsed->queryItems) {
    info("⚠️ No query parameters in SSO callback URL");
    return;
  }
  const auto& items = *parsed->queryItems;
  for (const auto& item : items) {
    if (item.name != "state" || !item.value) continue;
    Interceptor handler;
    {
      std::lock_guard g(lock_);
      if (auto it = interceptors_.find(*item.value); it != interceptors_.end()) {
        handler = std::move(it->second);
        interceptors_.erase(it);
      }
    }
    if (handler) {
      info("🔀 SSO callback routed to registered interceptor");
      handler(items);
      return;
    }
    break;
  }
  if (parsed->host == "step-up") {
    info("⚠️ Ignoring step-up callback without a pending flow");
    return;
  }
  info("📋 SSO Callback Parameters:");
  for (const auto& item : items) {
    std::string value = item.value ? *item.value : "nil";
    if (item.name == "code" && item.value) value = "<redacted>";
    info("   • " + item.name + ": " + value);
  }
  NotificationCenter& center = center_ ? *center_ : NotificationCenter::defaultCenter();
  center.post(SSONotification::ssoCallbackReceived, SSOCallbackPayload{url, items});
  info("✅ SSO callback notification posted");
}

}  // namespace ob::features
