#include "OBFeatures/Session/PanicSettingService.h"

#include <mutex>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBFeatures/Session/UserSessionService.h"

namespace ob::features {
namespace {

std::mutex providerLock;
std::function<std::optional<std::string>()>& installedProvider() {
  static std::function<std::optional<std::string>()> provider;
  return provider;
}

}  // namespace

PanicSettingService::PanicSettingService(Dependencies deps)
    : deps_(std::move(deps)), url_(joinURLPath(joinURLPath(deps_.bffBaseURL, deps_.bffBasePath), "my-setting")) {
  if (!deps_.makeNetwork) {
    deps_.makeNetwork = [] { return network::OBNetwork::withAuthentication(SSOAuthService::shared()); };
  }
  if (!deps_.createUserSigningObject) {
    deps_.createUserSigningObject = [](const std::string& userId) {
      return network::SigningObjectFactory::createUserSigningObject(userId);
    };
  }
}

PanicSettingService& PanicSettingService::shared() {
  static PanicSettingService service(Dependencies{
      {}, AppConfiguration::bffBaseURL(), AppConfiguration::bffBasePath(), [] { return installedCurrentUserId(); }, {}});
  return service;
}

std::optional<std::string> PanicSettingService::installedCurrentUserId() {
  std::function<std::optional<std::string>()> p;
  {
    std::lock_guard g(providerLock);
    p = installedProvider();
  }
  return p ? p() : UserSessionService::shared()->getCurrentUserId();
}

void PanicSettingService::setCurrentUserProvider(std::function<std::optional<std::string>()> provider) {
  std::lock_guard g(providerLock);
  installedProvider() = std::move(provider);
}

PanicSettingService::Result PanicSettingService::localFailure(const std::string& text) const {
  return Result(std::nullopt, network::OBResponseMetadata(0, {}, 0, url_, std::string("PUT"), std::nullopt),
                network::OBErrorDetail(network::OBNetworkError::encodingError(text), std::nullopt, std::nullopt,
                                       std::nullopt, url_, std::string("PUT")));
}

PanicSettingService::Result PanicSettingService::updatePanicSettings(const std::vector<std::string>& actions) const {
  const std::string userId = (deps_.currentUserId ? deps_.currentUserId() : std::nullopt).value_or("");
  network::UserSigningObject signing;
  try {
    signing = deps_.createUserSigningObject(userId);
  } catch (const std::exception& e) {
    return localFailure("Failed to create signing object: " + localizedDescriptionOf(e));
  }
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(nlohmann::json(PanicSettingRequest(actions, signing)).dump());
  } catch (const std::exception&) {
    return localFailure("Failed to encode request parameters");
  }
  if (!body.is_object()) return localFailure("Failed to encode request parameters");

  OB_LOG_INFO(AppLogCategory::network, "🌐 [PUT] update panic mode settings");
  OB_LOG_INFO(AppLogCategory::network, "   URL: " + url_);
  auto response = deps_.makeNetwork()->request<PanicSettingResponse>(url_, network::HTTPMethod::put, std::move(body),
                                                                      network::ParameterEncoding::json);
  if (response.isSuccess()) {
    OB_LOG_INFO(AppLogCategory::network, "✅ Success: " + url_);
  } else {
    OB_LOG_INFO(AppLogCategory::network,
                "❌ Failed: " + url_ + " - " + (response.error ? response.error->debugDescription() : "Unknown error"));
  }
  return response;
}

}  // namespace ob::features
